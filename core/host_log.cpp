/*
 * Hands each message, with its control characters written out, to the log file, then the activity
 * history, then the observers.
 */
#include "core/host_log.h"

#include <vector>

#include "base/files.h"
#include "platform/platform.h"

void HostLog::write(std::string_view message) {
  // Every line of the host passes here, and many carry what a phone sent.
  std::string msg = escapeControls(message);
  auto now = clock_.wallNow();
  file_.write(msg, now);
  history_.add(msg, now);
  std::vector<Observer> obs;
  {
    // Copied under the lock but called after it is released, so an observer can add or remove
    // observers without deadlocking here.
    std::lock_guard<std::mutex> lk(observersMu_);
    for (auto& [h, o] : observers_) obs.push_back(o);
  }
  for (auto& o : obs) o(msg);
}

int HostLog::addObserver(Observer observer) {
  std::lock_guard<std::mutex> lk(observersMu_);
  int h = nextObserver_++;
  observers_[h] = std::move(observer);
  return h;
}

void HostLog::removeObserver(int handle) {
  std::lock_guard<std::mutex> lk(observersMu_);
  observers_.erase(handle);
}

void HostLog::open(Platform& platform) {
  file_.setStderr([&platform](std::string_view s) { platform.system().writeStderr(s); });
  std::string root = platform.folders().roamingConfig();
  // The standard error writer is already set, so without a folder lines still reach the platform.
  if (root.empty()) return;
  file_.open(joinPath(root, "SolvarayHost"), "host.log");
}
