#include "core/log.h"

#include <cstdarg>
#include <filesystem>
#include <map>
#include <vector>

#include "core/activity.h"
#include "core/fsutil.h"
#include "core/logger.h"
#include "platform/os_file.h"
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

Logger& processLogger() {
  static Logger l;
  return l;
}

namespace {
std::mutex observersMu;
std::map<int, LogObserver>& observers() {
  static std::map<int, LogObserver> m;
  return m;
}
int nextObserver = 1;
}  // namespace

int addLogObserver(LogObserver observer) {
  std::lock_guard<std::mutex> lk(observersMu);
  int h = nextObserver++;
  observers()[h] = std::move(observer);
  return h;
}

void removeLogObserver(int handle) {
  std::lock_guard<std::mutex> lk(observersMu);
  observers().erase(handle);
}

void logf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string msg;
  if (n < 0) {
    msg = fmt;
  } else if (static_cast<size_t>(n) < sizeof small) {
    msg.assign(small, static_cast<size_t>(n));
  } else {
    msg.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(msg.data(), msg.size(), fmt, ap2);
    msg.resize(static_cast<size_t>(n));
  }
  va_end(ap2);

  auto now = std::chrono::system_clock::now();
  processLogger().write(msg, now);
  activityHistory().add(msg, now);

  std::vector<LogObserver> obs;
  {
    std::lock_guard<std::mutex> lk(observersMu);
    for (auto& [h, o] : observers()) obs.push_back(o);
  }
  for (auto& o : obs) o(msg);
}

void initLog(Platform& platform) {
  processLogger().setStderr([&platform](std::string_view s) { platform.system().writeStderr(s); });
  std::string root = platform.folders().roamingConfig();
  if (root.empty()) return;
  processLogger().open(joinPath(root, "SolvarayHost"), "host.log");
}
