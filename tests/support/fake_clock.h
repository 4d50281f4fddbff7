#pragma once
#include <atomic>
#include <chrono>

#include "base/clock.h"

// Time that moves only when the test says so.
class FakeClock final : public Clock {
 public:
  Mono monoNow() override { return Mono(std::chrono::nanoseconds(mono_.load())); }
  Wall wallNow() override { return Wall(std::chrono::nanoseconds(wall_.load())); }
  void sleepFor(std::chrono::nanoseconds d) override { advance(d); }
  std::chrono::nanoseconds pollSlice() override { return std::chrono::milliseconds(20); }
  void advance(std::chrono::nanoseconds d) {
    mono_ += d.count();
    wall_ += d.count();
  }

 private:
  std::atomic<long long> mono_{1'000'000'000'000};
  std::atomic<long long> wall_{1'700'000'000'000'000'000};
};
