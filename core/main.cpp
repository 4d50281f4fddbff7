// The program's entry: bring the host up in order, then give the main thread to the
// platform's loop until the user quits.
#include <memory>

#include "base/clock.h"
#include "base/stop_signal.h"
#include "core/host.h"
#include "platform/platform.h"
#include "secure/sv1_selftest.h"

int main() {
  SystemClock clock;
  std::unique_ptr<Platform> platform = makePlatform();
  {
    Host host(*platform, clock);
    host.log.open(*platform);
    // Informational only: the verdict is in the log and the host starts either way.
    (void)sv1SelfTest(host.log);
    host.startTelemetry();
    if (!host.startServer()) return 1;

    StopSignal quit;
    platform->mainLoop().run(quit);
    host.stop();
  }
  return 0;
}
