#pragma once
// The composition root: everything the program keeps for its whole life, made once in
// main (or per test, with a headless platform, a temporary folder and port 0). It makes
// the services, registers their routes and clean-up steps, and wires them together.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "clipboard/clip_service.h"
#include "core/advertising.h"
#include "core/conn.h"
#include "core/dispatch.h"
#include "core/line_budget.h"
#include "core/log.h"
#include "core/notes.h"
#include "core/server.h"
#include "core/setup_state.h"
#include "input/input_service.h"
#include "input/telemetry.h"
#include "overlay/overlay.h"
#include "vitals/vitals.h"
#include "platform/platform.h"
#include "trust/identity.h"
#include "trust/pairing_code.h"
#include "ui/about_window.h"
#include "ui/firewall_repair.h"
#include "ui/pairing_window.h"
#include "ui/setup_wizard.h"
#include "ui/theme.h"
#include "ui/tray_menu.h"
#include "wire/protocol.h"

struct HostOptions {
  uint16_t port = protocol::kPort;
  // Register the service on the network; test hosts leave it off so they send no
  // multicast and start without the probing delay.
  bool advertise = true;
  ConnLimits limits;
  // Unfinished lines of every phone without an open session, together.
  size_t unauthLineBudget = size_t{32} << 20;
};

class Host {
 public:
  Host(Platform& platform, Clock& clock, HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Platform& platform;
  Clock& clock;
  const HostOptions options;
  HostLog log;
  // Loaded first of the rest: everything after it may use the identity.
  std::unique_ptr<hostIdentity> identity;
  SetupState setup;
  DesktopNotes notes;
  pairingCode pairing;
  Dispatcher routes;
  // The flusher is started by the program after the log opens (startTelemetry).
  InputTelemetry telemetry;
  InputService input;
  VitalsService vitals;
  ClipboardService clipboard;
  // Its thread and hidden surface start with the host.
  Overlay overlay;
  LineBudget unauthLines;
  Server server;
  // The host's own windows; they read the pairing code and the notes, so they go first.
  WindowContent windowContent;
  PairingWindow pairingWindow;
  AboutWindows about;
  SetupWizard wizard;
  // Last: its click tasks call into everything above.
  TrayMenu trayMenu;

  // Opens or raises the pairing window, issuing a code first when none is live.
  void showPairingWindow() { pairingWindow.show(); }
  // Opens another About window.
  void showAbout() { about.show(); }
  // Tells the tray a phone without SV1 connected; ignored before the menu exists.
  void trayLegacyPhone(const std::string& name) { trayMenu.legacyPhone(name); }
  // Registers the host on the network again (the tray's "Re-advertise on network").
  void reAdvertise();
  // Rewrites the firewall rules after asking the user; an error when it could not start.
  Status repairFirewall();

  // Opens the listener, logs the running line and starts the accept loop. An error when
  // no port could be opened (already logged); the program then exits with status 1.
  Status startServer();
  // The once-a-second input timing line.
  void startTelemetry() { telemetry.start(); }
  // Withdraws the advertisement, ends every connection and joins every task.
  void stop();

  uint16_t listenPort() const { return server.listenPort(); }
  const std::string& hostName() const { return hostName_; }
  const std::string& hostId() const { return identity->hostID(); }

 private:
  std::string hostName_;
  TrayActions trayActions();

  std::mutex advertiserMu_;
  AdvertiserPtr advertiser_;
};
