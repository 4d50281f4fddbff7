/*
 * Makes message text printable on a single line, and appends dated lines to a file or, until one
 * is open, to a replaceable standard error writer. The escaping is a separate function that the
 * writer does not call, so callers apply it first. One mutex covers both the choice of target and
 * the write itself.
 */
#include "core/logger.h"

#include <filesystem>

#include "base/files.h"
#include "base/os_file.h"
#include "core/activity.h"

namespace fs = std::filesystem;

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

std::string escapeControls(std::string_view m) {
  std::string out;
  out.reserve(m.size());
  for (size_t i = 0; i < m.size(); i++) {
    const auto c = static_cast<unsigned char>(m[i]);
    // Gives 0 past the end, so a sequence cut short there fails the tests below and its bytes are
    // copied unchanged.
    const auto next = [&](size_t k) { return i + k < m.size() ? static_cast<unsigned char>(m[i + k]) : 0; };
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
      // U+0080..U+009F, NEL among them.
      out += "\\u00";
      out += kHex[next(1) >> 4];
      out += kHex[next(1) & 15];
      i += 1;
    } else if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
      out += next(2) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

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
    // Runs with the lock held, so the writer must not log through this same logger. With no file
    // and an empty writer the line is dropped.
    stderr_(line);
  }
}
