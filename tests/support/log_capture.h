#pragma once
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "core/host_log.h"

// Collects log messages: those written to it directly, as the log of what a test makes
// by hand, or everything a host logs while it lives.
class LogCapture final : public Log {
 public:
  LogCapture() = default;
  explicit LogCapture(HostLog& host) : host_(&host) {
    handle_ = host.addObserver([this](const std::string& m) { write(m); });
  }
  ~LogCapture() override {
    if (host_) host_->removeObserver(handle_);
  }

  void write(std::string_view m) override {
    std::lock_guard<std::mutex> lk(mu_);
    lines_.emplace_back(m);
  }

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
  HostLog* host_ = nullptr;
  int handle_ = 0;
};
