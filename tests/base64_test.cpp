/*
 * Tests the Base64 encoder and the strict decoder against each other and against known texts. The
 * known answers run in both directions, a round trip covers lengths 0 to 300, and a table of
 * malformed texts fixes which error is reported for which fault. A final test places single bad
 * characters in a text of more than a million characters.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// RFC 4648 section 10, plus the two characters that differ from the URL-safe alphabet.
struct KnownAnswer {
  // A view with its own length, since a plain C string would end at the first zero byte. The last
  // row below gives its length of 3 for that reason.
  std::string_view plain;
  std::string_view encoded;
};
// The bytes fb ff split into the six-bit values 62, 63 and 60, which are "+", "/" and "8", plus
// one "=" to fill the group.
const KnownAnswer kKnownAnswers[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff", "+/8="},
    {"\xff\xff\xff", "////"},
    {std::string_view("\0\0\0", 3), "AAAA"},
};

TEST(Base64Test, base64Encode_rfc4648Vectors_matchPublishedText) {
  for (const auto& c : kKnownAnswers) {
    EXPECT_EQ(base64Encode(c.plain), c.encoded) << c.encoded;
    // The encoder accepts text and byte vectors, and both must give the same result.
    EXPECT_EQ(base64Encode(bytesOf(c.plain)), c.encoded) << c.encoded;
  }
}

TEST(Base64Test, base64Decode_rfc4648Vectors_giveOriginalBytes) {
  for (const auto& c : kKnownAnswers) {
    auto r = base64Decode(c.encoded);
    ASSERT_TRUE(r.has_value()) << c.encoded << ": " << r.error().text;
    EXPECT_EQ(*r, bytesOf(c.plain)) << c.encoded;
  }
}

TEST(Base64Test, base64Encode_everyLengthAndByte_roundTrips) {
  // Lengths around the three-byte group boundaries and every byte value in every position.
  for (size_t n = 0; n <= 300; ++n) {
    std::vector<uint8_t> b(n);
    // The step 7 is odd, so 256 successive positions take 256 different values, and adding n
    // shifts them for each length.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + n);
    std::string text = base64Encode(b);
    EXPECT_EQ(text.size(), base64EncodedLength(n));
    auto back = base64Decode(text);
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(*back, b) << n;
  }
}

struct Refusal {
  const char* name;
  std::string text;
  const char* error;
};

// The length is checked before the characters: "Zm9v" with a line feed has 5 characters and fails
// on length, while "Zg" with CR LF has 4 and fails on a character. Leftover bits must be zero: "h"
// is 33, binary 100001, and its low four bits are not part of the byte in "Zh==".
const Refusal kRefusals[] = {
    {"missing padding", "Zg", "base64: bad length"},
    {"short padding", "Zg=", "base64: bad length"},
    {"one char", "Z", "base64: bad length"},
    {"trailing line feed", "Zm9v\n", "base64: bad length"},
    {"crlf inside", "Zm9v\r\nYg", "base64: bad character"},
    {"crlf as last two", "Zg\r\n", "base64: bad character"},
    {"line feed in first group", "Zm9\nZm9v", "base64: bad character"},
    {"space", "Zm 9", "base64: bad character"},
    {"url-safe minus", "Zm9-", "base64: bad character"},
    {"url-safe underscore", "Zm9_", "base64: bad character"},
    {"nul byte", std::string("Zm9\0", 4), "base64: bad character"},
    {"non-ascii byte", "Zm9\xc3", "base64: bad character"},
    {"only padding", "====", "base64: bad character"},
    {"three padding", "Z===", "base64: bad character"},
    {"padding then data", "Zg==Zm9v", "base64: bad character"},
    {"padding inside group", "Zm=v", "base64: bad character"},
    {"non-zero bits under ==", "Zh==", "base64: bad padding"},
    {"non-zero bits under =", "Zm9=", "base64: bad padding"},
};

TEST(Base64Test, base64Decode_malformedText_isRefused) {
  for (const auto& c : kRefusals) {
    auto r = base64Decode(c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
  }
}

TEST(Base64Test, base64Decode_badCharacterDeepInLongText_isRefused) {
  // The fast loop collects errors across groups; one bad byte far from either end counts.
  std::vector<uint8_t> b(1 << 20);
  // Mixing in the higher bits keeps neighbouring blocks of 256 bytes from being equal, so a
  // misplaced block would be noticed.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i ^ (i >> 8));
  std::string text = base64Encode(b);
  auto ok = base64Decode(text);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, b);
  // The first character, one near the middle, and the last one before the final group of four,
  // which holds the padding here.
  for (size_t pos : {size_t(0), text.size() / 2 + 1, text.size() - 5}) {
    std::string bad = text;
    bad[pos] = '*';
    EXPECT_FALSE(base64Decode(bad).has_value()) << pos;
  }
}

}  // namespace
