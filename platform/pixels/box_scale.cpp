#include "platform/pixels/box_scale.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SV_BOX_SSE2 1
#endif
// AVX2 only for the functions marked so, chosen when the processor has it: the build
// itself still runs on any x86-64.
#if defined(SV_BOX_SSE2) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define SV_BOX_AVX2 1
#define SV_AVX2 __attribute__((target("avx2")))
#endif

namespace {

bool runs(BoxScalePath path) {
  switch (path) {
    case BoxScalePath::portable: return true;
    case BoxScalePath::sse2:
#ifdef SV_BOX_SSE2
      return true;
#else
      return false;
#endif
    case BoxScalePath::avx2: {
#ifdef SV_BOX_AVX2
      // Asked first from a static constructor, perhaps before libgcc's own has run.
      static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
      return has;
#else
      return false;
#endif
    }
  }
  return false;
}

BoxScalePath best() {
  static const BoxScalePath path = runs(BoxScalePath::avx2)   ? BoxScalePath::avx2
                                   : runs(BoxScalePath::sse2) ? BoxScalePath::sse2
                                                              : BoxScalePath::portable;
  return path;
}

// Source cells [first, first + count) a destination index covers along one side: the
// source indices whose floor-scaled position falls on it, at least the one at or before it.
// Along one side the counts differ by at most one (the floor and the ceiling of the ratio).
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

struct CountRange {
  int32_t lo, hi;
};

CountRange countRange(const std::vector<Span>& s) {
  CountRange r{s[0].count, s[0].count};
  for (const Span& x : s) {
    r.lo = std::min(r.lo, x.count);
    r.hi = std::max(r.hi, x.count);
  }
  return r;
}

// The one-to-one case: a copy that only reorders bytes, four at a time so it vectorises.
void copyRow(const uint8_t* s, uint8_t* o, int32_t w, bool swapRB) {
  for (int32_t x = 0; x < w; ++x) {
    uint32_t p;
    std::memcpy(&p, s + 4 * x, 4);
    // Little-endian byte 0 is the low byte.
    if (swapRB) p = (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    p |= 0xFF000000u;
    std::memcpy(o + 4 * x, &p, 4);
  }
}

#ifdef SV_BOX_AVX2
SV_AVX2 void copyRowAvx2(const uint8_t* s, uint8_t* o, int32_t w, bool swapRB) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                        2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + static_cast<size_t>(x) * 4));
    if (swapRB) v = _mm256_shuffle_epi8(v, swap);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + static_cast<size_t>(x) * 4), _mm256_or_si256(v, alpha));
  }
  copyRow(s + static_cast<size_t>(x) * 4, o + static_cast<size_t>(x) * 4, w - x, swapRB);
}
#endif

// ---- Boxes of up to kMaxSmallBox pixels: the screen's usual case -----------------------
//
// A box's channel sum S ≤ 255 · n fits 16 bits, and the rounded mean (S + n/2) / n is
// (((S + n/2) << t) · m) >> 23 with t the largest shift that keeps the left factor in 16 bits
// and m the rounded-up 2^(23 - t) / n. Checked against a plain divide for every sum of every n
// up to 185; above that some n have no such m, so the limit keeps a margin.
constexpr int32_t kMaxSmallBox = 128;

struct SmallDivider {
  uint16_t bias, mul, m;
};

SmallDivider smallDivider(int32_t n) {
  const uint32_t top = 255u * static_cast<uint32_t>(n) + static_cast<uint32_t>(n) / 2;
  int t = 0;
  while ((top << (t + 1)) < 65536u) ++t;
  const uint32_t m = ((uint32_t{1} << (23 - t)) + static_cast<uint32_t>(n) - 1) / static_cast<uint32_t>(n);
  return {static_cast<uint16_t>(n / 2), static_cast<uint16_t>(1u << t), static_cast<uint16_t>(m)};
}

