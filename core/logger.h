#pragma once
// The log file writer behind logf: one write per line under its own lock, standard
// error until a file is open.
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// The message with every control character written out ("\n", "\x1b", "\u0085"), so
// text from outside (a phone's name, a path) can neither forge a line nor steer a
// terminal. U+2028 and U+2029 count too: some viewers break lines there.
std::string escapeControls(std::string_view message);

class Logger {
 public:
  using StderrWriter = std::function<void(std::string_view)>;

  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Creates the folder (and parents) and opens the file for appending. False on failure,
  // and the logger keeps writing to standard error.
  bool open(const std::string& folder, const std::string& fileName);
  void setStderr(StderrWriter w);

  // Writes "yyyy/mm/dd hh:mm:ss message\n" (the line feed only when missing).
  void write(std::string_view message, std::chrono::system_clock::time_point when);

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  StderrWriter stderr_;
};
