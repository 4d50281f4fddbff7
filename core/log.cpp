/*
 * Turns each message into one dated line for the log file, or for standard error while no file is
 * open, and passes the undated text to the activity history and the observers. The clock is read
 * once per message, so the file and the history carry the same time. One mutex guards the file and
 * its fallback writer, another the observer table.
 */
#include "core/log.h"

#include <filesystem>
#include <map>
#include <vector>

#include "base/files.h"
#include "base/os_file.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

Logger::Logger() {
  stderr_ = [](std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
  };
}

Logger::~Logger() {
  if (file_) std::fclose(file_);
}

bool Logger::open(const std::string& folder, const std::string& fileName) {
  if (folder.empty()) return false;
  if (!makeDirs(folder, fs::perms(0755))) return false;
  std::string path = joinPath(folder, fileName);
  std::FILE* f = openFileUtf8(path, "ab");
  if (!f) return false;
  setFileMode(path, fs::perms(0644));
  // Taken only once the new file is open, so a failed open leaves the current target as it was.
  std::lock_guard<std::mutex> lk(mu_);
  if (file_) std::fclose(file_);
  file_ = f;
  return true;
}

void Logger::setStderr(StderrWriter w) {
  std::lock_guard<std::mutex> lk(mu_);
  stderr_ = std::move(w);
}

void Logger::write(std::string_view message, std::chrono::system_clock::time_point when) {
  std::string line = dateTimeStamp(when);
  line += ' ';
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lk(mu_);
  if (file_) {
    // One fwrite of the whole line, flushed at once: lines never interleave.
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  } else if (stderr_) {
    stderr_(line);
  }
}

void HostLog::write(std::string_view message) {
  std::string msg(message);
  auto now = clock_.wallNow();
  file_.write(msg, now);
  history_.add(msg, now);
  std::vector<Observer> obs;
  {
    std::lock_guard<std::mutex> lk(observersMu_);
    for (auto& [h, o] : observers_) obs.push_back(o);
  }
  // Works on copies, so an observer removed during a write may still get that message.
  for (auto& o : obs) o(msg);
}

int HostLog::addObserver(Observer observer) {
  std::lock_guard<std::mutex> lk(observersMu_);
  // Handles count up from 1 and are not reused, so a stale one cannot remove a later observer.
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
  if (root.empty()) return;
  file_.open(joinPath(root, "SolvarayHost"), "host.log");
}
