#pragma once
// A real host on a headless platform in a temporary folder, listening on a port the
// system chooses.
#include <memory>

#include "base/clock.h"
#include "core/host.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/temp_dir.h"

// A test's view of a host's parts, which the host keeps to itself.
struct HostProbe {
  explicit HostProbe(std::unique_ptr<Host> h)
      : owner(std::move(h)),
        log(owner->log),
        identity(owner->identity),
        setup(owner->setup),
        notes(owner->notes),
        pairing(owner->pairing),
        routes(owner->routes),
        telemetry(owner->telemetry),
        unauthLines(owner->unauthLines),
        server(owner->server),
        pairingWindow(owner->pairingWindow),
        about(owner->about),
        wizard(owner->wizard),
        trayMenu(owner->trayMenu) {}

  HostProbe* operator->() { return this; }
  Host& host() { return *owner; }
  // The host's one service of that class.
  template <class S>
  S& service() {
    return owner->service<S>();
  }

  Status startServer() { return owner->startServer(); }
  void stop() { owner->stop(); }
  void startTelemetry() { telemetry.start(); }
  uint16_t listenPort() const { return owner->listenPort(); }
  const std::string& hostId() const { return owner->hostId(); }
  void showPairingWindow() { owner->pairingRequested(); }
  void trayLegacyPhone(const std::string& name) { owner->legacyPhone(name); }

  std::unique_ptr<Host> owner;
  HostLog& log;
  std::unique_ptr<hostIdentity>& identity;
  SetupState& setup;
  DesktopNotes& notes;
  pairingCode& pairing;
  Dispatcher& routes;
  InputTelemetry& telemetry;
  LineBudget& unauthLines;
  Server& server;
  PairingWindow& pairingWindow;
  AboutWindows& about;
  SetupWizard& wizard;
  TrayMenu& trayMenu;
};

struct TestHost {
  explicit TestHost(uint16_t port = 0, Clock* clock = nullptr, HostOptions options = {})
      : platform(HeadlessOptions{dir.str(), std::string("test-pc")}),
        host(Host::make(platform, clock ? *clock : realClock, withTestDefaults(options, port))) {}

  bool start() { return static_cast<bool>(host->startServer()); }
  uint16_t port() { return host->listenPort(); }
  HostLog& log() { return host->log; }

  // The open pairing window, or nullptr.
  std::shared_ptr<HeadlessWindow> pairingWindow() {
    auto w = platform.virtualWindows().openWindows("Pair a phone");
    return w.empty() ? nullptr : w.front();
  }
  // The code as the pairing window shows it now (the code is the one text in the code
  // font); empty when no window or no code is shown.
  std::string shownPairingCode() {
    auto w = pairingWindow();
    if (!w) return {};
    w->tick();
    RecordingCanvas paint = w->lastPaint();
    for (const CanvasOp& op : paint.ops())
      if (op.kind == CanvasOp::Kind::text && op.fontPx == paint.px(62)) return op.text;
    return {};
  }

  static HostOptions withTestDefaults(HostOptions o, uint16_t port) {
    o.port = port;
    o.advertise = false;
    return o;
  }

  SystemClock realClock;
  TempDir dir;
  HeadlessPlatform platform;
  HostProbe host;
};
