#include "wire/framing.h"

#include <algorithm>
#include <cstring>

LineReader::LineReader(ReadFn read, HoldFn hold)
    : read_(std::move(read)), hold_(std::move(hold)), buf_(new char[kInitialBuffer]), cap_(kInitialBuffer) {}

size_t LineReader::held() const {
  size_t pending = end_ - start_;
  return cap_ > kInitialBuffer ? std::max(cap_, pending) : pending;
}

void LineReader::resize(size_t cap) {
  std::unique_ptr<char[]> next(new char[cap]);
  std::memcpy(next.get(), buf_.get() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  buf_ = std::move(next);
  cap_ = cap;
}

LineReader::Status LineReader::next(std::string_view& line) {
  while (true) {
    const char* base = buf_.get();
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
    if (cap_ > kInitialBuffer && end_ - start_ <= kInitialBuffer / 2) {
      // A long line has been taken: give its memory back.
      resize(kInitialBuffer);
    } else if (start_ > 0) {
      // Move the partial line to the front before reading more.
      std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == cap_) resize(std::min(cap_ * 2, kMaxLine));
    // What stays held while waiting for the phone: lines already taken no longer count.
    if (hold_ && !hold_(held())) return Status::Refused;
    long n = read_(buf_.get() + end_, cap_ - end_);
    if (n < 0) return Status::End;
    if (n == 0) {
      eof_ = true;
      continue;
    }
    end_ += static_cast<size_t>(n);
    if (hold_ && !hold_(held())) return Status::Refused;
  }
}
