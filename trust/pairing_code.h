#pragma once
// The single pairing code: issued on request, live for ten minutes on the monotonic
// clock, retired early by three failures, a pairing, the window closing or the phone
// giving up. Listeners hear about every change after the lock is released.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/result.h"

class Platform;

class pairingCode {
 public:
  static constexpr std::chrono::seconds kLifetime{600};
  static constexpr int kMaxFailures = 3;

  using Generator = std::function<Result<std::string>()>;
  pairingCode(Platform& platform, Clock& clock, Log& log, Generator generate = nullptr);

  std::string show();
  std::string live();
  int64_t secondsRemaining();
  void noteFailure();
  void noteSuccess(const std::string& phoneName);
  void retire(const std::string& reason);
  void endedByPhone(const std::string& status, const std::string& reason);
  std::string statusMessage();
  std::string paired();
  void setOnChange(std::function<void()> callback);

 private:
  void notify();
  void writeTestCode(const std::string& code);

  Platform& platform_;
  Clock& clock_;
  Log& log_;
  Generator generate_;
  std::mutex mu_;
  std::string code_;
  Clock::Mono expires_{};
  int failures_ = 0;
  std::string pairedName_;
  std::string status_;
  std::function<void()> onChange_;
};