// The columns of a frame row: where each pixel's box starts, where the one extra column
// the wider boxes have is (for the narrower ones, the zero column just past the row, so
// every pixel adds the same number of columns), and the divider's three factors for each of
// the two box heights a frame's rows have, repeated in four lanes so a pair of pixels loads
// them at once. The table runs on to a multiple of eight pixels so vector code never needs
// a short step; the padding pixels read column 0 and are not stored.
struct SmallColumns {
  int32_t padded = 0;
  int32_t lo = 1;  // the narrower boxes' width
  bool hasExtra = false;
  std::vector<int32_t> first, extraAt, count;
  // All ones in a pixel's four lanes where its box has the extra column: boxes of one or two
  // columns load both at once and mask the second.
  std::vector<uint16_t> extraMask;

  SmallColumns(const std::vector<Span>& xs, CountRange r, int32_t w) : lo(r.lo), hasExtra(r.hi > r.lo) {
    const auto dw = static_cast<int32_t>(xs.size());
    padded = (dw + 7) / 8 * 8;
    first.assign(static_cast<size_t>(padded), 0);
    extraAt.assign(static_cast<size_t>(padded), w);
    count.assign(static_cast<size_t>(padded), r.lo);
    for (int32_t d = 0; d < dw; ++d) {
      const Span& s = xs[static_cast<size_t>(d)];
      first[static_cast<size_t>(d)] = s.first;
      count[static_cast<size_t>(d)] = s.count;
      if (s.count > r.lo) extraAt[static_cast<size_t>(d)] = s.first + r.lo;
    }
    extraMask.assign(static_cast<size_t>(padded) * 4, 0);
    for (size_t d = 0; d < static_cast<size_t>(padded); ++d)
      if (count[d] > lo) std::fill_n(extraMask.begin() + static_cast<std::ptrdiff_t>(4 * d), 4, uint16_t{0xFFFF});
  }
};

struct SmallFactors {
  int32_t boxHeight = 0;
  std::vector<uint16_t> bias, mul, m;  // four lanes a pixel

  void build(const SmallColumns& c, int32_t ny) {
    boxHeight = ny;
    const size_t lanes = static_cast<size_t>(c.padded) * 4;
    bias.resize(lanes);
    mul.resize(lanes);
    m.resize(lanes);
    const SmallDivider lo = smallDivider(c.lo * ny), hi = smallDivider((c.lo + 1) * ny);
    for (size_t d = 0; d < static_cast<size_t>(c.padded); ++d) {
      const SmallDivider& k = c.count[d] > c.lo ? hi : lo;
      for (size_t l = 0; l < 4; ++l) {
        bias[4 * d + l] = k.bias;
        mul[4 * d + l] = k.mul;
        m[4 * d + l] = k.m;
      }
    }
  }
};

void smallRowPortable(const uint16_t* cols, const SmallColumns& c, const SmallFactors& f, uint8_t* o, int32_t dw,
                      bool swapRB) {
  for (int32_t dx = 0; dx < dw; ++dx) {
    const auto d = static_cast<size_t>(dx);
    const uint16_t* p = cols + static_cast<size_t>(c.first[d]) * 4;
    const int32_t n = c.count[d];
    uint32_t s[3] = {};
    for (int32_t k = 0; k < n; ++k)
      for (int l = 0; l < 3; ++l) s[l] += p[4 * k + l];
    uint8_t q[3];
    for (int l = 0; l < 3; ++l)
      q[l] = static_cast<uint8_t>(((s[l] + f.bias[4 * d]) * f.mul[4 * d] * uint32_t{f.m[4 * d]}) >> 23);
    o[4 * dx + 0] = swapRB ? q[2] : q[0];
    o[4 * dx + 1] = q[1];
    o[4 * dx + 2] = swapRB ? q[0] : q[2];
    o[4 * dx + 3] = 255;
  }
}

