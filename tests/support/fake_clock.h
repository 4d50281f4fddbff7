#pragma once
#include <atomic>
#include <chrono>

#include "base/clock.h"
#include "tests/support/poll_barrier.h"

// Time that moves only when the test says so.
class FakeClock final : public Clock {
 public:
  Mono monoNow() override { return Mono(std::chrono::nanoseconds(mono_.load())); }
  Wall wallNow() override { return Wall(std::chrono::nanoseconds(wall_.load())); }
  void sleepFor(std::chrono::nanoseconds d) override { advance(d); }
  std::chrono::nanoseconds pollSlice() override {
    rounds_.noteRound();
    return std::chrono::milliseconds(20);
  }
  void advance(std::chrono::nanoseconds d) {
    mono_ += d.count();
    wall_ += d.count();
  }
  // Every loop waiting on this clock has seen the time as it is now and acted on it.
  [[nodiscard]] bool settle() { return rounds_.settle(); }

 private:
  std::atomic<long long> mono_{1'000'000'000'000};
  std::atomic<long long> wall_{1'700'000'000'000'000'000};
  PollBarrier rounds_;
};

// Real time, with the same barrier: for tests whose loops must run at their own pace.
class WatchedClock final : public Clock {
 public:
  Mono monoNow() override { return real_.monoNow(); }
  Wall wallNow() override { return real_.wallNow(); }
  void sleepFor(std::chrono::nanoseconds d) override { real_.sleepFor(d); }
  // Every loop looks at the time as often as on the fake clock, so a settle takes a few of
  // its slices and not a long period of the slowest loop.
  std::chrono::nanoseconds pollSlice() override {
    rounds_.noteRound();
    return std::chrono::milliseconds(20);
  }
  [[nodiscard]] bool settle() { return rounds_.settle(); }

 private:
  SystemClock real_;
  PollBarrier rounds_;
};
