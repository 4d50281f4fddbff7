// The overlay's drawing at 1080p and 4K: each mode drawn whole and redrawn after a small
// pointer move, next to a memset of the same picture (the floor a full redraw is held to).
//   solvaray-bench --benchmark_filter=Overlay
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "overlay/renderer.h"
#include "platform/headless/headless_input.h"
#include "platform/headless/headless_overlay.h"

namespace {

const char* const kModes[] = {"pointer", "spotlight", "square", "annotate", "black", "white"};

struct Scene {
  Scene(int32_t w, int32_t h, const char* mode) : r(w, h, glyphs), pix(static_cast<size_t>(w) * h * 4) {
    ovlCmd m;
    m.kind = ovlCmdKind::cmdMode;
    m.mode = mode;
    m.rf = 0.12;
    m.dim = 60;
    r.apply(m);
    // A few strokes for annotate; other modes ignore them.
    for (int s = 0; s < 4; ++s)
      for (int i = 0; i < 50; ++i) {
        ovlCmd k;
        k.kind = ovlCmdKind::cmdInk;
        k.x = 0.1 + 0.015 * i;
        k.y = 0.2 + 0.15 * s + 0.05 * (i % 3);
        k.ink = i == 0 ? "down" : "move";
        r.apply(k);
      }
    move(0.5, 0.5);
    r.draw(pix);
  }
  void move(double x, double y) {
    ovlCmd c;
    c.kind = ovlCmdKind::cmdMove;
    c.x = x;
    c.y = y;
    r.apply(c);
  }
  HeadlessInput metrics;
  HeadlessOverlay glyphs{metrics};
  renderer r;
  std::vector<uint8_t> pix;
};

void size(benchmark::State& st, int32_t& w, int32_t& h) {
  w = st.range(1) ? 3840 : 1920;
  h = st.range(1) ? 2160 : 1080;
}

void BM_OverlayMemsetFloor(benchmark::State& st) {
  int32_t w, h;
  size(st, w, h);
  std::vector<uint8_t> pix(static_cast<size_t>(w) * h * 4);
  for (auto _ : st) {
    std::memset(pix.data(), static_cast<int>(st.iterations() & 0x7F), pix.size());
    benchmark::DoNotOptimize(pix.data());
    benchmark::ClobberMemory();
  }
  st.SetLabel(st.range(1) ? "4K" : "1080p");
}
BENCHMARK(BM_OverlayMemsetFloor)->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond);

void BM_OverlayFullRedraw(benchmark::State& st) {
  int32_t w, h;
  size(st, w, h);
  Scene s(w, h, kModes[st.range(0)]);
  for (auto _ : st) {
    s.r.rasterize(s.pix, {0, 0, w, h});
    benchmark::DoNotOptimize(s.pix.data());
    benchmark::ClobberMemory();
  }
  st.SetLabel(std::string(kModes[st.range(0)]) + (st.range(1) ? " 4K" : " 1080p"));
}
BENCHMARK(BM_OverlayFullRedraw)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})->Unit(benchmark::kMicrosecond);

// A pointer move of 5 px each way, redrawn as the overlay thread does.
void BM_OverlayMoveRedraw(benchmark::State& st) {
  int32_t w, h;
  size(st, w, h);
  Scene s(w, h, kModes[st.range(0)]);
  bool right = false;
  for (auto _ : st) {
    right = !right;
    s.move(right ? 0.5 + 5.0 / w : 0.5, 0.5);
    PixelRect d = s.r.draw(s.pix);
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
  st.SetLabel(std::string(kModes[st.range(0)]) + (st.range(1) ? " 4K" : " 1080p"));
}
BENCHMARK(BM_OverlayMoveRedraw)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

// Annotate with as much ink as is kept (strokes of 500 points across the screen): the
// whole picture redrawn (arg 0), and one more point of the pen redrawn as the overlay
// thread does (arg 1), which still walks every stroke to find what it touches.
void BM_OverlayInkAtCap(benchmark::State& st) {
  const int32_t w = 1920, h = 1080;
  HeadlessInput metrics;
  HeadlessOverlay glyphs{metrics};
  renderer r(w, h, glyphs);
  std::vector<uint8_t> pix(static_cast<size_t>(w) * h * 4);
  ovlCmd m;
  m.kind = ovlCmdKind::cmdMode;
  m.mode = "annotate";
  r.apply(m);
  ovlCmd k;
  k.kind = ovlCmdKind::cmdInk;
  for (size_t i = 0; i < kInkPointsMax; ++i) {
    const size_t stroke = i / 500, at = i % 500;
    k.x = 0.05 + 0.9 * static_cast<double>(at) / 500;
    k.y = 0.05 + 0.9 * static_cast<double>(stroke % 200) / 200 + 0.003 * static_cast<double>(at % 3);
    k.ink = at == 0 ? "down" : "move";
    r.apply(k);
  }
  r.draw(pix);
  bool right = false;
  for (auto _ : st) {
    if (st.range(0) == 0) {
      r.rasterize(pix, {0, 0, w, h});
    } else {
      right = !right;
      k.x = right ? 0.96 : 0.95;
      k.ink = "move";
      r.apply(k);
      benchmark::DoNotOptimize(r.draw(pix));
    }
    benchmark::DoNotOptimize(pix.data());
    benchmark::ClobberMemory();
  }
  st.SetLabel(st.range(0) == 0 ? "whole 1080p" : "one pen point 1080p");
}
BENCHMARK(BM_OverlayInkAtCap)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