#ifdef SV_BOX_SSE2
// Lo (the narrower boxes' width), Extra and Swap fixed at compile time keep the inner loop
// free of branches; Lo 0 reads it from the table, for boxes wider than the usual ones.
template <int32_t Lo, bool Extra, bool Swap>
void smallRowSse2(const uint16_t* cols, const SmallColumns& c, const SmallFactors& f, uint8_t* o, int32_t dw) {
  auto load8 = [](const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); };
  auto load16 = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
  const int32_t lo = Lo > 0 ? Lo : c.lo;
  const int32_t* first = c.first.data();
  const int32_t* extraAt = c.extraAt.data();
  auto pixel = [&](int32_t dx) {
    const uint16_t* p = cols + static_cast<size_t>(first[dx]) * 4;
    __m128i s = load8(p);
    for (int32_t k = 1; k < lo; ++k) s = _mm_add_epi16(s, load8(p + 4 * k));
    if constexpr (Extra) s = _mm_add_epi16(s, load8(cols + static_cast<size_t>(extraAt[dx]) * 4));
    return s;
  };
  auto pair = [&](int32_t dx) {
    const size_t at = static_cast<size_t>(dx) * 4;
    __m128i s = _mm_unpacklo_epi64(pixel(dx), pixel(dx + 1));
    s = _mm_add_epi16(s, load16(&f.bias[at]));
    s = _mm_mullo_epi16(s, load16(&f.mul[at]));
    s = _mm_srli_epi16(_mm_mulhi_epu16(s, load16(&f.m[at])), 7);
    if constexpr (Swap)
      s = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    return s;
  };
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int32_t dx = 0;
  for (; dx + 4 <= dw; dx += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + static_cast<size_t>(dx) * 4),
                     _mm_or_si128(_mm_packus_epi16(pair(dx), pair(dx + 2)), alpha));
  if (dx < dw) {
    alignas(16) uint8_t tail[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(tail), _mm_or_si128(_mm_packus_epi16(pair(dx), pair(dx + 2)), alpha));
    std::memcpy(o + static_cast<size_t>(dx) * 4, tail, static_cast<size_t>(dw - dx) * 4);
  }
}

using SmallRow = void (*)(const uint16_t*, const SmallColumns&, const SmallFactors&, uint8_t*, int32_t);

template <int32_t Lo>
SmallRow smallRowFor(bool extra, bool swapRB) {
  if (extra) return swapRB ? smallRowSse2<Lo, true, true> : smallRowSse2<Lo, true, false>;
  return swapRB ? smallRowSse2<Lo, false, true> : smallRowSse2<Lo, false, false>;
}

SmallRow smallRowSse2For(const SmallColumns& c, bool swapRB) {
  switch (c.lo) {
    case 1: return smallRowFor<1>(c.hasExtra, swapRB);
    case 2: return smallRowFor<2>(c.hasExtra, swapRB);
    case 3: return smallRowFor<3>(c.hasExtra, swapRB);
    default: return smallRowFor<0>(c.hasExtra, swapRB);
  }
}
#endif

#ifdef SV_BOX_AVX2
SV_AVX2 inline void store4Avx2(uint16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The same arithmetic as the SSE2 row, four pixels to a register and eight to a store.
// Helpers rather than lambdas: a lambda does not take its function's target.
template <int32_t Lo, bool Extra>
SV_AVX2 inline __m128i boxSumAvx2(const uint16_t* cols, const SmallColumns& c, int32_t dx) {
  const int32_t lo = Lo > 0 ? Lo : c.lo;
  const uint16_t* p = cols + static_cast<size_t>(c.first[static_cast<size_t>(dx)]) * 4;
  __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  for (int32_t k = 1; k < lo; ++k) s = _mm_add_epi16(s, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * k)));
  if constexpr (Extra)
    s = _mm_add_epi16(s, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                             cols + static_cast<size_t>(c.extraAt[static_cast<size_t>(dx)]) * 4)));
  return s;
}

// Two neighbouring columns from a pixel's first, for boxes one column wide or two.
SV_AVX2 inline __m128i pairAvx2(const uint16_t* cols, const SmallColumns& c, int32_t dx) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols + static_cast<size_t>(c.first[static_cast<size_t>(dx)]) * 4));
}

