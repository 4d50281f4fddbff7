#pragma once
// A one-shot signal: once raised it stays raised. Workers wait on it with a time-out,
// so a stop is seen at once instead of at the end of a sleep.
#include <chrono>
#include <condition_variable>
#include <mutex>

class StopSignal {
 public:
  void raise() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  bool raised() const {
    std::lock_guard<std::mutex> lk(mu_);
    return raised_;
  }
  // True when raised before the time-out ran out.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return raised_; });
  }
  void wait() const {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return raised_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};
