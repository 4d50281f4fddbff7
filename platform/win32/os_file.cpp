/*
 * File and local-time helpers over the Microsoft C runtime, with path and mode widened for
 * _wfopen.
 */
#include "base/os_file.h"

#include <io.h>

#include "platform/win32/wide.h"

std::FILE* openFileUtf8(const std::string& path, const char* mode) {
  return _wfopen(toWide(path).c_str(), toWide(mode).c_str());
}

// _commit reaches only what fflush has already handed over.
bool syncFile(std::FILE* f) { return std::fflush(f) == 0 && _commit(_fileno(f)) == 0; }

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}