template <int32_t Lo, bool Extra, bool Swap>
SV_AVX2 inline __m256i quadAvx2(const uint16_t* cols, const SmallColumns& c, const SmallFactors& f, int32_t dx) {
  const size_t at = static_cast<size_t>(dx) * 4;
  __m256i s;
  if constexpr (Lo == 1 && Extra) {
    // Pixels 0 and 2 in one register, 1 and 3 in the other: the unpacks leave them in order.
    const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(pairAvx2(cols, c, dx)), pairAvx2(cols, c, dx + 2), 1);
    const __m256i b =
        _mm256_inserti128_si256(_mm256_castsi128_si256(pairAvx2(cols, c, dx + 1)), pairAvx2(cols, c, dx + 3), 1);
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&c.extraMask[at]));
    s = _mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_and_si256(_mm256_unpackhi_epi64(a, b), mask));
  } else {
    const __m128i a = _mm_unpacklo_epi64(boxSumAvx2<Lo, Extra>(cols, c, dx), boxSumAvx2<Lo, Extra>(cols, c, dx + 1));
    const __m128i b =
        _mm_unpacklo_epi64(boxSumAvx2<Lo, Extra>(cols, c, dx + 2), boxSumAvx2<Lo, Extra>(cols, c, dx + 3));
    s = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
  }
  s = _mm256_add_epi16(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&f.bias[at])));
  s = _mm256_mullo_epi16(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&f.mul[at])));
  s = _mm256_srli_epi16(_mm256_mulhi_epu16(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&f.m[at]))), 7);
  if constexpr (Swap)
    s = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
  return s;
}

// Eight pixels as bytes in order: the pack interleaves the two halves, the permute undoes it.
template <int32_t Lo, bool Extra, bool Swap>
SV_AVX2 inline __m256i octAvx2(const uint16_t* cols, const SmallColumns& c, const SmallFactors& f, int32_t dx) {
  const __m256i v = _mm256_packus_epi16(quadAvx2<Lo, Extra, Swap>(cols, c, f, dx),
                                        quadAvx2<Lo, Extra, Swap>(cols, c, f, dx + 4));
  return _mm256_or_si256(_mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0)),
                         _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
}

template <int32_t Lo, bool Extra, bool Swap>
SV_AVX2 void smallRowAvx2(const uint16_t* cols, const SmallColumns& c, const SmallFactors& f, uint8_t* o,
                          int32_t dw) {
  int32_t dx = 0;
  for (; dx + 8 <= dw; dx += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + static_cast<size_t>(dx) * 4),
                        octAvx2<Lo, Extra, Swap>(cols, c, f, dx));
  if (dx < dw) {
    alignas(32) uint8_t tail[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(tail), octAvx2<Lo, Extra, Swap>(cols, c, f, dx));
    std::memcpy(o + static_cast<size_t>(dx) * 4, tail, static_cast<size_t>(dw - dx) * 4);
  }
}

template <int32_t Lo>
SmallRow smallRowAvx2For(bool extra, bool swapRB) {
  if (extra) return swapRB ? smallRowAvx2<Lo, true, true> : smallRowAvx2<Lo, true, false>;
  return swapRB ? smallRowAvx2<Lo, false, true> : smallRowAvx2<Lo, false, false>;
}

SmallRow smallRowAvx2For(const SmallColumns& c, bool swapRB) {
  switch (c.lo) {
    case 1: return smallRowAvx2For<1>(c.hasExtra, swapRB);
    case 2: return smallRowAvx2For<2>(c.hasExtra, swapRB);
    case 3: return smallRowAvx2For<3>(c.hasExtra, swapRB);
    default: return smallRowAvx2For<0>(c.hasExtra, swapRB);
  }
}

