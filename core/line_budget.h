#pragma once
// One host-wide allowance for what phones without an open session may keep the host
// holding: their unfinished lines. Many small peers fit; a flood of long lines does not.
#include <cstddef>
#include <mutex>

class LineBudget {
 public:
  explicit LineBudget(size_t limit) : limit_(limit) {}

  // Moves one connection's share from `mine` to `want`. False, with nothing changed, when
  // growing it would take the total past the limit.
  bool update(size_t& mine, size_t want) {
    std::lock_guard<std::mutex> lk(mu_);
    if (want > mine && used_ + (want - mine) > limit_) return false;
    used_ = used_ - mine + want;
    mine = want;
    return true;
  }
  size_t used() {
    std::lock_guard<std::mutex> lk(mu_);
    return used_;
  }

 private:
  std::mutex mu_;
  const size_t limit_;
  size_t used_ = 0;
};
