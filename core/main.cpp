// The program's entry: bring the host up in order, then give the main thread to the
// tray until the user quits.
#include <memory>

#include "base/clock.h"
#include "core/host.h"
#include "platform/platform.h"
#include "secure/sv1_selftest.h"

int main() {
  SystemClock clock;
  std::unique_ptr<Platform> platform = makePlatform();
  {
    Host host(*platform, clock);
    host.log.open(*platform);
    // A second host would take another port and advertise the PC twice.
    if (!platform->shell().claimSingleInstance()) {
      host.log.logf("Solvaray Host is already running for this user \u2014 this start ends");
      return 0;
    }
    // Informational only: the verdict is in the log and the host starts either way.
    (void)sv1SelfTest(host.log);
    host.startTelemetry();
    if (!host.startServer()) return 1;
    if (host.setup.needsSetup()) host.wizard.show();
    // Returns at "Quit" (or, natively, Ctrl+C).
    host.trayMenu.run(host.listenPort());
    host.stop();
  }
  return 0;
}