SV_AVX2 inline __m256i widenAvx2(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// A box's rows summed into 16-bit columns, all its rows at once for each stretch of 16 bytes;
// boxes one and two rows high, nearly every row of a frame, without the loop over rows.
SV_AVX2 void sumRowsAvx2(const uint8_t* r0, int32_t stride, int32_t rows, uint16_t* col, size_t bytes) {
  size_t i = 0;
  if (rows == 1) {
    for (; i + 16 <= bytes; i += 16) store4Avx2(col + i, widenAvx2(r0 + i));
  } else if (rows == 2) {
    const uint8_t* r1 = r0 + stride;
    for (; i + 16 <= bytes; i += 16) store4Avx2(col + i, _mm256_add_epi16(widenAvx2(r0 + i), widenAvx2(r1 + i)));
  }
  for (; i + 16 <= bytes; i += 16) {
    const uint8_t* p = r0 + i;
    __m256i s = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    for (int32_t k = 1; k < rows; ++k)
      s = _mm256_add_epi16(s, _mm256_cvtepu8_epi16(_mm_loadu_si128(
                                  reinterpret_cast<const __m128i*>(p + static_cast<std::ptrdiff_t>(k) * stride))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(col + i), s);
  }
  for (; i < bytes; ++i) {
    auto s = static_cast<uint16_t>(r0[i]);
    for (int32_t k = 1; k < rows; ++k) s = static_cast<uint16_t>(s + r0[static_cast<std::ptrdiff_t>(i) + static_cast<std::ptrdiff_t>(k) * stride]);
    col[i] = s;
  }
}
#endif

#ifdef SV_BOX_AVX2
// ---- Shrinking by at most two along each side ------------------------------------------
//
// Then the boxes tile a row one or two pixels wide, so a frame row is the source row with
// each two-wide box's pair averaged in place and its second pixel left out: four source
// pixels at a time, the averages blended in where a box is two wide, then one shuffle packs
// the boxes' first pixels to the left (swapping red and blue on the way). A box of two pixels,
// side by side or one above the other, is their byte average, which rounds half up as the
// mean does; only the two-by-two boxes need 16-bit sums.
struct PackedChunks {
  int32_t chunks = 0;  // four source pixels each, covering the row
  int32_t fast = 0;    // the leading chunks whose reads and 16-byte stores stay inside their rows
  std::vector<uint8_t> pairMask, shuffle;  // 16 bytes a chunk
  std::vector<int32_t> outAt;              // the frame pixel a chunk's first box makes

  PackedChunks(const std::vector<Span>& xs, int32_t w, bool swapRB) : chunks((w + 3) / 4) {
    const auto dw = static_cast<int32_t>(xs.size());
    pairMask.assign(static_cast<size_t>(chunks) * 16, 0);
    shuffle.assign(static_cast<size_t>(chunks) * 16, 0x80);
    outAt.assign(static_cast<size_t>(chunks), dw);
    int32_t d = 0;
    for (int32_t c = 0; c < chunks; ++c) {
      outAt[static_cast<size_t>(c)] = d;
      uint8_t* mask = &pairMask[static_cast<size_t>(c) * 16];
      uint8_t* shuf = &shuffle[static_cast<size_t>(c) * 16];
      for (int32_t j = 0; d < dw && xs[static_cast<size_t>(d)].first < 4 * c + 4; ++d, ++j) {
        const int32_t at = xs[static_cast<size_t>(d)].first - 4 * c;
        if (xs[static_cast<size_t>(d)].count == 2) std::fill_n(mask + 4 * at, 4, uint8_t{0xFF});
        for (int32_t b = 0; b < 3; ++b)
          shuf[4 * j + b] = static_cast<uint8_t>(4 * at + (swapRB ? 2 - b : b));
      }
    }
    // A chunk reads one pixel past its four (the second of a pair) and stores four frame pixels.
    while (fast < chunks && 4 * fast + 5 <= w && outAt[static_cast<size_t>(fast)] + 4 <= dw) ++fast;
  }
};

SV_AVX2 inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
SV_AVX2 inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// One chunk's four frame pixels (and padding), s at its first source pixel, from one row or two.
SV_AVX2 inline __m128i packedChunk1(const uint8_t* s, const PackedChunks& p, int32_t c) {
  const size_t at = static_cast<size_t>(c) * 16;
  const __m128i v = load16(s);
  const __m128i sel = _mm_blendv_epi8(v, _mm_avg_epu8(v, load16(s + 4)), load16(&p.pairMask[at]));
  return _mm_shuffle_epi8(sel, load16(&p.shuffle[at]));
}

// Two chunks at once: the shuffle stays within each half, so each half packs its own chunk.
SV_AVX2 inline __m256i packedChunkPair1(const uint8_t* s, const PackedChunks& p, int32_t c) {
  const size_t at = static_cast<size_t>(c) * 16;
  const __m256i v = load32(s);
  const __m256i sel = _mm256_blendv_epi8(v, _mm256_avg_epu8(v, load32(s + 4)), load32(&p.pairMask[at]));
  return _mm256_shuffle_epi8(sel, load32(&p.shuffle[at]));
}

SV_AVX2 inline __m256i packedChunkPair2(const uint8_t* s0, const uint8_t* s1, const PackedChunks& p, int32_t c) {
  const size_t at = static_cast<size_t>(c) * 16;
  const __m256i v0 = load32(s0), n0 = load32(s0 + 4), v1 = load32(s1), n1 = load32(s1 + 4);
  const __m256i z = _mm256_setzero_si256(), two = _mm256_set1_epi16(2);
  // Widened by unpacking, which the pack after undoes byte for byte.
  const __m256i lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(v0, z), _mm256_unpacklo_epi8(n0, z)),
                                      _mm256_add_epi16(_mm256_unpacklo_epi8(v1, z), _mm256_unpacklo_epi8(n1, z)));
  const __m256i hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(v0, z), _mm256_unpackhi_epi8(n0, z)),
                                      _mm256_add_epi16(_mm256_unpackhi_epi8(v1, z), _mm256_unpackhi_epi8(n1, z)));
  const __m256i four = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(lo, two), 2),
                                           _mm256_srli_epi16(_mm256_add_epi16(hi, two), 2));
  const __m256i sel = _mm256_blendv_epi8(_mm256_avg_epu8(v0, v1), four, load32(&p.pairMask[at]));
  return _mm256_shuffle_epi8(sel, load32(&p.shuffle[at]));
}

