#pragma once
// The activity history: the last 200 log lines with their own time stamp, kept whether
// or not the console is shown, so showing it can replay what happened.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class Console;

// The history, and the live console that replays it and shows every line after. One
// lock makes recording a line and writing it to the console one step, so around a show
// or hide no line is lost or written twice.
class ActivityHistory {
 public:
  static constexpr size_t kMaxLines = 200;
  static constexpr const char* kConsoleTitle = "Solvaray \u2014 by Kelderan \u00B7 activity";

  // Records "hh:mm:ss  message" (local time).
  void add(const std::string& message, std::chrono::system_clock::time_point when);
  std::vector<std::string> lines() const;

  // Opens the console with the banner and the history; nothing when already shown or
  // when no console could be had.
  void show(Console& console);
  void hide();
  bool visible() const;

  // The banner written each time the console is shown.
  static std::string banner();

 private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
  Console* console_ = nullptr;
};

// "hh:mm:ss" and "yyyy/mm/dd hh:mm:ss" in local time.
std::string clockStamp(std::chrono::system_clock::time_point t);
std::string dateTimeStamp(std::chrono::system_clock::time_point t);
