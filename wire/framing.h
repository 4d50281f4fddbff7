#pragma once
// Splits the phone's byte stream into lines at line feeds. A carriage return before the
// line feed is dropped; a last line without a line feed still counts. A line may hold
// at most 1 MiB including its line feed; the buffer starts small and grows to that.
#include <functional>
#include <memory>
#include <string_view>

#include "wire/protocol.h"

class LineReader {
 public:
  static constexpr size_t kInitialBuffer = protocol::kInitialLineBuffer;
  static constexpr size_t kMaxLine = protocol::kMaxLine;

  // Reads up to n bytes: returns how many, 0 at end of stream, negative on error.
  using ReadFn = std::function<long(char* buf, size_t n)>;
  // Told, after each read, how many bytes the reader holds beyond its first buffer (the
  // grown buffer, or the unfinished line); false stops reading (Refused).
  using HoldFn = std::function<bool(size_t held)>;

  enum class Status { Line, End, TooLong, Refused };

  explicit LineReader(ReadFn read, HoldFn hold = nullptr);

  // The next line, without its line feed; valid until the next call.
  Status next(std::string_view& line);

  size_t bufferSize() const { return cap_; }
  size_t held() const;

 private:
  void resize(size_t cap);

  ReadFn read_;
  HoldFn hold_;
  // Not zeroed: only what a phone actually sends is ever touched.
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t start_ = 0;    // first byte of the current line
  size_t end_ = 0;      // end of the bytes read so far
  size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
  bool eof_ = false;
};
