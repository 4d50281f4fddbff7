/*
 * Tests how LineReader cuts a byte stream into lines. The reader pulls its bytes through a
 * callback, which here copies from a string in memory. A table runs each stream at several read
 * sizes, since the result must not depend on how the bytes arrive, and two more tests cover buffer
 * growth and a failing read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire/framing.h"

namespace {

// last is the status that stopped the reading, so it is End or TooLong but not Line.
struct Result {
  std::vector<std::string> lines;
  LineReader::Status last;
};

// Feeds the stream in reads of at most chunk bytes.
Result readAll(const std::string& stream, size_t chunk) {
  size_t pos = 0;
  LineReader r([&](char* buf, size_t n) -> long {
    // When the stream is used up this is 0, which the reader takes as the end.
    size_t k = std::min({n, chunk, stream.size() - pos});
    std::memcpy(buf, stream.data() + pos, k);
    pos += k;
    return static_cast<long>(k);
  });
  Result out;
  // The loop copies each line into out before the next call sets this view again.
  std::string_view line;
  while ((out.last = r.next(line)) == LineReader::Status::Line) out.lines.emplace_back(line);
  return out;
}

struct Case {
  const char* name;
  std::string stream;
  std::vector<std::string> lines;
  LineReader::Status end;
};

// The limit includes the line feed: kMax - 1 characters plus the line feed pass, one more is
// TooLong.
const size_t kMax = LineReader::kMaxLine;

const Case kCases[] = {
    {"plain lines", "a\nb\n", {"a", "b"}, LineReader::Status::End},
    {"crlf drops the cr", "a\r\nb\r\n", {"a", "b"}, LineReader::Status::End},
    {"lone cr inside kept", "a\rb\n", {"a\rb"}, LineReader::Status::End},
    {"last line without lf", "a\nlast", {"a", "last"}, LineReader::Status::End},
    {"empty lines count", "\n\nx\n", {"", "", "x"}, LineReader::Status::End},
    {"nothing", "", {}, LineReader::Status::End},
    {"limit with lf accepted", std::string(kMax - 1, 'x') + "\n", {std::string(kMax - 1, 'x')},
     LineReader::Status::End},
    {"limit plus one closes", std::string(kMax, 'x') + "\n", {}, LineReader::Status::TooLong},
    {"lines before an over-long one are kept", "ok\n" + std::string(kMax + 10, 'x'), {"ok"},
     LineReader::Status::TooLong},
};

TEST(LineReader, table) {
  for (const Case& c : kCases) {
    for (size_t chunk : {size_t(1) << 20, size_t(4096), size_t(7)}) {
      // Over 100000 bytes would take more than 14000 reads of 7 bytes, so long streams skip this
      // size.
      if (chunk == 7 && c.stream.size() > 100000) continue;
      Result r = readAll(c.stream, chunk);
      EXPECT_EQ(r.lines, c.lines) << c.name << " chunk " << chunk;
      EXPECT_EQ(r.last, c.end) << c.name << " chunk " << chunk;
    }
  }
}

TEST(LineReader, longLine_growsBufferOnlyToTheLimit) {
  size_t pos = 0;
  std::string stream = std::string(300000, 'y') + "\nz\n";
  LineReader r([&](char* buf, size_t n) -> long {
    size_t k = std::min(n, stream.size() - pos);
    std::memcpy(buf, stream.data() + pos, k);
    pos += k;
    return static_cast<long>(k);
  });
  EXPECT_EQ(r.bufferSize(), LineReader::kInitialBuffer);
  std::string_view line;
  ASSERT_EQ(r.next(line), LineReader::Status::Line);
  EXPECT_EQ(line.size(), 300000u);
  EXPECT_LE(r.bufferSize(), LineReader::kMaxLine);
  // Bytes that were read along with the long line must still be there for the next one.
  ASSERT_EQ(r.next(line), LineReader::Status::Line);
  EXPECT_EQ(line, "z");
}

// A negative result from the callback gives End, the same as a normal close.
TEST(LineReader, readError_endsLikeAClose) {
  LineReader r([](char*, size_t) -> long { return -1; });
  std::string_view line;
  EXPECT_EQ(r.next(line), LineReader::Status::End);
}

}  // namespace
