#pragma once
// The activity history: the last 200 log lines with their own time stamp, kept whether
// or not the console is shown, so showing it can replay what happened.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class ActivityHistory {
 public:
  static constexpr size_t kMaxLines = 200;

  // Records "hh:mm:ss  message" (local time).
  void add(const std::string& message, std::chrono::system_clock::time_point when);
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

// "hh:mm:ss" and "yyyy/mm/dd hh:mm:ss" in local time.
std::string clockStamp(std::chrono::system_clock::time_point t);
std::string dateTimeStamp(std::chrono::system_clock::time_point t);
