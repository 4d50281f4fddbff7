#pragma once
// This Linux machine's load figures, from /proc.
#include <optional>

#include "platform/platform.h"

// The first line of /proc/stat, in clock ticks; idle counts idle and I/O wait.
std::optional<SystemControl::CpuTimes> procCpuTimes();
// Percent of physical memory in use, from MemTotal and MemAvailable.
std::optional<uint32_t> procMemoryLoad();