SV_AVX2 inline __m128i packedChunk2(const uint8_t* s0, const uint8_t* s1, const PackedChunks& p, int32_t c) {
  const size_t at = static_cast<size_t>(c) * 16;
  const __m128i v0 = load16(s0), v1 = load16(s1);
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(v0), _mm256_cvtepu8_epi16(load16(s0 + 4))),
                                       _mm256_add_epi16(_mm256_cvtepu8_epi16(v1), _mm256_cvtepu8_epi16(load16(s1 + 4))));
  const __m256i q = _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
  const __m128i four = _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  const __m128i sel = _mm_blendv_epi8(_mm_avg_epu8(v0, v1), four, load16(&p.pairMask[at]));
  return _mm_shuffle_epi8(sel, load16(&p.shuffle[at]));
}

// The last chunks run on a copy of the row's end, padded so they neither read nor write past it.
struct PackedTail {
  std::vector<uint8_t> s0, s1, out;
  explicit PackedTail(const PackedChunks& p) {
    const size_t bytes = static_cast<size_t>(p.chunks - p.fast) * 16 + 16;
    s0.assign(bytes, 0);
    s1.assign(bytes, 0);
    out.assign(bytes, 0);
  }
};

// r1 null for a box one row high.
SV_AVX2 void packedRow(const uint8_t* r0, const uint8_t* r1, const PackedChunks& p, PackedTail& t, int32_t w,
                       uint8_t* o, int32_t dw) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  auto store = [](uint8_t* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); };
  const __m256i alpha2 = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int32_t c = 0;
  for (; c + 2 <= p.fast; c += 2) {
    const size_t at = static_cast<size_t>(c) * 16;
    const __m256i v =
        _mm256_or_si256(r1 ? packedChunkPair2(r0 + at, r1 + at, p, c) : packedChunkPair1(r0 + at, p, c), alpha2);
    store(o + static_cast<size_t>(p.outAt[static_cast<size_t>(c)]) * 4, _mm256_castsi256_si128(v));
    store(o + static_cast<size_t>(p.outAt[static_cast<size_t>(c) + 1]) * 4, _mm256_extracti128_si256(v, 1));
  }
  for (; c < p.fast; ++c) {
    const size_t at = static_cast<size_t>(c) * 16;
    const __m128i v = r1 ? packedChunk2(r0 + at, r1 + at, p, c) : packedChunk1(r0 + at, p, c);
    store(o + static_cast<size_t>(p.outAt[static_cast<size_t>(c)]) * 4, _mm_or_si128(v, alpha));
  }
  if (p.fast == p.chunks) return;
  const size_t from = static_cast<size_t>(p.fast) * 16, rest = static_cast<size_t>(w) * 4 - from;
  const int32_t first = p.outAt[static_cast<size_t>(p.fast)];
  std::memcpy(t.s0.data(), r0 + from, rest);
  if (r1) std::memcpy(t.s1.data(), r1 + from, rest);
  for (c = p.fast; c < p.chunks; ++c) {
    const size_t at = static_cast<size_t>(c - p.fast) * 16;
    const __m128i v = r1 ? packedChunk2(&t.s0[at], &t.s1[at], p, c) : packedChunk1(&t.s0[at], p, c);
    store(&t.out[static_cast<size_t>(p.outAt[static_cast<size_t>(c)] - first) * 4], _mm_or_si128(v, alpha));
  }
  std::memcpy(o + static_cast<size_t>(first) * 4, t.out.data(), static_cast<size_t>(dw - first) * 4);
}

