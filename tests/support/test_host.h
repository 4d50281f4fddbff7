#pragma once
// A real host on a headless platform in a temporary folder, listening on a port the
// system chooses.
#include <memory>

#include "base/clock.h"
#include "core/host.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/temp_dir.h"

struct TestHost {
  explicit TestHost(uint16_t port = 0, Clock* clock = nullptr, HostOptions options = {})
      : platform(HeadlessOptions{dir.str(), std::string("test-pc")}),
        host(std::make_unique<Host>(platform, clock ? *clock : realClock, withTestDefaults(options, port))) {}

  bool start() { return static_cast<bool>(host->startServer()); }
  uint16_t port() const { return host->listenPort(); }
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
  std::unique_ptr<Host> host;
};
