#pragma once
// The composition root: everything the program keeps for its whole life, made once in
// main (or per test, with a headless platform, a temporary folder and port 0). It makes
// the services, registers their routes and hooks, starts them in order and stops them in
// reverse, and is the desktop that connections react on.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/worker.h"
#include "cast/cast_service.h"
#include "clipboard/clip_service.h"
#include "core/advertise.h"
#include "core/conn.h"
#include "core/dispatch.h"
#include "core/host_log.h"
#include "core/line_budget.h"
#include "core/notes.h"
#include "core/server.h"
#include "core/setup_state.h"
#include "core/spine.h"
#include "edge/edge.h"
#include "input/input_service.h"
#include "input/telemetry.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "screenview/screenview.h"
#include "trust/identity.h"
#include "trust/pairing_code.h"
#include "ui/about_window.h"
#include "ui/firewall_repair.h"
#include "ui/pairing_window.h"
#include "ui/setup_wizard.h"
#include "ui/theme.h"
#include "ui/tray_menu.h"
#include "vitals/vitals.h"
#include "web/site.h"
#include "wire/protocol.h"

struct HostOptions {
  uint16_t port = protocol::kPort;
  // Register the service on the network; test hosts leave it off so they send no
  // multicast and start without the probing delay.
  bool advertise = true;
  ConnLimits limits;
  // Unfinished lines of every phone without an open session, together.
  size_t unauthLineBudget = size_t{32} << 20;
  // The network the cast scanner browses; none means our mDNS browser.
  ServiceBrowsing* castBrowsing = nullptr;
};

class Host final : private DesktopReactions {
 public:
  // Loads or creates the host identity, then makes and starts every service. Null when
  // there is no identity (the reason is on standard error): the host can neither pair nor
  // open sessions, and the program exits with status 1.
  static std::unique_ptr<Host> make(Platform& platform, Clock& clock, HostOptions options = {});
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The program after start-up: the log, the self-test, the telemetry flusher, the
  // listener, the wizard on a first start, then the tray until Quit; then stop. The
  // program's exit status: 1 when no port could be opened.
  int run();

  // Opens the listener, logs the running line, starts the accept loop and then the
  // services. An error when no port could be opened (already logged).
  Status startServer();
  // Withdraws the advertisement, stops the services in reverse order (a cast ends and the
  // phones hear it), ends every connection, closes the windows and joins every task.
  // Safe twice.
  void stop();

  uint16_t listenPort() const { return server.listenPort(); }
  const std::string& hostId() const { return identity->hostID(); }

 private:
  // The services phones reach, destroyed in reverse of the order they were made.
  class ServiceList {
   public:
    ServiceList() = default;
    ServiceList(const ServiceList&) = delete;
    ServiceList& operator=(const ServiceList&) = delete;
    ~ServiceList() {
      while (!list_.empty()) list_.pop_back();
    }
    template <class S, class... Args>
    void make(Args&&... args) {
      list_.push_back(std::make_unique<S>(std::forward<Args>(args)...));
    }
    // The one service of that class; every class in the list is there once.
    template <class S>
    S& get() const {
      static_assert(std::is_base_of_v<Service, S>);
      for (const auto& s : list_)
        if (auto* found = dynamic_cast<S*>(s.get())) return *found;
      std::abort();
    }
    const std::vector<std::unique_ptr<Service>>& all() const { return list_; }

   private:
    std::vector<std::unique_ptr<Service>> list_;
  };
  friend struct HostProbe;  // tests reach the parts through it

  Host(Platform& platform, Clock& clock, HostOptions options, std::unique_ptr<HostLog> log,
       std::unique_ptr<hostIdentity> identity);

  // DesktopReactions: what connections cause on the desktop.
  void phoneReached() override { notes.setupNotePhoneReached(); }
  void phoneNamed(const std::string& name) override { notes.setupNotePhoneNamed(name); }
  void pairingRequested() override { pairingWindow.show(); }
  void legacyPhone(const std::string& name) override { trayMenu.legacyPhone(name); }
  void sessionOpened(const std::string& phoneName) override { notes.hostNoteSessionOpen(phoneName); }
  void connectionEnded() override { notes.hostNoteSessionClosed(); }

  // Registers the host on the network again (the tray's "Re-advertise on network").
  void reAdvertise();
  // Rewrites the firewall rules after asking the user; an error when it could not start.
  Status repairFirewall();
  // Where the system asks nothing about the firewall itself, the wizard looks at it; where
  // the desktop starts programs from autostart entries, it offers one.
  void offerDesktopSetup();
  void copyToClipboard(const std::string& text);
  void setStartAtLogin(bool on);
  // Where a phone's browser finds the phone page, or empty.
  std::string pageAddress();
  TrayActions trayActions();
  void closeWindows();
  // Every service, in start order: the one place a new one is added.
  void makeServices();
  CastSessionLinks castLinks();
  template <class S>
  S& service() const {
    return services_.get<S>();
  }

  Platform& platform;
  Clock& clock;
  const HostOptions options;
  std::unique_ptr<HostLog> logOwner_;
  HostLog& log;
  std::unique_ptr<hostIdentity> identity;
  SetupState setup;
  DesktopNotes notes;
  pairingCode pairing;
  // The flusher is started by run() after the log opens.
  InputTelemetry telemetry;
  Dispatcher routes;

  std::unique_ptr<ServiceBrowsing> mdnsBrowsing_;
  ServiceList services_;

  LineBudget unauthLines;
  PhonePage page_;
  Spine spine_;
  Server server;
  // The host's own windows; they read the pairing code and the notes, so they go first.
  WindowContent windowContent;
  PairingWindow pairingWindow;
  AboutWindows about;
  SetupWizard wizard;
  // Last: its click tasks call into everything above.
  TrayMenu trayMenu;
  // Closes the windows while the tray takes its icon down at Quit.
  Worker windowCloser_;

  std::string hostName_;
  // Guards advertiser_, never across registering: a re-advertise in progress must not
  // hold up Quit.
  std::mutex advertiserMu_;
  std::shared_ptr<Advertiser> advertiser_;
};
