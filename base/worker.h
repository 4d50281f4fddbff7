#pragma once
// A long-lived thread that is always joined: stopping raises its signal and waits for
// it, and destroying it stops it. Nothing in the program runs on a detached thread.
#include <memory>
#include <thread>
#include <utility>

#include "base/stop_signal.h"

class Worker {
 public:
  Worker() = default;
  // The body runs until it returns or sees the signal raised.
  template <class Body>
  explicit Worker(Body&& body) {
    start(std::forward<Body>(body));
  }
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the body on a fresh thread; a worker still running is stopped first.
  template <class Body>
  void start(Body&& body) {
    stop();
    stop_ = std::make_unique<StopSignal>();
    thread_ = std::jthread([s = stop_.get(), b = std::forward<Body>(body)](std::stop_token) mutable { b(*s); });
  }

  // Raises the signal without waiting.
  void requestStop() {
    if (stop_) stop_->raise();
  }
  // Raises the signal and waits for the body to return. Safe to call twice, and from
  // no other thread than the owner's.
  void stop() {
    requestStop();
    if (thread_.joinable()) thread_.join();
  }
  bool running() const { return thread_.joinable(); }
  const StopSignal* signal() const { return stop_.get(); }

 private:
  std::unique_ptr<StopSignal> stop_;
  std::jthread thread_;
};
