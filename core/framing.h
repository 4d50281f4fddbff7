#pragma once
// Splits the phone's byte stream into lines at line feeds. A carriage return before the
// line feed is dropped; a last line without a line feed still counts. A line may hold
// at most 1 MiB including its line feed; the buffer starts small and grows to that.
#include <functional>
#include <string_view>
#include <vector>

class LineReader {
 public:
  static constexpr size_t kInitialBuffer = 65536;
  static constexpr size_t kMaxLine = 1048576;

  // Reads up to n bytes: returns how many, 0 at end of stream, negative on error.
  using ReadFn = std::function<long(char* buf, size_t n)>;

  enum class Status { Line, End, TooLong };

  explicit LineReader(ReadFn read);

  // The next line, without its line feed; valid until the next call.
  Status next(std::string_view& line);

  size_t bufferSize() const { return buf_.size(); }

 private:
  ReadFn read_;
  std::vector<char> buf_;
  size_t start_ = 0;    // first byte of the current line
  size_t end_ = 0;      // end of the bytes read so far
  size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
  bool eof_ = false;
};
