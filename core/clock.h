#pragma once
// Time goes through this interface so that tests of long time-outs run in milliseconds.
#include <chrono>

class Clock {
 public:
  using Mono = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual Mono monoNow() = 0;
  virtual Wall wallNow() = 0;
  virtual void sleepFor(std::chrono::nanoseconds d) = 0;
};

// The real clock; one per process.
Clock& systemClock();