void packedBoxScale(const uint8_t* src, int32_t stride, int32_t w, uint8_t* dst, int32_t dw, int32_t dh,
                    const std::vector<Span>& xs, const std::vector<Span>& ys, bool swapRB) {
  const PackedChunks p(xs, w, swapRB);
  PackedTail tail(p);
  for (int32_t dy = 0; dy < dh; ++dy) {
    const Span sy = ys[static_cast<size_t>(dy)];
    const uint8_t* r0 = src + static_cast<std::ptrdiff_t>(sy.first) * stride;
    packedRow(r0, sy.count == 2 ? r0 + stride : nullptr, p, tail, w,
              dst + static_cast<size_t>(dy) * static_cast<size_t>(dw) * 4, dw);
  }
}
#endif

void smallBoxScale(const uint8_t* src, int32_t stride, int32_t w, uint8_t* dst, int32_t dw, int32_t dh,
                   const std::vector<Span>& xs, const std::vector<Span>& ys, CountRange xr, bool swapRB,
                   BoxScalePath path) {
  const SmallColumns c(xs, xr, w);
#ifdef SV_BOX_SSE2
  const SmallRow rowSse2 = smallRowSse2For(c, swapRB);
#endif
#ifdef SV_BOX_AVX2
  const SmallRow rowAvx2 = smallRowAvx2For(c, swapRB);
#endif
  SmallFactors factors[2];
  const int32_t nyLo = countRange(ys).lo;
  // One source pixel more than the row, for the extra column a padded pixel may read.
  std::vector<uint16_t> cols(static_cast<size_t>(w + 1) * 4, 0);
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  for (int32_t dy = 0; dy < dh; ++dy) {
    const Span sy = ys[static_cast<size_t>(dy)];
    uint16_t* col = cols.data();
    const uint8_t* r0 = src + static_cast<std::ptrdiff_t>(sy.first) * stride;
    SmallFactors& f = factors[sy.count - nyLo];
    if (f.boxHeight != sy.count) f.build(c, sy.count);
    uint8_t* o = dst + static_cast<size_t>(dy) * static_cast<size_t>(dw) * 4;
#ifdef SV_BOX_AVX2
    if (path == BoxScalePath::avx2) {
      sumRowsAvx2(r0, stride, sy.count, col, rowBytes);
      rowAvx2(col, c, f, o, dw);
      continue;
    }
#endif
    if (sy.count == 1) {
      for (size_t i = 0; i < rowBytes; ++i) col[i] = r0[i];
    } else {
      // The first two rows in one pass: the common box is at most two rows high.
      const uint8_t* r1 = r0 + stride;
      for (size_t i = 0; i < rowBytes; ++i) col[i] = static_cast<uint16_t>(r0[i] + r1[i]);
    }
    for (int32_t k = 2; k < sy.count; ++k) {
      const uint8_t* row = src + static_cast<std::ptrdiff_t>(sy.first + k) * stride;
      for (size_t i = 0; i < rowBytes; ++i) col[i] = static_cast<uint16_t>(col[i] + row[i]);
    }
#ifdef SV_BOX_SSE2
    if (path != BoxScalePath::portable) {
      rowSse2(col, c, f, o, dw);
      continue;
    }
#endif
    smallRowPortable(col, c, f, o, dw, swapRB);
  }
}

