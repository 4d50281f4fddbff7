#pragma once
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "core/host_log.h"

// Collects log messages: those written to it directly, as the log of what a test makes
// by hand, or everything a host logs while it lives. The host calls its observers outside
// its lock, so one may still be writing when the capture goes (fixtures often end it before
// the host): the lines live as long as the last call that holds them.
class LogCapture final : public Log {
 public:
  LogCapture() = default;
  explicit LogCapture(HostLog& host) : host_(&host) {
    handle_ = host.addObserver([kept = kept_](const std::string& m) { kept->add(m); });
  }
  ~LogCapture() override {
    if (host_) host_->removeObserver(handle_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void write(std::string_view m) override { kept_->add(m); }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lk(kept_->mu);
    return kept_->lines;
  }
  size_t count(const std::string& line) const {
    std::lock_guard<std::mutex> lk(kept_->mu);
    return static_cast<size_t>(std::count(kept_->lines.begin(), kept_->lines.end(), line));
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
    std::lock_guard<std::mutex> lk(kept_->mu);
    kept_->lines.clear();
  }

 private:
  struct Kept {
    std::mutex mu;  // guards lines
    std::vector<std::string> lines;
    void add(std::string_view m) {
      std::lock_guard<std::mutex> lk(mu);
      lines.emplace_back(m);
    }
  };
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
  HostLog* host_ = nullptr;
  int handle_ = 0;
};
