// The program's entry: one host per user, then the host brought up in order, with the
// main thread given to the tray until the user quits.
#include <memory>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "core/host.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  SystemClock clock;
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  std::unique_ptr<Platform> platform = makePlatform(args);
  // A second host would take another port and advertise the PC twice: it ends before it
  // loads the identity or starts anything, and says so in the log.
  if (!platform->shell().claimSingleInstance()) {
    HostLog log(clock);
    log.open(*platform);
    log.logf("Solvaray Host is already running for this user \u2014 this start ends");
    return 0;
  }
  std::unique_ptr<Host> host = Host::make(*platform, clock);
  if (!host) return 1;
  return host->run();
}
