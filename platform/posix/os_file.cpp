/*
 * Thin file and local-time helpers over POSIX calls.
 */
#include "base/os_file.h"

#include <unistd.h>

std::FILE* openFileUtf8(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

// fsync reaches only data that has already left the stdio buffer.
bool syncFile(std::FILE* f) { return std::fflush(f) == 0 && ::fsync(fileno(f)) == 0; }

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}
