#include "core/framing.h"

#include <algorithm>
#include <cstring>

LineReader::LineReader(ReadFn read) : read_(std::move(read)), buf_(kInitialBuffer) {}

LineReader::Status LineReader::next(std::string_view& line) {
  while (true) {
    const char* base = buf_.data();
    const void* lf = std::memchr(base + start_ + scanned_, '\n', end_ - start_ - scanned_);
    if (lf) {
      size_t at = static_cast<size_t>(static_cast<const char*>(lf) - base);
      if (at + 1 - start_ > kMaxLine) return Status::TooLong;
      size_t len = at - start_;
      if (len > 0 && base[at - 1] == '\r') len--;
      line = std::string_view(base + start_, len);
      start_ = at + 1;
      scanned_ = 0;
      return Status::Line;
    }
    scanned_ = end_ - start_;
    // Without a line feed the pending bytes plus the one still to come must fit.
    if (scanned_ >= kMaxLine) return Status::TooLong;
    if (eof_) {
      if (scanned_ == 0) return Status::End;
      size_t len = scanned_;
      if (base[start_ + len - 1] == '\r') len--;
      line = std::string_view(base + start_, len);
      start_ = end_;
      scanned_ = 0;
      return Status::Line;
    }
    if (start_ > 0) {
      // Move the partial line to the front before reading more.
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(std::min(buf_.size() * 2, kMaxLine));
    long n = read_(buf_.data() + end_, buf_.size() - end_);
    if (n < 0) return Status::End;
    if (n == 0) {
      eof_ = true;
      continue;
    }
    end_ += static_cast<size_t>(n);
  }
}
