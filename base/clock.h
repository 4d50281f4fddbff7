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
  // How long a waiter may sleep before looking at the time again. The real clock is waited
  // on directly; one that a test moves by hand must be looked at often.
  virtual std::chrono::nanoseconds pollSlice() { return std::chrono::hours(24); }
};

// The real clock. Stateless: each owner may have its own.
class SystemClock final : public Clock {
 public:
  Mono monoNow() override { return std::chrono::steady_clock::now(); }
  Wall wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override;
};
