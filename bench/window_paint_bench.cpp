// One paint of the pairing and About windows, next to the floor: the same operations
// recorded without any layout. The recording canvas draws nothing, so these figures are
// the models' own cost per paint (layout, text measuring, strings), not GDI's; the
// pairing window pays it once a second.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/recording_canvas.h"
#include "trust/pairing_code.h"
#include "ui/about_window.h"
#include "ui/pairing_window.h"
#include "ui/theme.h"

namespace {

class NullLog final : public Log {
 public:
  void write(std::string_view) override {}
};

// A live code (the fullest layout: box, countdown and all three footer sentences).
struct PairingFixture {
  HeadlessPlatform platform;
  SystemClock clock;
  NullLog log;
  pairingCode code{platform, clock, log};
  PairingWindowModel model{code, [] { return std::make_pair(false, std::string()); }};
  PairingFixture() { code.show(); }
};

void BM_PaintPairing(benchmark::State& state) {
  PairingFixture f;
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  const double scale = static_cast<double>(state.range(2));
  for (auto _ : state) {
    RecordingCanvas c(w, h, scale);
    f.model.paint(c);
    benchmark::DoNotOptimize(c.ops().data());
  }
}
BENCHMARK(BM_PaintPairing)->Args({1920, 1080, 1})->Args({3840, 2160, 2})->Unit(benchmark::kMicrosecond);

void BM_PaintAbout(benchmark::State& state) {
  HeadlessPlatform platform;
  WindowContent content(platform.images());
  AboutWindowModel model(content);
  model.opening();
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  const double scale = static_cast<double>(state.range(2));
  for (auto _ : state) {
    RecordingCanvas c(w, h, scale);
    model.paint(c);
    benchmark::DoNotOptimize(c.ops().data());
  }
}
BENCHMARK(BM_PaintAbout)->Args({560, 520, 1})->Args({1120, 1040, 2})->Unit(benchmark::kMicrosecond);

// The floor: the pairing window's operations at 1920 x 1080 replayed into a fresh canvas,
// with no decisions and no measuring.
void BM_PaintFloor_replayPairingOps(benchmark::State& state) {
  PairingFixture f;
  RecordingCanvas recorded(1920, 1080, 1);
  f.model.paint(recorded);
  for (auto _ : state) {
    RecordingCanvas c(1920, 1080, 1);
    for (const auto& [size, weight] : recorded.fonts()) c.font(size, weight);
    for (const CanvasOp& op : recorded.ops()) {
      if (op.kind == CanvasOp::Kind::fill)
        c.fill(op.rect, op.color);
      else if (op.kind == CanvasOp::Kind::text)
        c.text(op.text, 0, op.color, op.rect, op.format);
    }
    benchmark::DoNotOptimize(c.ops().data());
  }
}
BENCHMARK(BM_PaintFloor_replayPairingOps)->Unit(benchmark::kMicrosecond);

}  // namespace
