#include "core/activity.h"

#include <cstdio>
#include <ctime>

#include "base/os_file.h"
#include "platform/platform.h"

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
  if (console_) console_->write(line + "\n");
  lines_.push_back(std::move(line));
  while (lines_.size() > kMaxLines) lines_.pop_front();
}

std::string ActivityHistory::banner() {
  // "SOLVARAY" in block letters, shadowed right and below.
  static constexpr const char* kArt[] = {
      "  \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2557 \u2588\u2588\u2588\u2588\u2588\u2588\u2557 \u2588\u2588\u2557     \u2588\u2588\u2557   \u2588\u2588\u2557 \u2588\u2588\u2588\u2588\u2588\u2557 \u2588\u2588\u2588\u2588\u2588\u2588\u2557  \u2588\u2588\u2588\u2588\u2588\u2557 \u2588\u2588\u2557   \u2588\u2588\u2557",
      "  \u2588\u2588\u2554\u2550\u2550\u2550\u2550\u255d\u2588\u2588\u2554\u2550\u2550\u2550\u2588\u2588\u2557\u2588\u2588\u2551     \u2588\u2588\u2551   \u2588\u2588\u2551\u2588\u2588\u2554\u2550\u2550\u2588\u2588\u2557\u2588\u2588\u2554\u2550\u2550\u2588\u2588\u2557\u2588\u2588\u2554\u2550\u2550\u2588\u2588\u2557\u255a\u2588\u2588\u2557 \u2588\u2588\u2554\u255d",
      "  \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2557\u2588\u2588\u2551   \u2588\u2588\u2551\u2588\u2588\u2551     \u2588\u2588\u2551   \u2588\u2588\u2551\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2551\u2588\u2588\u2588\u2588\u2588\u2588\u2554\u255d\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2551 \u255a\u2588\u2588\u2588\u2588\u2554\u255d ",
      "  \u255a\u2550\u2550\u2550\u2550\u2588\u2588\u2551\u2588\u2588\u2551   \u2588\u2588\u2551\u2588\u2588\u2551     \u255a\u2588\u2588\u2557 \u2588\u2588\u2554\u255d\u2588\u2588\u2554\u2550\u2550\u2588\u2588\u2551\u2588\u2588\u2554\u2550\u2550\u2588\u2588\u2557\u2588\u2588\u2554\u2550\u2550\u2588\u2588\u2551  \u255a\u2588\u2588\u2554\u255d  ",
      "  \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2551\u255a\u2588\u2588\u2588\u2588\u2588\u2588\u2554\u255d\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2557 \u255a\u2588\u2588\u2588\u2588\u2554\u255d \u2588\u2588\u2551  \u2588\u2588\u2551\u2588\u2588\u2551  \u2588\u2588\u2551\u2588\u2588\u2551  \u2588\u2588\u2551   \u2588\u2588\u2551   ",
      "  \u255a\u2550\u2550\u2550\u2550\u2550\u2550\u255d \u255a\u2550\u2550\u2550\u2550\u2550\u255d \u255a\u2550\u2550\u2550\u2550\u2550\u2550\u255d  \u255a\u2550\u2550\u2550\u255d  \u255a\u2550\u255d  \u255a\u2550\u255d\u255a\u2550\u255d  \u255a\u2550\u255d\u255a\u2550\u255d  \u255a\u2550\u255d   \u255a\u2550\u255d   ",
  };
  std::string b = "\n";
  for (const char* line : kArt) b += std::string(line) + "\n";
  b += std::string(48, ' ') + "\u2014 by Kelderan\n";
  b += "\n";
  b += "  Live activity. Closing this window does not stop the host\n";
  b += "  (hide it again from the tray: \"Hide activity\").\n";
  b += "\n";
  return b;
}

void ActivityHistory::show(Console& console) {
  std::lock_guard<std::mutex> lk(mu_);
  if (console_ && console_->isOpen()) return;
  // Its window was closed by the user: this is a new showing.
  if (console_) console_->close();
  console_ = nullptr;
  if (!console.open(kConsoleTitle)) return;
  std::string all = banner();
  for (const std::string& l : lines_) all += l + "\n";
  console.write(all);
  console_ = &console;
}

void ActivityHistory::hide() {
  std::lock_guard<std::mutex> lk(mu_);
  if (!console_) return;
  console_->close();
  console_ = nullptr;
}

bool ActivityHistory::visible() const {
  std::lock_guard<std::mutex> lk(mu_);
  return console_ != nullptr && console_->isOpen();
}

std::vector<std::string> ActivityHistory::lines() const {
  std::lock_guard<std::mutex> lk(mu_);
  return {lines_.begin(), lines_.end()};
}
