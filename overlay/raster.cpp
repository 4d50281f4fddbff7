#include "overlay/raster.h"

#include <cstring>

double newtonSqrt(double s) {
  if (s == 0) return 0;
  double x = s;
  for (int i = 0; i < 20; ++i) x = (x + s / x) / 2.0;
  return x;
}

void newtonSqrtMany(const double* s, double* out, size_t n) {
  // Lanes of 0 run on 1 and are put right after: the steps from 0 would divide 0 by 0.
  for (size_t i = 0; i < n; ++i) out[i] = s[i] == 0 ? 1.0 : s[i];
  for (int k = 0; k < 20; ++k)
    for (size_t i = 0; i < n; ++i) out[i] = (out[i] + s[i] / out[i]) / 2.0;
  for (size_t i = 0; i < n; ++i)
    if (s[i] == 0) out[i] = 0;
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
