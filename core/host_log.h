#pragma once
// The host's log: every line goes to host.log (or standard error until the log is open)
// with a date prefix, and to the activity history without it.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "core/activity.h"
#include "core/logger.h"

class Platform;

class HostLog final : public Log {
 public:
  explicit HostLog(Clock& clock) : clock_(clock) {}

  void write(std::string_view message) override;

  // Opens "host.log" under the roaming configuration folder; on any failure logging
  // stays on standard error.
  void open(Platform& platform);

  // Observers see each message (no prefix), after it was written.
  using Observer = std::function<void(const std::string&)>;
  int addObserver(Observer observer);
  void removeObserver(int handle);

  const ActivityHistory& history() const { return history_; }
  ActivityHistory& activity() { return history_; }

 private:
  Clock& clock_;
  Logger file_;
  ActivityHistory history_;
  std::mutex observersMu_;
  std::map<int, Observer> observers_;
  int nextObserver_ = 1;
};
