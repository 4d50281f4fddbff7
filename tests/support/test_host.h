#pragma once
// A real host on a headless platform in a temporary folder, listening on a port the
// system chooses.
#include <memory>

#include "core/clock.h"
#include "core/host.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/temp_dir.h"

struct TestHost {
  explicit TestHost(uint16_t port = 0, Clock& clock = systemClock())
      : platform(HeadlessOptions{dir.str(), std::string("test-pc")}),
        host(std::make_unique<Host>(platform, clock, HostOptions{port, false})) {}

  bool start() { return static_cast<bool>(host->startServer()); }
  uint16_t port() const { return host->listenPort(); }

  TempDir dir;
  HeadlessPlatform platform;
  std::unique_ptr<Host> host;
};
