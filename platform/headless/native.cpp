// The native program: the headless platform with this machine's folders and name, and
// Ctrl+C (or a termination request) as the way to quit.
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "platform/headless/headless_platform.h"

namespace {
std::atomic<bool> gotSignal{false};
extern "C" void onSignal(int) { gotSignal.store(true); }
}  // namespace

std::unique_ptr<Platform> makePlatform() {
  HeadlessOptions o;
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) == 0) o.hostName = std::string(buf);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  o.interrupted = [] { return gotSignal.load(); };
  o.printWindows = true;
  return std::make_unique<HeadlessPlatform>(std::move(o));
}
