// Not a test: how long the overlay window takes to take a new picture under Wine, for a
// whole 1080p-or-screen-sized spotlight and for the small region a pointer move redraws,
// next to the drawing of the same picture.
//   xvfb-run -a -s "-screen 0 1920x1080x24" scripts/wine-run.sh build/windows/solvaray-overlay-present.exe
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "overlay/renderer.h"
#include "platform/win32/win32_overlay.h"

using namespace std::chrono;

namespace {
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
ovlCmd moveTo(double x) {
  ovlCmd c;
  c.kind = ovlCmdKind::cmdMove;
  c.x = x;
  c.y = 0.5;
  return c;
}
}  // namespace

int main() {
  auto display = makeWin32Overlay();
  auto surface = display->open();
  if (!surface || surface->pixels().empty()) {
    std::printf("no overlay surface\n");
    return 1;
  }
  const int32_t w = surface->width(), h = surface->height();
  renderer r(w, h, *display);
  ovlCmd m;
  m.kind = ovlCmdKind::cmdMode;
  m.mode = "spotlight";
  m.rf = 0.12;
  m.dim = 60;
  r.apply(m);
  r.apply(moveTo(0.5));
  surface->present(r.draw(surface->pixels()));  // the first show

  std::vector<double> wholeDraw, wholePresent, moveDraw, movePresent;
  for (int i = 0; i < 60; ++i) {
    auto t0 = steady_clock::now();
    r.rasterize(surface->pixels(), {0, 0, w, h});
    auto t1 = steady_clock::now();
    surface->present({0, 0, w, h});
    auto t2 = steady_clock::now();
    wholeDraw.push_back(duration<double, std::milli>(t1 - t0).count());
    wholePresent.push_back(duration<double, std::milli>(t2 - t1).count());
  }
  for (int i = 0; i < 200; ++i) {
    r.apply(moveTo(i % 2 ? 0.5 : 0.5 + 5.0 / w));
    auto t0 = steady_clock::now();
    PixelRect d = r.draw(surface->pixels());
    auto t1 = steady_clock::now();
    surface->present(d);
    auto t2 = steady_clock::now();
    moveDraw.push_back(duration<double, std::milli>(t1 - t0).count());
    movePresent.push_back(duration<double, std::milli>(t2 - t1).count());
  }
  std::printf("%dx%d spotlight, whole picture: draw %.3f ms, present %.3f ms (median of 60)\n", w, h,
              median(wholeDraw), median(wholePresent));
  std::printf("%dx%d spotlight, 5 px move: draw %.3f ms, present of the changed region %.3f ms (median of 200)\n", w,
              h, median(moveDraw), median(movePresent));
  return 0;
}
