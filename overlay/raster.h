#pragma once
// Pixel primitives of the overlay picture: premultiplied blue, green, red, alpha bytes,
// rows top-down. Everything here is integer or plain double arithmetic, inlined into the
// loops that use it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/overlay.h"

struct Picture {
  uint8_t* bytes = nullptr;
  int32_t w = 0, h = 0;
  uint8_t* at(int32_t x, int32_t y) const {
    return bytes + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
  }
};

// One pixel in the picture's byte order.
struct Bgra {
  uint8_t b = 0, g = 0, r = 0, a = 0;
};

// A straight colour over a premultiplied pixel; every division truncates.
inline void blendOver(uint8_t* p, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a == 0) return;
  uint32_t inv = 255 - a;
  p[0] = static_cast<uint8_t>(p[0] * inv / 255 + b * a / 255);
  p[1] = static_cast<uint8_t>(p[1] * inv / 255 + g * a / 255);
  p[2] = static_cast<uint8_t>(p[2] * inv / 255 + r * a / 255);
  p[3] = static_cast<uint8_t>(p[3] * inv / 255 + a);
}

// The same, nothing for a pixel outside the picture.
inline void blendPX(const Picture& pic, int64_t x, int64_t y, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (x < 0 || y < 0 || x >= pic.w || y >= pic.h || a == 0) return;
  blendOver(pic.at(static_cast<int32_t>(x), static_cast<int32_t>(y)), r, g, b, a);
}

// The square root the drawing is defined by: 20 Newton steps from s itself (0 for 0).
double newtonSqrt(double s);

// Over [kNewtonExactFrom, kNewtonExactTo] newtonSqrt is within kRootMargin / 1000 of the
// true root, relatively (the overlay tests check it). Inside that range a squared distance
// compared with a margin of kRootMargin decides "inside" or "outside" as the root would.
inline constexpr double kNewtonExactFrom = 1e-4, kNewtonExactTo = 67108864.0;  // 2^26
inline constexpr double kRootMargin = 1e-9;

// Fills the region with one pixel value.
void fillRect(const Picture& pic, const PixelRect& r, Bgra v);

inline PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  PixelRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  return r.empty() ? PixelRect{} : r;
}
inline PixelRect unite(const PixelRect& a, const PixelRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}
