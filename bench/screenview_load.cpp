// A screen view streamed to a phone that reads, against a host in this process over
// loopback on the virtual desktop: frames per second, the gaps between frames, and the
// sealed ping round trip of the same phone before and while its view streams; CPU of the
// whole process (host and phone together) over the streaming time.
//   solvaray-screenview-load [SECONDS] [WIDTH] [HEIGHT] [FOLLOW] [still|moving]
// still: the screen changes only every 1.5 s or so (the cursor steps aside), and the frame age is
// the time from that change to the arrival of the first frame that shows the cursor at its
// new place (decoded here; a frame grabbed before the change but arriving after it does not
// count). moving: the cursor moves on every 10 ms, so every frame differs from the ones before.
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/clock.h"
#include "base/worker.h"
#include "bench/bench_session.h"
#include "tests/support/test_host.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/headless_screen.h"
#include "tools/phone/phone.h"

using namespace std::chrono;

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Arrived {
  steady_clock::time_point at;
  std::string line;  // kept only when asked
};

// The colour at (x, y) of a "tv.frame" line's picture.
std::optional<HeadlessScreen::Rgb> framePixel(const std::string& line, int32_t x, int32_t y) {
  const std::string key = R"("d":")";
  size_t from = line.find(key);
  if (from == std::string::npos) return std::nullopt;
  from += key.size();
  size_t to = line.find('"', from);
  auto jpeg = base64Decode(std::string_view(line).substr(from, to - from));
  if (!jpeg) return std::nullopt;
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  std::optional<HeadlessScreen::Rgb> out;
  if (tjDecompressHeader3(tj, jpeg->data(), static_cast<unsigned long>(jpeg->size()), &w, &h, &sub, &space) == 0 &&
      x >= 0 && y >= 0 && x < w && y < h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    if (tjDecompress2(tj, jpeg->data(), static_cast<unsigned long>(jpeg->size()), px.data(), w, 0, h, TJPF_RGB, 0) == 0) {
      const uint8_t* p = &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
      out = HeadlessScreen::Rgb{p[0], p[1], p[2]};
    }
  }
  tjDestroy(tj);
  return out;
}

bool near(HeadlessScreen::Rgb a, HeadlessScreen::Rgb b) {
  return std::abs(a.r - b.r) < 48 && std::abs(a.g - b.g) < 48 && std::abs(a.b - b.b) < 48;
}

// Round trips of pings sent every `every`, for `span`; frames that arrive meanwhile are
// counted with their arrival times.
void run(PhoneConn& c, milliseconds span, milliseconds every, std::vector<double>& rtts, std::vector<Arrived>& frames,
         bool keepLines = false) {
  auto arrived = [&](const std::string& line) {
    if (line.find(R"("t":"tv.frame")") != std::string::npos)
      frames.push_back({steady_clock::now(), keepLines ? line : std::string()});
  };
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
      arrived(*line);
    }
    auto next = sent + every;
    while (steady_clock::now() < next) {
      auto line = c.receive(duration_cast<milliseconds>(next - steady_clock::now()) + milliseconds(1));
      if (line) arrived(*line);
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
  std::vector<Arrived> frames;
  run(*c, seconds(5), milliseconds(20), idle, frames);

  (void)c->send({{"t", "tv.sub"}, {"w", w}, {"h", h}, {"f", follow}});
  run(*c, seconds(2), milliseconds(100), streaming, frames);  // settles
  streaming.clear();
  frames.clear();
  HeadlessInput& desk = platform.virtualInput();
  std::mutex changesMu;
  std::vector<steady_clock::time_point> changes;
  std::vector<int32_t> cursorXs;
  double cpu0 = cpuSeconds();
  auto t0 = steady_clock::now();
  {
    Worker changer([&](const StopSignal& stop) {
      // 1.5 s is a whole number of the host's ticks: the changes step through a tick's length
      // instead, so the ages sample every place a change can fall between two ticks.
      auto pause = [&](int i) { return moving ? milliseconds(10) : milliseconds(1500 + (i * 7) % 34); };
      for (int i = 0; !stop.waitFor(pause(i)); i++) {
        // Moving, the cursor never comes back to a place a recent frame showed it at.
        const int32_t x = moving ? 400 + (i % 400) * 2 : 700 + ((i + 1) % 2) * 60;
        desk.placeCursor(x, 500);
        std::lock_guard<std::mutex> lk(changesMu);
        changes.push_back(steady_clock::now());
        cursorXs.push_back(x);
      }
    });
    run(*c, seconds(secs), milliseconds(100), streaming, frames, !moving);
  }
  double wall = duration<double>(steady_clock::now() - t0).count();
  double cpu = cpuSeconds() - cpu0;
  (void)c->send({{"t", "tv.unsub"}});

  // The age of a change when it reaches the phone: the first frame after it, and the first
  // that shows it (the cursor's square at its new place, the hot spot its top left).
  std::vector<double> ages, shownAges;
  const double sx = static_cast<double>(w) / desk.systemMetric(kMetricPrimaryWidth);
  const double sy = static_cast<double>(h) / desk.systemMetric(kMetricPrimaryHeight);
  const int32_t half = std::max(10, static_cast<int32_t>(32 * sx)) / 2;
  if (!moving)
    for (size_t i = 0; i < changes.size(); i++) {
      auto later = [](steady_clock::time_point t, const Arrived& a) { return t < a.at; };
      auto f = std::upper_bound(frames.begin(), frames.end(), changes[i], later);
      if (f == frames.end()) continue;
      ages.push_back(duration<double, std::milli>(f->at - changes[i]).count());
      const auto px = static_cast<int32_t>(cursorXs[i] * sx) + half, py = static_cast<int32_t>(500 * sy) + half;
      for (; f != frames.end() && (i + 1 == changes.size() || f->at < changes[i + 1]); ++f)
        if (auto seen = framePixel(f->line, px, py); seen && near(*seen, HeadlessScreen::kCursorColour)) {
          shownAges.push_back(duration<double, std::milli>(f->at - changes[i]).count());
          break;
        }
    }

  std::vector<double> gaps;
  for (size_t i = 1; i < frames.size(); i++)
    gaps.push_back(duration<double, std::milli>(frames[i].at - frames[i - 1].at).count());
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
    std::printf("first frame after a change ms: median %.1f  max %.1f  (%zu changes)\n", percentile(ages, 0.5),
                percentile(ages, 1.0), ages.size());
  if (!shownAges.empty())
    std::printf("frame age after a change (first frame showing it) ms: median %.1f  max %.1f  (%zu of %zu changes)\n",
                percentile(shownAges, 0.5), percentile(shownAges, 1.0), shownAges.size(), changes.size());
  return 0;
}
