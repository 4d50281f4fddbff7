// A screen view streamed to a phone that reads, against a host in this process over
// loopback on the virtual desktop: frames per second, the gaps between frames, and the
// sealed ping round trip of the same phone before and while its view streams; CPU of the
// whole process (host and phone together) over the streaming time.
//   solvaray-screenview-load [SECONDS] [WIDTH] [HEIGHT] [FOLLOW] [still|moving]
// still: the screen changes only every 1.5 s (the cursor steps aside), and the frame age is
// the time from that change to the next frame's arrival. moving: the cursor moves every
// 10 ms, so every frame differs from the one before.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/worker.h"
#include "bench/bench_session.h"
#include "tests/support/test_host.h"
#include "platform/headless/headless_platform.h"
#include "tools/phone/phone.h"

using namespace std::chrono;

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Round trips of pings sent every `every`, for `span`; frames that arrive meanwhile are
// counted with their arrival times.
void run(PhoneConn& c, milliseconds span, milliseconds every, std::vector<double>& rtts,
         std::vector<steady_clock::time_point>& frames) {
  auto end = steady_clock::now() + span;
  while (steady_clock::now() < end) {
    auto sent = steady_clock::now();
    if (!c.send({{"t", "ping"}})) return;
    while (true) {
      auto line = c.receive(seconds(10));
      if (!line) return;
      if (*line == R"({"t":"pong"})") {
        rtts.push_back(duration<double, std::milli>(steady_clock::now() - sent).count());
        break;
      }
      if (line->find(R"("t":"tv.frame")") != std::string::npos) frames.push_back(steady_clock::now());
    }
    auto next = sent + every;
    while (steady_clock::now() < next) {
      auto line = c.receive(duration_cast<milliseconds>(next - steady_clock::now()) + milliseconds(1));
      if (line && line->find(R"("t":"tv.frame")") != std::string::npos) frames.push_back(steady_clock::now());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int secs = argc > 1 ? std::atoi(argv[1]) : 60;
  int w = argc > 2 ? std::atoi(argv[2]) : 1600, h = argc > 3 ? std::atoi(argv[3]) : 900;
  std::string follow = argc > 4 ? argv[4] : "full";
  const bool moving = argc > 5 && std::string(argv[5]) == "moving";
  auto dir = std::filesystem::temp_directory_path() / "solvaray-screenview-bench";
  std::filesystem::remove_all(dir);
  HeadlessPlatform platform(HeadlessOptions{dir.string(), std::string("bench-pc")});
  platform.virtualInput().placeCursor(700, 500);
  SystemClock realClock;
  HostProbe host(Host::make(platform, realClock, HostOptions{0, false}));
  if (!host.startServer()) return 1;
  auto phone = *newPhoneIdentity("bench phone");
  auto c = benchSession(host, phone);
  if (!c) return 1;

  std::vector<double> idle, streaming;
  std::vector<steady_clock::time_point> frames;
  run(*c, seconds(5), milliseconds(20), idle, frames);

  (void)c->send({{"t", "tv.sub"}, {"w", w}, {"h", h}, {"f", follow}});
  run(*c, seconds(2), milliseconds(100), streaming, frames);  // settles
  streaming.clear();
  frames.clear();
  HeadlessInput& desk = platform.virtualInput();
  std::mutex changesMu;
  std::vector<steady_clock::time_point> changes;
  double cpu0 = cpuSeconds();
  auto t0 = steady_clock::now();
  {
    Worker changer([&](const StopSignal& stop) {
      for (int i = 0; !stop.waitFor(moving ? milliseconds(10) : milliseconds(1500)); i++) {
        desk.placeCursor(700 + ((i + 1) % 2) * 60, 500);
        std::lock_guard<std::mutex> lk(changesMu);
        changes.push_back(steady_clock::now());
      }
    });
    run(*c, seconds(secs), milliseconds(100), streaming, frames);
  }
  double wall = duration<double>(steady_clock::now() - t0).count();
  double cpu = cpuSeconds() - cpu0;
  (void)c->send({{"t", "tv.unsub"}});

  // The age of a change when it reaches the phone: the first frame after it.
  std::vector<double> ages;
  if (!moving)
    for (auto at : changes) {
      auto f = std::upper_bound(frames.begin(), frames.end(), at);
      if (f != frames.end()) ages.push_back(duration<double, std::milli>(*f - at).count());
    }

  std::vector<double> gaps;
  for (size_t i = 1; i < frames.size(); i++) gaps.push_back(duration<double, std::milli>(frames[i] - frames[i - 1]).count());
  std::printf("view %dx%d follow %s for %.1f s: %zu frames, %.2f per second\n", w, h, follow.c_str(), wall,
              frames.size(), static_cast<double>(frames.size()) / wall);
  std::printf("gap between frames ms: median %.1f  p99 %.1f  max %.1f\n", percentile(gaps, 0.5),
              percentile(gaps, 0.99), percentile(gaps, 1.0));
  std::printf("ping round trip ms idle:      median %.3f  p99 %.3f  (%zu)\n", percentile(idle, 0.5),
              percentile(idle, 0.99), idle.size());
  std::printf("ping round trip ms streaming: median %.3f  p99 %.3f  (%zu)\n", percentile(streaming, 0.5),
              percentile(streaming, 0.99), streaming.size());
  std::printf("process CPU (host and phone): %.1f %% of one core (%s screen)\n", 100 * cpu / wall,
              moving ? "moving" : "still");
  if (!ages.empty())
    std::printf("frame age after a change ms: median %.1f  max %.1f  (%zu changes)\n", percentile(ages, 0.5),
                percentile(ages, 1.0), ages.size());
  return 0;
}
