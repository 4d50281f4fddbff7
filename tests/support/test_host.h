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
