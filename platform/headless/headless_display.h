#pragma once
// The virtual computer's displays: a topology the tests set (the output technology of
// each active path), scripted failures of the two topology calls, and the display-required
// request with the thread that holds it.
// Kept in this header: the Windows test build takes the virtual desktop from its one
// source file.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/display.h"

class HeadlessDisplay final : public Display {
 public:
  int32_t activePathBufferSizes(uint32_t& pathCount, uint32_t& modeCount) override {
    std::lock_guard<std::mutex> lk(mu_);
    sizeCalls_++;
    if (sizesResult_ != kDisplayOk) return sizesResult_;
    pathCount = static_cast<uint32_t>(paths_.size());
    modeCount = static_cast<uint32_t>(paths_.size() * 2);
    return kDisplayOk;
  }

  int32_t queryActivePaths(uint32_t pathCount, uint32_t, std::vector<uint32_t>& out) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (!queryResults_.empty()) {
      int32_t r = queryResults_.front();
      queryResults_.pop_front();
      if (r != kDisplayOk) return r;
    }
    if (pathCount < paths_.size()) return kDisplayInsufficientBuffer;
    out = paths_;
    return kDisplayOk;
  }

  bool setDisplayRequired(bool on) override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (on) {
        required_ = true;
        holder_ = std::this_thread::get_id();
      } else {
        // The request is the thread's: a clear from another thread leaves it standing.
        if (holder_ == std::this_thread::get_id()) required_ = false;
      }
    }
    cv_.notify_all();
    return true;
  }

  // Steering and inspection.
  void setPaths(std::vector<uint32_t> outputTechnologies) {
    std::lock_guard<std::mutex> lk(mu_);
    paths_ = std::move(outputTechnologies);
  }
  void setSizesResult(int32_t code) {
    std::lock_guard<std::mutex> lk(mu_);
    sizesResult_ = code;
  }
  // Results handed out one per query before the topology is looked at.
  void queueQueryResult(int32_t code) {
    std::lock_guard<std::mutex> lk(mu_);
    queryResults_.push_back(code);
  }
  int sizeCalls() const {
    std::lock_guard<std::mutex> lk(mu_);
    return sizeCalls_;
  }
  bool displayRequired() const {
    std::lock_guard<std::mutex> lk(mu_);
    return required_;
  }
  // Waits until the request is in the wanted state.
  template <class Rep, class Period>
  bool waitDisplayRequired(bool want, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return required_ == want; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint32_t> paths_;
  int32_t sizesResult_ = kDisplayOk;
  std::deque<int32_t> queryResults_;
  int sizeCalls_ = 0;
  bool required_ = false;
  std::thread::id holder_;
};
