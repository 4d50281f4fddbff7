/*
 * Wipes memory and converts bytes to and from hexadecimal text.
 */
#include "secure/bytes.h"

#include <cstring>

void secureWipe(void* p, size_t n) {
  if (p == nullptr || n == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  std::memset(p, 0, n);
  // Tells the compiler the zeroed memory is still read, so the memset stays.
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  // Volatile writes count as observable behaviour, so the compiler has to keep each one.
  volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
  while (n--) *q++ = 0;
#endif
}

std::string hexEncode(ByteView b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(b.size() * 2, '\0');
  for (size_t i = 0; i < b.size(); ++i) {
    // High half first: 0x4f becomes "4f".
    out[2 * i] = digits[b[i] >> 4];
    out[2 * i + 1] = digits[b[i] & 0x0f];
  }
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty text decodes to empty bytes. One bad character fails the whole call, so no partial result
// is returned.
Result<Bytes> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Error("hex: odd length");
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hexDigitValue(text[2 * i]);
    int lo = hexDigitValue(text[2 * i + 1]);
    // Checked before combining, since -1 would otherwise be shifted into the byte. For "4F" the
    // halves are 4 and 15, giving 0x4f.
    if (hi < 0 || lo < 0) return Error("hex: invalid character");
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}
