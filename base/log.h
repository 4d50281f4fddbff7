#pragma once
// The one logging call. Each host owns one log; everything that logs is handed it.
#include <string_view>

class Log {
 public:
  virtual ~Log() = default;
  // One message, without a date or a line feed.
  virtual void write(std::string_view message) = 0;
  void logf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};
