#include "base/base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: half the table look-ups of the textbook loop.
struct PairTable {
  std::array<uint16_t, 4096> v{};
  constexpr PairTable() {
    for (int i = 0; i < 4096; ++i) {
      // First character in the high byte; written out byte by byte, so endianness is moot.
      v[i] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[i >> 6]) << 8 |
                                   static_cast<uint8_t>(kAlphabet[i & 63]));
    }
  }
};
constexpr PairTable kPairs;

// Decoding tables: each holds a character's six bits already shifted into place for its
// position in a group of four, or kBad for a character outside the alphabet (including "=",
// which the last group handles by hand). OR-ing four entries gives the 24 bits of the group
// and collects any kBad on the way, so the loop has no branch per character.
constexpr uint32_t kBad = 0x01000000;

struct DecodeTables {
  std::array<uint32_t, 256> d[4]{};
  constexpr DecodeTables() {
    for (int t = 0; t < 4; ++t) {
      for (int c = 0; c < 256; ++c) d[t][c] = kBad;
      for (uint32_t i = 0; i < 64; ++i) {
        d[t][static_cast<uint8_t>(kAlphabet[i])] = i << (6 * (3 - t));
      }
    }
  }
};
constexpr DecodeTables kDec;

const Error kBadLength("base64: bad length");
const Error kBadCharacter("base64: bad character");
const Error kBadPadding("base64: bad padding");

}  // namespace

std::string base64Encode(const uint8_t* p, size_t n) {
  std::string out(base64EncodedLength(n), '\0');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t x = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
    uint16_t a = kPairs.v[x >> 12], b = kPairs.v[x & 0xfff];
    o[0] = static_cast<char>(a >> 8);
    o[1] = static_cast<char>(a & 0xff);
    o[2] = static_cast<char>(b >> 8);
    o[3] = static_cast<char>(b & 0xff);
    o += 4;
  }
  if (n - i == 1) {
    uint32_t x = uint32_t(p[i]) << 16;
    o[0] = kAlphabet[x >> 18];
    o[1] = kAlphabet[(x >> 12) & 63];
    o[2] = '=';
    o[3] = '=';
  } else if (n - i == 2) {
    uint32_t x = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
    o[0] = kAlphabet[x >> 18];
    o[1] = kAlphabet[(x >> 12) & 63];
    o[2] = kAlphabet[(x >> 6) & 63];
    o[3] = '=';
  }
  return out;
}

std::string base64Encode(std::span<const uint8_t> bytes) {
  return base64Encode(bytes.data(), bytes.size());
}

std::string base64Encode(std::string_view text) {
  return base64Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Result<std::vector<uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return kBadLength;
  if (text.empty()) return std::vector<uint8_t>();
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t groups = text.size() / 4;

  // The last group may carry padding; everything before it is four alphabet characters.
  const uint8_t* last = s + 4 * (groups - 1);
  size_t tail = 3;
  if (last[3] == '=') tail = last[2] == '=' ? 1 : 2;

  std::vector<uint8_t> out(3 * (groups - 1) + tail);
  uint8_t* o = out.data();
  uint32_t bad = 0;
  for (size_t g = 0; g + 1 < groups; ++g, s += 4, o += 3) {
    uint32_t x = kDec.d[0][s[0]] | kDec.d[1][s[1]] | kDec.d[2][s[2]] | kDec.d[3][s[3]];
    bad |= x;
    o[0] = static_cast<uint8_t>(x >> 16);
    o[1] = static_cast<uint8_t>(x >> 8);
    o[2] = static_cast<uint8_t>(x);
  }
  if (bad & kBad) return kBadCharacter;

  uint32_t x = kDec.d[0][last[0]] | kDec.d[1][last[1]];
  if (tail >= 2) x |= kDec.d[2][last[2]];
  if (tail == 3) x |= kDec.d[3][last[3]];
  if (x & kBad) return kBadCharacter;
  // Bits that fall beyond the last whole byte must be zero (RFC 4648 section 3.5), else two
  // texts would decode to the same bytes.
  if ((tail == 1 && (x & 0xffff) != 0) || (tail == 2 && (x & 0xff) != 0)) return kBadPadding;
  o[0] = static_cast<uint8_t>(x >> 16);
  if (tail >= 2) o[1] = static_cast<uint8_t>(x >> 8);
  if (tail == 3) o[2] = static_cast<uint8_t>(x);
  return out;
}
