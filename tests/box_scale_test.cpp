// The box scaler against hand-worked means and against a plain reference that divides each
// sum outright: copies, the byte swap, odd sizes, growth along either side, and boxes large
// enough to leave the reciprocal path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/pixels/box_scale.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The same mapping as the scaler's, summed and divided the slow way.
Bytes reference(const Bytes& src, int32_t stride, int32_t w, int32_t h, int32_t dw, int32_t dh, bool swapRB) {
  Bytes out(static_cast<size_t>(dw) * dh * 4);
  auto span = [](int32_t d, int32_t from, int32_t to, int32_t& first, int32_t& count) {
    first = static_cast<int32_t>(int64_t{d} * from / to);
    count = std::max(static_cast<int32_t>(int64_t{d + 1} * from / to) - first, 1);
  };
  for (int32_t dy = 0; dy < dh; ++dy)
    for (int32_t dx = 0; dx < dw; ++dx) {
      int32_t x0, nx, y0, ny;
      span(dx, w, dw, x0, nx);
      span(dy, h, dh, y0, ny);
      uint64_t sum[3] = {};
      for (int32_t y = y0; y < y0 + ny; ++y)
        for (int32_t x = x0; x < x0 + nx; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += src[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4 + c];
      const uint64_t n = static_cast<uint64_t>(nx) * ny;
      uint8_t* o = &out[(static_cast<size_t>(dy) * dw + dx) * 4];
      for (int c = 0; c < 3; ++c) o[swapRB ? 2 - c : c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
      o[3] = 255;
    }
  return out;
}

using Scaler = void (*)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t, int32_t, bool);

struct NamedScaler {
  const char* name;
  Scaler scale;
};

// Every path this machine runs: the one boxScale picks, each vector path, and the portable
// one a machine without them runs.
std::vector<NamedScaler> scalers() {
  std::vector<NamedScaler> out{{"boxScale", boxScale}, {"boxScalePortable", boxScalePortable}};
  if (boxScaleRuns(BoxScalePath::sse2))
    out.push_back({"sse2", [](const uint8_t* s, int32_t st, int32_t w, int32_t h, uint8_t* d, int32_t dw, int32_t dh,
                              bool sw) { boxScaleBy(BoxScalePath::sse2, s, st, w, h, d, dw, dh, sw); }});
  if (boxScaleRuns(BoxScalePath::avx2))
    out.push_back({"avx2", [](const uint8_t* s, int32_t st, int32_t w, int32_t h, uint8_t* d, int32_t dw, int32_t dh,
                              bool sw) { boxScaleBy(BoxScalePath::avx2, s, st, w, h, d, dw, dh, sw); }});
  return out;
}
const std::vector<NamedScaler> kScalers = scalers();

Bytes scaled(const Bytes& src, int32_t stride, int32_t w, int32_t h, int32_t dw, int32_t dh, bool swapRB,
             Scaler scale = boxScale) {
  Bytes out(static_cast<size_t>(dw) * dh * 4, 0x5A);
  scale(src.data(), stride, w, h, out.data(), dw, dh, swapRB);
  return out;
}

TEST(BoxScale, handWorkedFrames_exactMeans) {
  struct Case {
    const char* what;
    int32_t w, h, stride;
    Bytes src;
    int32_t dw, dh;
    bool swapRB;
    Bytes want;
  } cases[] = {
      {"2x2 to one pixel, rounded half up, alpha ignored", 2, 2, 8,
       {0, 10, 255, 7, 1, 20, 255, 0, 2, 30, 255, 9, 4, 41, 254, 1}, 1, 1, false, {2, 25, 255, 255}},
      {"the same with red and blue exchanged", 2, 2, 8,
       {0, 10, 255, 7, 1, 20, 255, 0, 2, 30, 255, 9, 4, 41, 254, 1}, 1, 1, true, {255, 25, 2, 255}},
      {"one to one: a copy that skips the row padding", 2, 2, 12,
       {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE, 9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE}, 2, 2,
       false, {1, 2, 3, 255, 5, 6, 7, 255, 9, 10, 11, 255, 13, 14, 15, 255}},
      {"one to one swapped", 1, 1, 4, {1, 2, 3, 4}, 1, 1, true, {3, 2, 1, 255}},
      {"3 to 2 across: the second pixel covers two", 3, 1, 12, {10, 0, 0, 0, 20, 0, 0, 0, 31, 0, 0, 0}, 2, 1, false,
       {10, 0, 0, 255, 26, 0, 0, 255}},
      {"2 to 4 across and 1 to 2 down: each pixel doubled", 2, 1, 8, {1, 2, 3, 0, 4, 5, 6, 0}, 4, 2, false,
       {1, 2, 3, 255, 1, 2, 3, 255, 4, 5, 6, 255, 4, 5, 6, 255,
        1, 2, 3, 255, 1, 2, 3, 255, 4, 5, 6, 255, 4, 5, 6, 255}},
      {"shrinks across, grows down", 2, 1, 8, {100, 0, 0, 0, 201, 0, 0, 0}, 1, 2, false,
       {151, 0, 0, 255, 151, 0, 0, 255}},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(k.src.size(), static_cast<size_t>(k.stride) * k.h) << k.what;
    for (const auto& sc : kScalers)
      EXPECT_EQ(scaled(k.src, k.stride, k.w, k.h, k.dw, k.dh, k.swapRB, sc.scale), k.want) << sc.name << ": " << k.what;
  }
}

TEST(BoxScale, randomPictures_matchTheDividingReference) {
  struct Case {
    int32_t w, h, dw, dh;
  } cases[] = {
      {1920, 1080, 1600, 900}, {1600, 900, 800, 450}, {333, 177, 64, 64},   {97, 61, 97, 61},
      {64, 36, 1600, 900},     {7, 5, 13, 3},         {1023, 1023, 1, 1},   {1024, 1024, 1, 1},
      {1500, 1000, 1, 1},      {1, 1, 5, 4},          {640, 480, 639, 479}, {3, 1000, 2, 7},
      // Frame widths that end part way through a vector step, boxes one and two wide mixed,
      // and one side growing while the other shrinks.
      {9, 3, 5, 3},            {11, 7, 6, 2},         {13, 5, 7, 1},        {2, 1, 1, 1},
      {1921, 1081, 1601, 901}, {2560, 1440, 1598, 899}, {5, 9, 7, 4},     {3, 3, 1, 9},
      {23, 9, 12, 4},          {30, 2, 15, 1},        {19, 3, 19, 3},       {8, 2, 8, 2},
  };
  std::mt19937 rng(29);
  for (const Case& k : cases)
    for (bool swapRB : {false, true}) {
      const int32_t stride = k.w * 4 + 8;
      Bytes src(static_cast<size_t>(stride) * k.h);
      for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
      const Bytes want = reference(src, stride, k.w, k.h, k.dw, k.dh, swapRB);
      for (const auto& s : kScalers)
        EXPECT_EQ(scaled(src, stride, k.w, k.h, k.dw, k.dh, swapRB, s.scale), want)
            << s.name << " " << k.w << "x" << k.h << " to " << k.dw << "x" << k.dh << (swapRB ? " swapped" : "");
    }
}

TEST(BoxScale, everySmallBox_roundsAtEachStepExactly) {
  // For boxes of every shape up to 16 x 8 and every width up to 130 (past where narrow lanes
  // give way to wide ones), a row of boxes whose sums are each multiple of the box, each sum
  // that rounds up to the next mean and the one just below it, in every channel: where a
  // reciprocal in narrow lanes would drift.
  std::vector<std::pair<int32_t, int32_t>> shapes;
  for (int32_t nx = 1; nx <= 16; ++nx)
    for (int32_t ny = 1; ny <= 8; ++ny) shapes.emplace_back(nx, ny);
  for (int32_t nx = 17; nx <= 130; ++nx) shapes.emplace_back(nx, 1);
  for (auto [nx, ny] : shapes) {
    const int32_t n = nx * ny;
    std::vector<int32_t> sums;
    for (int32_t q = 0; q <= 255; ++q)
      for (int32_t s : {q * n, q * n + n - n / 2 - 1, q * n + n - n / 2})
        if (s >= 0 && s <= 255 * n) sums.push_back(s);
    const auto boxes = static_cast<int32_t>(sums.size());
    const int32_t w = nx * boxes, stride = w * 4;
    Bytes src(static_cast<size_t>(stride) * ny);
    Bytes want(static_cast<size_t>(boxes) * 4);
    for (int32_t b = 0; b < boxes; ++b) {
      // Channel 0 sums to s, channel 1 to its complement, channel 2 to s shifted by a box.
      const int32_t s = sums[static_cast<size_t>(b)];
      const int32_t c[3] = {s, 255 * n - s, (s + n) % (255 * n + 1)};
      for (int32_t ch = 0; ch < 3; ++ch) {
        for (int32_t i = 0; i < n; ++i) {
          const int32_t v = c[ch] / n + (i < c[ch] % n ? 1 : 0);
          src[static_cast<size_t>(i / nx) * stride + static_cast<size_t>(b * nx + i % nx) * 4 + ch] =
              static_cast<uint8_t>(v);
        }
        want[static_cast<size_t>(b) * 4 + ch] = static_cast<uint8_t>((c[ch] + n / 2) / n);
      }
      want[static_cast<size_t>(b) * 4 + 3] = 255;
    }
    for (const auto& s : kScalers)
      EXPECT_EQ(scaled(src, stride, w, ny, boxes, 1, false, s.scale), want) << s.name << " " << nx << "x" << ny;
  }
}

TEST(BoxScale, largeBoxes_roundAtTheHalfExactly) {
// Sums landing just below, on and just above a half are where a reciprocal drifts.
for (int32_t side : {1023, 1024, 1200}) {
  const int32_t n = side * side;
  for (int32_t extra : {n / 2 - 1, n / 2, n / 2 + 1}) {
    Bytes src(static_cast<size_t>(n) * 4, 100);
    for (int32_t i = 0; i < extra && i < n; ++i) src[static_cast<size_t>(i) * 4] = 101;
    const uint64_t sum = uint64_t{100} * n + static_cast<uint64_t>(extra);
    const auto want = static_cast<uint8_t>((sum + static_cast<uint64_t>(n) / 2) / static_cast<uint64_t>(n));
    EXPECT_EQ(scaled(src, side * 4, side, side, 1, 1, false)[0], want) << side << " extra " << extra;
  }
  }
}

TEST(BoxScale, emptySides_leaveTheFrameAlone) {
  const Bytes src(16, 9);
  for (auto [w, h, dw, dh] : {std::tuple{0, 2, 1, 1}, {2, 0, 1, 1}, {2, 2, 0, 1}, {2, 2, 1, -1}}) {
    Bytes out(4, 0x5A);
    boxScale(src.data(), 8, w, h, out.data(), dw, dh, false);
    EXPECT_EQ(out, Bytes(4, 0x5A)) << w << "x" << h << " to " << dw << "x" << dh;
  }
}

}  // namespace
