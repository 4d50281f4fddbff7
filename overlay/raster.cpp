#include "overlay/raster.h"

#include <cstring>

double newtonSqrt(double s) {
  if (s == 0) return 0;
  double x = s;
  for (int i = 0; i < 20; ++i) x = (x + s / x) / 2.0;
  return x;
}

namespace {
// Plain stores, nothing read back from the picture. A fixed-size copy of a 16-pixel block
// becomes a few wide stores on every target, where a per-pixel loop is left unvectorised
// at -O2.
void fillSpan(uint8_t* p, size_t pixels, Bgra v) {
  if (v.b == v.g && v.g == v.r && v.r == v.a) {
    std::memset(p, v.b, pixels * 4);
    return;
  }
  constexpr size_t kBlock = 16;
  uint8_t block[kBlock * 4];
  for (size_t i = 0; i < kBlock; ++i) {
    block[i * 4] = v.b;
    block[i * 4 + 1] = v.g;
    block[i * 4 + 2] = v.r;
    block[i * 4 + 3] = v.a;
  }
  size_t i = 0;
  for (; i + kBlock <= pixels; i += kBlock) std::memcpy(p + i * 4, block, sizeof block);
  std::memcpy(p + i * 4, block, (pixels - i) * 4);
}
}  // namespace

void fillRect(const Picture& pic, const PixelRect& r0, Bgra v) {
  PixelRect r = intersect(r0, {0, 0, pic.w, pic.h});
  if (r.empty()) return;
  size_t cols = static_cast<size_t>(r.right - r.left);
  for (int32_t y = r.top; y < r.bottom; ++y) fillSpan(pic.at(r.left, y), cols, v);
}
