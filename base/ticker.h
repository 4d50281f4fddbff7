#pragma once
// Fires at a fixed period. A tick that comes due while the owner is still busy with the
// previous one is dropped, not queued: a slow round never causes a burst of catch-up work.
#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "base/stop_signal.h"

class Ticker {
 public:
  Ticker(Clock& clock, std::chrono::nanoseconds period)
      : clock_(clock), period_(period), next_(clock.monoNow() + period) {}

  // Waits for the next tick; false when the stop signal was raised first.
  bool wait(const StopSignal& stop) {
    auto now = clock_.monoNow();
    if (now >= next_) {
      // Missed ticks are dropped: the next one is the first period boundary after now.
      auto behind = (now - next_) / period_;
      next_ += period_ * (behind + 1);
      return !stop.raised();
    }
    auto due = next_;
    next_ += period_;
    // Sleep in slices so a fake clock that jumps forward is noticed promptly.
    while (true) {
      if (stop.raised()) return false;
      auto left = due - clock_.monoNow();
      if (left <= std::chrono::nanoseconds::zero()) return true;
      auto slice = std::min<std::chrono::nanoseconds>(left, clock_.pollSlice());
      if (stop.waitFor(slice)) return false;
    }
  }

  std::chrono::nanoseconds period() const { return period_; }

 private:
  Clock& clock_;
  std::chrono::nanoseconds period_;
  Clock::Mono next_;
};
