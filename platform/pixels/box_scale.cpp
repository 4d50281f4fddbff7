#include "platform/pixels/box_scale.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// Source cells [first, first + count) a destination index covers along one side: the
// source indices whose floor-scaled position falls on it, at least the one at or before it.
struct Span {
  int32_t first = 0, count = 1;
};

std::vector<Span> spans(int32_t from, int32_t to) {
  std::vector<Span> out(static_cast<size_t>(to));
  for (int32_t d = 0; d < to; ++d) {
    auto a = static_cast<int32_t>(static_cast<int64_t>(d) * from / to);
    auto b = static_cast<int32_t>(static_cast<int64_t>(d + 1) * from / to);
    out[static_cast<size_t>(d)] = {a, std::max(b - a, 1)};
  }
  return out;
}

// Rounded division of sums by a box's size without a divide per channel: n · m >> 48 with m
// the rounded-up reciprocal is exact for every n ≤ 256 · d while d < 2^20 (the error term stays
// below 1/d); larger boxes divide plainly.
constexpr int kShift = 48;
constexpr uint64_t kMaxReciprocalBox = uint64_t{1} << 20;

struct Divider {
  uint64_t d = 1, m = 0;
  explicit Divider(uint64_t box) : d(box), m(box < kMaxReciprocalBox ? ((uint64_t{1} << kShift) + box - 1) / box : 0) {}
  uint8_t mean(uint64_t sum) const {
    uint64_t n = sum + d / 2;
    return static_cast<uint8_t>(m != 0 ? (n * m) >> kShift : n / d);
  }
};

// The common case of a lens shown one to one: a copy that only reorders bytes.
void copyRow(const uint8_t* s, uint8_t* o, int32_t w, bool swapRB) {
  const int r = swapRB ? 2 : 0, b = swapRB ? 0 : 2;
  for (int32_t x = 0; x < w; ++x) {
    o[4 * x + 0] = s[4 * x + r];
    o[4 * x + 1] = s[4 * x + 1];
    o[4 * x + 2] = s[4 * x + b];
    o[4 * x + 3] = 255;
  }
}

}  // namespace

void boxScale(const uint8_t* src, int32_t stride, int32_t w, int32_t h,
              uint8_t* dst, int32_t dw, int32_t dh, bool swapRB) {
  if (src == nullptr || dst == nullptr || w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return;
  const size_t outStride = static_cast<size_t>(dw) * 4;
  if (w == dw && h == dh) {
    for (int32_t y = 0; y < h; ++y)
      copyRow(src + static_cast<std::ptrdiff_t>(y) * stride, dst + static_cast<size_t>(y) * outStride, w, swapRB);
    return;
  }
  const std::vector<Span> xs = spans(w, dw), ys = spans(h, dh);
  // Column sums of a destination row's band of source rows: a plain widening add over
  // whole rows, which the compiler turns into vector code; the columns a row's pixels
  // cover are then added across.
  std::vector<uint32_t> cols(static_cast<size_t>(w) * 4);
  int32_t nxLo = xs[0].count, nxHi = xs[0].count;
  for (const Span& s : xs) {
    nxLo = std::min(nxLo, s.count);
    nxHi = std::max(nxHi, s.count);
  }
  std::vector<Divider> dividers;
  const int r = swapRB ? 2 : 0, b = swapRB ? 0 : 2;
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  for (int32_t dy = 0; dy < dh; ++dy) {
    const Span sy = ys[static_cast<size_t>(dy)];
    uint32_t* c = cols.data();
    const uint8_t* first = src + static_cast<std::ptrdiff_t>(sy.first) * stride;
    for (size_t i = 0; i < rowBytes; ++i) c[i] = first[i];
    for (int32_t k = 1; k < sy.count; ++k) {
      const uint8_t* row = src + static_cast<std::ptrdiff_t>(sy.first + k) * stride;
      for (size_t i = 0; i < rowBytes; ++i) c[i] += row[i];
    }
    dividers.clear();
    for (int32_t nx = nxLo; nx <= nxHi; ++nx)
      dividers.emplace_back(static_cast<uint64_t>(nx) * static_cast<uint64_t>(sy.count));
    uint8_t* o = dst + static_cast<size_t>(dy) * outStride;
    for (int32_t dx = 0; dx < dw; ++dx) {
      const Span sx = xs[static_cast<size_t>(dx)];
      const uint32_t* p = c + static_cast<size_t>(sx.first) * 4;
      uint64_t s0 = 0, s1 = 0, s2 = 0;
      for (int32_t k = 0; k < sx.count; ++k) {
        s0 += p[4 * k + 0];
        s1 += p[4 * k + 1];
        s2 += p[4 * k + 2];
      }
      const Divider& dv = dividers[static_cast<size_t>(sx.count - nxLo)];
      const uint8_t m0 = dv.mean(s0), m2 = dv.mean(s2);
      o[4 * dx + 0] = r == 0 ? m0 : m2;
      o[4 * dx + 1] = dv.mean(s1);
      o[4 * dx + 2] = b == 2 ? m2 : m0;
      o[4 * dx + 3] = 255;
    }
  }
}
