// From a phone's sealed "ovl.move" to the picture presented on the virtual desktop's
// overlay, against a host in this process over loopback: one move at a time, each
// waited for, so every figure is one whole trip (seal, socket, open, dispatch, queue,
// wake-up, redraw, present). Pointer and spotlight at 1080p.
//   solvaray-overlay-load [MOVES]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "bench/bench_session.h"
#include "tests/support/test_host.h"
#include "platform/headless/headless_platform.h"
#include "tools/phone/phone.h"

using namespace std::chrono;


int main(int argc, char** argv) {
  size_t moves = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  auto dir = std::filesystem::temp_directory_path() / "solvaray-overlay-bench";
  std::filesystem::remove_all(dir);
  HeadlessPlatform platform(HeadlessOptions{dir.string(), std::string("bench-pc")});
  HeadlessOverlay& screen = platform.virtualOverlay();
  std::mutex mu;
  std::condition_variable cv;
  uint64_t presented = 0;
  steady_clock::time_point at;
  screen.onPresent([&] {
    std::lock_guard<std::mutex> lk(mu);
    ++presented;
    at = steady_clock::now();
    cv.notify_all();
  });

  SystemClock realClock;
  HostProbe host(Host::make(platform, realClock, HostOptions{0, false}));
  if (!host.startServer()) return 1;
  auto phone = *newPhoneIdentity("bench phone");
  auto c = benchSession(host, phone);
  if (!c) return 1;

  auto waitPresent = [&](uint64_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, seconds(5), [&] { return presented >= n; });
  };
  for (const char* mode : {"pointer", "spotlight"}) {
    uint64_t before;
    {
      std::lock_guard<std::mutex> lk(mu);
      before = presented;
    }
    if (!c->send({{"t", "ovl.mode"}, {"m", mode}, {"rf", 0.12}, {"dim", 60}}) || !waitPresent(before + 1)) {
      std::fprintf(stderr, "%s: no picture\n", mode);
      return 1;
    }
    std::vector<double> trip;
    for (size_t i = 0; i < moves; i++) {
      uint64_t want;
      {
        std::lock_guard<std::mutex> lk(mu);
        want = presented + 1;
      }
      double x = 0.5 + (i % 2 ? 0.003 : -0.003);
      auto t0 = steady_clock::now();
      if (!c->send({{"t", "ovl.move"}, {"x", x}, {"y", 0.5}})) return 1;
      if (!waitPresent(want)) {
        std::fprintf(stderr, "%s: move %zu not presented\n", mode, i);
        return 1;
      }
      std::lock_guard<std::mutex> lk(mu);
      trip.push_back(duration<double, std::micro>(at - t0).count());
    }
    std::printf("%s: phone's ovl.move to presented picture, median %.1f us, p99 %.1f us (%zu moves)\n", mode,
                percentile(trip, 0.5), percentile(trip, 0.99), trip.size());
  }
  c->close();
  host.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
