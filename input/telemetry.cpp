/*
 * Collects the gaps between input messages and the time spent handling them, and turns both into a
 * periodic log line. Arrivals and durations come in through maybeArrival and inject, which add to
 * totals under mu_; the flusher task calls flush once a second to format and clear them. The time
 * of the last arrival outlives the clearing.
 */
#include "input/telemetry.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "base/ticker.h"

namespace {

constexpr std::array<std::string_view, 12> kTelemetryKinds = {
    "mm", "sc", "ovl.move", "ovl.ink", "ovl.cursor", "tv.pan",
    "mb", "mc", "key",      "mod",     "cc",         "zoom"};

// Whole microseconds, in milliseconds.
double millis(std::chrono::nanoseconds d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) /
         1000.0;
}

}  // namespace

InputTelemetry::InputTelemetry(Clock& clock, Log& log) : clock_(clock), log_(log) {}

InputTelemetry::~InputTelemetry() { stop(); }

bool InputTelemetry::measured(std::string_view type) {
  for (std::string_view k : kTelemetryKinds)
    if (k == type) return true;
  return false;
}

bool InputTelemetry::timed(std::string_view type) { return type == "mm" || type == "ovl.move"; }

void InputTelemetry::maybeArrival(std::string_view type) {
  if (!measured(type)) return;
  Clock::Mono now = clock_.monoNow();
  std::lock_guard<std::mutex> lk(mu_);
  // Arrivals at 0, 10 and 30 ms make two gaps, 10 and 20, with a mean of 15; the very first
  // arrival just sets the starting point.
  if (lastAt_) {
    double gap = millis(now - *lastAt_);
    gapSum_ += gap;
    if (gap > gapMax_) gapMax_ = gap;
    n_++;
  }
  lastAt_ = now;
}

void InputTelemetry::inject(std::string_view kind, std::chrono::nanoseconds duration) {
  double ms = millis(duration);
  std::lock_guard<std::mutex> lk(mu_);
  // inj_ compares with std::less<>, so the lookup takes the string_view as it is and a std::string
  // is built just for a new kind.
  auto it = inj_.find(kind);
  if (it == inj_.end()) it = inj_.emplace(std::string(kind), InjStat{}).first;
  it->second.sum += ms;
  if (ms > it->second.max) it->second.max = ms;
  it->second.n++;
}

void InputTelemetry::flush() {
  // The line is formed under the lock and written after it, so an arrival never waits
  // behind a file write.
  std::string line;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // n_ counts gaps, so this also guards the division; a second without one writes no line, and
    // its durations are cleared too.
    if (n_ > 0) {
      std::string suffix;
      for (const auto& [kind, s] : inj_) {
        if (s.n <= 0) continue;
        char part[160];
        std::snprintf(part, sizeof part, " %s(avg=%.2f max=%.2f n=%" PRId64 ")", kind.c_str(),
                      s.sum / static_cast<double>(s.n), s.max, s.n);
        suffix += part;
      }
      char head[160];
      std::snprintf(head, sizeof head, "JITTER n=%" PRId64 "/s gap avg=%.1fms max=%.1fms inject", n_,
                    gapSum_ / static_cast<double>(n_), gapMax_);
      line = head + suffix;
    }
    // The last arrival is kept: the first gap after a quiet spell spans it.
    n_ = 0;
    gapSum_ = 0;
    gapMax_ = 0;
    inj_.clear();
  }
  if (!line.empty()) log_.logf("%s", line.c_str());
}

void InputTelemetry::start() {
  // Starting again while running does nothing, and stopped_ makes stop final.
  if (flusher_.running() || stopped_) return;
  Ticker tick(clock_, std::chrono::seconds(1));
  flusher_.start([this, tick](const StopSignal& stop) mutable {
    while (tick.wait(stop)) flush();
  });
}

void InputTelemetry::stop() {
  stopped_ = true;
  flusher_.stop();
}
