// The program's entry: bring the host up in order, then give the main thread to the
// platform's loop until the user quits.
#include <memory>

#include "core/clock.h"
#include "core/host.h"
#include "core/log.h"
#include "core/stop_signal.h"
#include "platform/platform.h"
#include "secure/sv1_selftest.h"

int main() {
  std::unique_ptr<Platform> platform = makePlatform();
  Host host(*platform, systemClock());

  initLog(*platform);
  // Informational only: the verdict is in the log and the host starts either way.
  (void)sv1SelfTest();
  host.startTelemetry();
  if (!host.startServer()) return 1;

  StopSignal quit;
  platform->mainLoop().run(quit);
  host.stop();
  return 0;
}
