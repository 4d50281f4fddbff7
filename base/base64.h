#pragma once
// The program's one Base64: the standard alphabet with "=" padding (RFC 4648 section 4).
// Sealed lines of up to a mebibyte pass through here, so both directions are table driven.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Characters in the encoding of n bytes: 4 * ceil(n / 3).
constexpr size_t base64EncodedLength(size_t n) { return (n + 2) / 3 * 4; }

std::string base64Encode(const uint8_t* p, size_t n);
std::string base64Encode(std::span<const uint8_t> bytes);
std::string base64Encode(std::string_view text);

// Strict: the length is a multiple of four, every character is in the alphabet, "=" appears
// only as one or two final padding characters, and the bits the padding leaves unused are
// zero. Nothing is skipped — not even "\r" or "\n" — so each byte string has exactly one
// accepted encoding, and a line that carries anything else is refused rather than repaired.
Result<std::vector<uint8_t>> base64Decode(std::string_view text);
