#include "core/activity.h"

#include <cstdio>
#include <ctime>

#include "base/os_file.h"

namespace {
std::tm localTm(std::chrono::system_clock::time_point t) {
  return localTime(std::chrono::system_clock::to_time_t(t));
}
}  // namespace

std::string clockStamp(std::chrono::system_clock::time_point t) {
  std::tm tm = localTm(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string dateTimeStamp(std::chrono::system_clock::time_point t) {
  std::tm tm = localTm(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void ActivityHistory::add(const std::string& message, std::chrono::system_clock::time_point when) {
  std::string line = clockStamp(when) + "  " + message;
  std::lock_guard<std::mutex> lk(mu_);
  lines_.push_back(std::move(line));
  while (lines_.size() > kMaxLines) lines_.pop_front();
}

std::vector<std::string> ActivityHistory::lines() const {
  std::lock_guard<std::mutex> lk(mu_);
  return {lines_.begin(), lines_.end()};
}
