#include "core/logger.h"

#include <filesystem>

#include "base/files.h"
#include "base/os_file.h"
#include "core/activity.h"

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
