// Strangers through the phone page's door: N WebSocket connections that never open a
// session, each leaving an unfinished 64 KiB message, against a host in this process.
// Prints how many the host keeps, what their unfinished lines hold, the memory it took,
// and how long a paired phone then needs to open its session through the same door.
//   solvaray-ws-flood [connections]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "bench/process_memory.h"
#include "core/line_budget.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/test_host.h"
#include "tools/phone/phone.h"

using namespace std::chrono;

namespace {


double ms(steady_clock::duration d) { return duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  auto dir = std::filesystem::temp_directory_path() / "solvaray-ws-flood";
  std::filesystem::remove_all(dir);
  HeadlessPlatform platform(HeadlessOptions{dir.string(), std::string("bench-pc")});
  SystemClock clock;
  HostProbe host(Host::make(platform, clock, HostOptions{0, false}));
  if (!host.startServer()) return 1;
  uint16_t port = host.listenPort();

  // A phone paired before the flood, through the same door.
  auto id = *newPhoneIdentity("bench browser");
  {
    auto c = PhoneConn::connectWebSocket("127.0.0.1", port, seconds(5));
    if (!c) return 1;
    auto start = (*c)->beginPairing(id);
    auto end = (*c)->confirmPairing(id, *start, host.pairing.live());
    if (!end || !end->accepted()) return 1;
  }

  double before = rssMiB();
  std::vector<std::unique_ptr<PhoneConn>> kept;
  int upgraded = 0;
  auto t0 = steady_clock::now();
  const std::string part(65536, 'a');
  for (int i = 0; i < n; i++) {
    auto c = PhoneConn::connectWebSocket("127.0.0.1", port, seconds(10));
    if (!c) continue;
    upgraded++;
    // The first fragment of a message that never ends.
    (void)(*c)->writeFrame(0x1, part, false);
    kept.push_back(std::move(*c));
  }
  double flood = ms(steady_clock::now() - t0);
  // Let the readers take what was sent before counting.
  std::this_thread::sleep_for(seconds(1));
  size_t open = 0;
  for (auto& c : kept) {
    (void)c->readLine(milliseconds(1));
    open += c->closed() ? 0 : 1;
  }
  std::printf("connections upgraded:        %d of %d in %.0f ms\n", upgraded, n, flood);
  std::printf("kept by the host:            %zu without a session (cap %zu); %zu still open here\n",
              host.server.unauthCount(), HostOptions{}.limits.unauthConns, open);
  std::printf("unfinished lines held:       %.1f MiB (host-wide allowance %.0f MiB)\n",
              host.unauthLines.used() / 1048576.0, HostOptions{}.unauthLineBudget / 1048576.0);
  std::printf("process memory:              %.1f MiB before, %.1f MiB after (+%.1f)\n", before, rssMiB(),
              rssMiB() - before);

  auto t1 = steady_clock::now();
  auto c = PhoneConn::connectWebSocket("127.0.0.1", port, seconds(10));
  Status st = c ? (*c)->openSession(id) : Status(c.error());
  std::printf("paired phone during flood:   session %s in %.1f ms\n", st ? "open" : st.error().c_str(),
              ms(steady_clock::now() - t1));
  kept.clear();
  host.stop();
  std::filesystem::remove_all(dir);
  return st && upgraded == n ? 0 : 1;
}
