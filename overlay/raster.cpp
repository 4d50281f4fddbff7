#include "overlay/raster.h"

#include <cstring>

double newtonSqrt(double s) {
  if (s == 0) return 0;
  double x = s;
  for (int i = 0; i < 20; ++i) x = (x + s / x) / 2.0;
  return x;
}

namespace {
void fillSpan(uint8_t* p, size_t pixels, Bgra v) {
  if (pixels == 0) return;
  if (v.b == v.g && v.g == v.r && v.r == v.a) {
    std::memset(p, v.b, pixels * 4);
    return;
  }
  p[0] = v.b;
  p[1] = v.g;
  p[2] = v.r;
  p[3] = v.a;
  size_t done = 4, total = pixels * 4;
  while (done < total) {
    size_t n = std::min(done, total - done);
    std::memcpy(p + done, p, n);
    done += n;
  }
}
}  // namespace

void fillRect(const Picture& pic, const PixelRect& r0, Bgra v) {
  PixelRect r = intersect(r0, {0, 0, pic.w, pic.h});
  if (r.empty()) return;
  size_t cols = static_cast<size_t>(r.right - r.left);
  // One row by doubling, then copied row by row: the row copied from stays in the cache,
  // where doubling over the whole picture would read back what it has just written.
  uint8_t* first = pic.at(r.left, r.top);
  fillSpan(first, cols, v);
  for (int32_t y = r.top + 1; y < r.bottom; ++y) std::memcpy(pic.at(r.left, y), first, cols * 4);
}
