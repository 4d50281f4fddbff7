// The box scaler alone, on a busy random picture (a screen's worth of noise defeats no
// path and flatters none): the virtual desktop's and X11's usual ratios, one to one, and
// an exact halving. Arguments: source width, height, frame width, height.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/pixels/box_scale.h"

namespace {

void BM_BoxScale(benchmark::State& state) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  const auto dw = static_cast<int32_t>(state.range(2)), dh = static_cast<int32_t>(state.range(3));
  std::vector<uint8_t> src(static_cast<size_t>(w) * h * 4);
  std::mt19937 rng(29);
  for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * 4);
  for (auto _ : state) {
    boxScale(src.data(), w * 4, w, h, dst.data(), dw, dh, true);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * dw * dh);
}
BENCHMARK(BM_BoxScale)
    ->Args({1920, 1080, 1600, 900})
    ->Args({1920, 1080, 800, 450})
    ->Args({2560, 1440, 1600, 900})
    ->Args({1600, 900, 1600, 900})
    ->Args({1920, 1080, 960, 540})
    ->Unit(benchmark::kMillisecond);

}  // namespace