// ---- Larger boxes: 32-bit column sums and a 64-bit reciprocal ---------------------------
//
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

void largeBoxScale(const uint8_t* src, int32_t stride, int32_t w, uint8_t* dst, int32_t dw, int32_t dh,
                   const std::vector<Span>& xs, const std::vector<Span>& ys, CountRange xr, bool swapRB) {
  std::vector<uint32_t> cols(static_cast<size_t>(w) * 4);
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
    for (int32_t nx = xr.lo; nx <= xr.hi; ++nx)
      dividers.emplace_back(static_cast<uint64_t>(nx) * static_cast<uint64_t>(sy.count));
    uint8_t* o = dst + static_cast<size_t>(dy) * static_cast<size_t>(dw) * 4;
    for (int32_t dx = 0; dx < dw; ++dx) {
      const Span sx = xs[static_cast<size_t>(dx)];
      const uint32_t* p = c + static_cast<size_t>(sx.first) * 4;
      uint64_t s0 = 0, s1 = 0, s2 = 0;
      for (int32_t k = 0; k < sx.count; ++k) {
        s0 += p[4 * k + 0];
        s1 += p[4 * k + 1];
        s2 += p[4 * k + 2];
      }
      const Divider& dv = dividers[static_cast<size_t>(sx.count - xr.lo)];
      const uint8_t m0 = dv.mean(s0), m2 = dv.mean(s2);
      o[4 * dx + 0] = r == 0 ? m0 : m2;
      o[4 * dx + 1] = dv.mean(s1);
      o[4 * dx + 2] = b == 2 ? m2 : m0;
      o[4 * dx + 3] = 255;
    }
  }
}

void scale(const uint8_t* src, int32_t stride, int32_t w, int32_t h, uint8_t* dst, int32_t dw, int32_t dh,
           bool swapRB, BoxScalePath path) {
  if (src == nullptr || dst == nullptr || w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return;
  if (!runs(path)) path = BoxScalePath::portable;
  if (w == dw && h == dh) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * stride;
      uint8_t* o = dst + static_cast<size_t>(y) * static_cast<size_t>(dw) * 4;
#ifdef SV_BOX_AVX2
      if (path == BoxScalePath::avx2) {
        copyRowAvx2(s, o, w, swapRB);
        continue;
      }
#endif
      copyRow(s, o, w, swapRB);
    }
    return;
  }
  const std::vector<Span> xs = spans(w, dw), ys = spans(h, dh);
  const CountRange xr = countRange(xs), yr = countRange(ys);
#ifdef SV_BOX_AVX2
  if (path == BoxScalePath::avx2 && dw < w && w <= 2 * dw && yr.hi <= 2) {
    packedBoxScale(src, stride, w, dst, dw, dh, xs, ys, swapRB);
    return;
  }
#endif
  if (int64_t{xr.hi} * yr.hi <= kMaxSmallBox)
    smallBoxScale(src, stride, w, dst, dw, dh, xs, ys, xr, swapRB, path);
  else
    largeBoxScale(src, stride, w, dst, dw, dh, xs, ys, xr, swapRB);
}

}  // namespace

void boxScale(const uint8_t* src, int32_t stride, int32_t w, int32_t h, uint8_t* dst, int32_t dw, int32_t dh,
              bool swapRB) {
  scale(src, stride, w, h, dst, dw, dh, swapRB, best());
}

void boxScalePortable(const uint8_t* src, int32_t stride, int32_t w, int32_t h, uint8_t* dst, int32_t dw, int32_t dh,
                      bool swapRB) {
  scale(src, stride, w, h, dst, dw, dh, swapRB, BoxScalePath::portable);
}

bool boxScaleRuns(BoxScalePath path) { return runs(path); }

void boxScaleBy(BoxScalePath path, const uint8_t* src, int32_t stride, int32_t w, int32_t h, uint8_t* dst, int32_t dw,
                int32_t dh, bool swapRB) {
  scale(src, stride, w, h, dst, dw, dh, swapRB, path);
}
