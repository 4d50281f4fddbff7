#include "platform/pixels/pixel_hash.h"

#include <cstring>

namespace {

constexpr size_t kLanes = 16;

uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

uint64_t pixelHash(std::span<const uint8_t> bytes) {
  // Fletcher's two sums in each lane: the first catches a changed value, the second where
  // in the frame it changed, so moved content is caught as well as new content.
  uint32_t a[kLanes] = {}, b[kLanes] = {};
  const size_t blocks = bytes.size() / (kLanes * 4);
  const uint8_t* p = bytes.data();
  for (size_t k = 0; k < blocks; k++, p += kLanes * 4) {
    uint32_t w[kLanes];
    std::memcpy(w, p, sizeof w);
    for (size_t i = 0; i < kLanes; i++) {
      a[i] += w[i];
      b[i] += a[i];
    }
  }
  uint64_t h = mix(bytes.size());
  for (size_t i = 0; i < kLanes; i++) h = mix(h ^ ((uint64_t{a[i]} << 32) | b[i]));
  for (const uint8_t* end = bytes.data() + bytes.size(); p < end; p++) h = mix(h ^ *p);
  return h;
}
