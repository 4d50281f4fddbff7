// "mm" from the phone's sealed line to the X server's flush: a host in this process on the
// X11 desktop (an Xvfb of 1920 x 1080 the program starts itself) and a phone paired with it
// over loopback. Each iteration writes one sealed line and waits until X11 input has
// flushed the move; the time runs from the write to the return of XFlush, so it holds the
// loopback hop and the reader's wake-up besides the host's own work (open, parse,
// dispatch, the input subsystem, XTest, XFlush). p50 and p99 are counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "bench/bench_session.h"
#include "platform/headless/headless_platform.h"
#include "platform/x11/x11_platform.h"
#include "tests/support/test_host.h"
#include "tools/phone/phone.h"
// Last, for the X headers it brings, whose Picture (Xrender's) is not the host's.
#define Picture XRenderPicture
#include "tests/support/xvfb_display.h"
#undef Picture

namespace {

using Clock = std::chrono::steady_clock;

// X11 input as the host gets it, noting when each call that ends in XFlush has returned
// ("mm" reads the pointer and places it, so its flush is setCursorPos's).
class FlushWatch final : public Input {
 public:
  explicit FlushWatch(Input& x) : x_(x) {}
  uint32_t sendInput(std::span<const InputRecord> r) override {
    uint32_t n = x_.sendInput(r);
    flushed();
    return n;
  }
  uint32_t mapVirtualKey(uint32_t code, uint32_t type) override { return x_.mapVirtualKey(code, type); }
  uint16_t vkKeyScan(char16_t unit) override { return x_.vkKeyScan(unit); }
  std::optional<Point> cursorPos() override { return x_.cursorPos(); }
  bool setCursorPos(int32_t x, int32_t y) override {
    bool ok = x_.setCursorPos(x, y);
    flushed();
    return ok;
  }
  int32_t systemMetric(int32_t index) override { return x_.systemMetric(index); }

  uint64_t flushes() {
    std::lock_guard<std::mutex> lk(mu_);
    return flushes_;
  }
  // When the flush after `before` of them returned; nothing within the limit.
  std::optional<Clock::time_point> waitPast(uint64_t before) {
    std::unique_lock<std::mutex> lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(5), [&] { return flushes_ > before; })) return std::nullopt;
    return last_;
  }

 private:
  void flushed() {
    Clock::time_point at = Clock::now();
    {
      std::lock_guard<std::mutex> lk(mu_);
      flushes_++;
      last_ = at;
    }
    cv_.notify_all();
  }

  Input& x_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t flushes_ = 0;
  Clock::time_point last_;
};

// The X11 desktop with its input watched; everything else is the X11 platform's own.
class WatchedPlatform final : public Platform {
 public:
  explicit WatchedPlatform(X11Platform& x) : x_(x), input_(x.input()) {}
  Folders& folders() override { return x_.folders(); }
  SystemInfo& system() override { return x_.system(); }
  WindowHost& windows() override { return x_.windows(); }
  Images& images() override { return x_.images(); }
  Tray& tray() override { return x_.tray(); }
  Shell& shell() override { return x_.shell(); }
  Console& console() override { return x_.console(); }
  Clipboard& clipboard() override { return x_.clipboard(); }
  Input& input() override { return input_; }
  SystemControl& control() override { return x_.control(); }
  Display& display() override { return x_.display(); }
  Screen& screen() override { return x_.screen(); }
  OverlayDisplay& overlay() override { return x_.overlay(); }
  FlushWatch& watch() { return input_; }

 private:
  X11Platform& x_;
  FlushWatch input_;
};

void BM_X11MmLine_toXFlush(benchmark::State& state) {
  XvfbDisplay server({.width = 1920, .height = 1080});
  if (!server.running()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  auto dir = std::filesystem::temp_directory_path() / "solvaray-x11-input-bench";
  std::filesystem::remove_all(dir);
  X11Platform x11(std::make_unique<HeadlessPlatform>(HeadlessOptions{dir.string(), std::string("bench-pc")}),
                  server.name(), {});
  WatchedPlatform platform(x11);
  SystemClock clock;
  HostProbe host(Host::make(platform, clock, HostOptions{0, false}));
  std::unique_ptr<PhoneConn> c;
  auto phone = newPhoneIdentity("bench phone");
  if (phone && host.startServer()) c = benchSession(host, *phone);
  if (!c) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    // Alternating small moves, the shape of a finger on the touchpad; sealed before the clock starts.
    auto line = c->sealLine(i++ % 2 ? R"({"t":"mm","dx":-3.25,"dy":1.5})" : R"({"t":"mm","dx":3.5,"dy":-1.75})");
    if (!line) {
      state.SkipWithError("seal failed");
      break;
    }
    *line += '\n';
    uint64_t before = platform.watch().flushes();
    Clock::time_point t0 = Clock::now();
    if (!c->writeRaw(*line)) {
      state.SkipWithError("write failed");
      break;
    }
    std::optional<Clock::time_point> t1 = platform.watch().waitPast(before);
    if (!t1) {
      state.SkipWithError("the move never reached X");
      break;
    }
    double took = std::chrono::duration<double>(*t1 - t0).count();
    state.SetIterationTime(took);
    us.push_back(took * 1e6);
  }
  if (!us.empty()) {
    state.counters["p50_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
  }
  c->close();
  host.stop();
  std::filesystem::remove_all(dir);
}
// One run of a fixed count: each run starts its own X server and host.
BENCHMARK(BM_X11MmLine_toXFlush)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
