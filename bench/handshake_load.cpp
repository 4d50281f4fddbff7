// Handshake timings against a real host in this process, over loopback:
//   - pairing round trip (pair.begin .. pair.ok) and session opening (hello .. sv.ok),
//     median of 100 each, next to one bare ECDH;
//   - N phones opening sessions at the same time: all must succeed; wall time.
//   solvaray-handshake-load [phones]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "tests/support/test_host.h"
#include "platform/headless/headless_platform.h"
#include "secure/sv1_primitives.h"
#include "tools/phone/phone.h"

using namespace std::chrono;

namespace {

double ms(steady_clock::duration d) { return duration<double, std::milli>(d).count(); }

// Takes its own copy, so sorting leaves the caller's list alone. The list must hold at least one
// value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // No averaging for an even count: with 100 values this is index 50, the upper of the two middle
  // ones.
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int phones = argc > 1 ? std::atoi(argv[1]) : 100;
  auto dir = std::filesystem::temp_directory_path() / "solvaray-handshake-bench";
  // A run that returns early leaves its directory behind, so it is cleared before the platform
  // gets it.
  std::filesystem::remove_all(dir);
  HeadlessPlatform platform(HeadlessOptions{dir.string(), std::string("bench-pc")});
  SystemClock realClock;
  HostProbe host(Host::make(platform, realClock, HostOptions{0, false}));
  if (!host.startServer()) return 1;
  uint16_t port = host.listenPort();

  auto a = *sv1GenerateKey();
  auto b = *sv1GenerateKey();
  std::vector<double> ecdh;
  for (int i = 0; i < 100; i++) {
    auto t0 = steady_clock::now();
    // Both keys were made before the loop, so only the ECDH itself is timed.
    auto z = sv1ECDH(a, b.pub);
    ecdh.push_back(ms(steady_clock::now() - t0));
  }

  std::vector<double> pairMs, sessionMs;
  std::vector<PhoneIdentity> ids;
  for (int i = 0; i < 100; i++) {
    auto id = *newPhoneIdentity("bench phone " + std::to_string(i));
    auto c = std::move(*PhoneConn::connect("127.0.0.1", port, seconds(5)));
    // Started once the identity and the connection exist, so neither counts towards the pairing
    // time.
    auto t0 = steady_clock::now();
    auto start = c->beginPairing(id);
    // The last argument is read straight from the host object in this process, so no typing delay
    // enters the figure.
    auto end = c->confirmPairing(id, *start, host.pairing.live());
    pairMs.push_back(ms(steady_clock::now() - t0));
    if (!end || !end->accepted()) {
      std::fprintf(stderr, "pairing %d failed\n", i);
      return 1;
    }
    // Kept only after acceptance, since both session runs below open with these identities.
    ids.push_back(std::move(id));
  }
  for (int i = 0; i < 100; i++) {
    auto c = std::move(*PhoneConn::connect("127.0.0.1", port, seconds(5)));
    auto t0 = steady_clock::now();
    Status st = c->openSession(ids[static_cast<size_t>(i)]);
    sessionMs.push_back(ms(steady_clock::now() - t0));
    if (!st) {
      std::fprintf(stderr, "session %d failed: %s\n", i, st.error().c_str());
      return 1;
    }
  }
  std::printf("bare P-256 ECDH:          %.3f ms (median of 100)\n", median(ecdh));
  std::printf("pairing round trip:       %.3f ms (median of 100)\n", median(pairMs));
  std::printf("session opening:          %.3f ms (median of 100)\n", median(sessionMs));

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // Unlike the medians, this time takes in starting the threads and connecting.
  auto t0 = steady_clock::now();
  for (int i = 0; i < phones; i++) {
    // i is copied because the loop changes it while threads run; the rest can be references, as
    // the join below comes before they go away.
    threads.emplace_back([&, i] {
      auto c = PhoneConn::connect("127.0.0.1", port, seconds(30));
      // A phone that cannot connect is just not counted, which lowers ok and fails the exit
      // status.
      if (!c) return;
      (*c)->setReplyTimeout(seconds(60));
      // Past 100 phones identities are shared: phone 130 opens with index 30.
      if ((*c)->openSession(ids[static_cast<size_t>(i) % ids.size()])) ok++;
    });
  }
  for (auto& t : threads) t.join();
  std::printf("%d phones opening sessions at once: %d succeeded, %.0f ms wall\n", phones, ok.load(),
              ms(steady_clock::now() - t0));
  host.stop();
  std::filesystem::remove_all(dir);
  return ok.load() == phones ? 0 : 1;
}
