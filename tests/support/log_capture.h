#pragma once
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"

// Collects every logf message while it lives.
class LogCapture {
 public:
  LogCapture() {
    handle_ = addLogObserver([this](const std::string& m) {
      std::lock_guard<std::mutex> lk(mu_);
      lines_.push_back(m);
    });
  }
  ~LogCapture() { removeLogObserver(handle_); }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_;
  }
  size_t count(const std::string& line) const {
    std::lock_guard<std::mutex> lk(mu_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  bool has(const std::string& line) const { return count(line) > 0; }
  // Waits (up to 5 s) for a line logged by another thread.
  bool waitFor(const std::string& line, size_t times = 1) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (count(line) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lk(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  int handle_;
};
