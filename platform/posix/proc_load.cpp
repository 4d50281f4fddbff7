/*
 * Reads processor and memory load from /proc, answering nothing when the expected figures are
 * absent.
 */
#include "platform/posix/proc_load.h"

#include <fstream>
#include <string>

std::optional<SystemControl::CpuTimes> procCpuTimes() {
  std::ifstream f("/proc/stat");
  std::string cpu;
  // The guest fields after these eight are not read: the kernel already counts them in user and
  // nice time.
  uint64_t v[8] = {};
  if (!(f >> cpu) || cpu != "cpu") return std::nullopt;
  for (auto& x : v)
    if (!(f >> x)) return std::nullopt;
  SystemControl::CpuTimes t;
  t.idle = v[3] + v[4];
  for (uint64_t x : v) t.total += x;
  return t;
}

std::optional<uint32_t> procMemoryLoad() {
  std::ifstream f("/proc/meminfo");
  std::string key, unit;
  uint64_t value = 0, total = 0, avail = 0;
  while (f >> key >> value) {
    // Drops the rest of the line, so the next read starts at a key whether or not a unit followed.
    std::getline(f, unit);
    if (key == "MemTotal:") total = value;
    if (key == "MemAvailable:") avail = value;
  }
  if (total == 0 || avail > total) return std::nullopt;
  return static_cast<uint32_t>((total - avail) * 100 / total);
}
