#pragma once
// How evenly the phones' input arrives and how long injecting it takes, summed up in one
// log line per second while input flows. One record per host, shared by every phone.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "base/worker.h"

class InputTelemetry {
 public:
  InputTelemetry(Clock& clock, Log& log);
  ~InputTelemetry();
  InputTelemetry(const InputTelemetry&) = delete;
  InputTelemetry& operator=(const InputTelemetry&) = delete;

  // Whether arrivals of this message type are measured.
  static bool measured(std::string_view type);
  // Whether the time its handler takes is measured, under the type's own name.
  static bool timed(std::string_view type);
  Clock::Mono now() const { return clock_.monoNow(); }

  // Every message that passed the gate; types outside the measured set change nothing.
  void maybeArrival(std::string_view type);
  void inject(std::string_view kind, std::chrono::nanoseconds duration);

  // Writes the line for the second that ended, if any input was measured, and starts the
  // next second. The flusher calls it once a second.
  void flush();
  // The flusher, on a task of its own, until stop.
  void start();
  void stop();

 private:
  struct InjStat {
    double sum = 0, max = 0;
    int64_t n = 0;
  };

  Clock& clock_;
  std::mutex mu_;
  std::optional<Clock::Mono> lastAt_;
  int64_t n_ = 0;
  double gapSum_ = 0, gapMax_ = 0;
  std::map<std::string, InjStat, std::less<>> inj_;

  Log& log_;
  bool stopped_ = false;
  Worker flusher_;
};
