#pragma once
// The one logging call. Every line goes to host.log (or standard error until the log
// is open) with a date prefix, and to the activity history without it.
#include <functional>
#include <string>

class Platform;

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Opens "host.log" under the roaming configuration folder; on any failure logging
// stays on standard error.
void initLog(Platform& platform);

// Test seam: observers see each formatted message (no prefix). Returns a handle.
using LogObserver = std::function<void(const std::string&)>;
int addLogObserver(LogObserver observer);
void removeLogObserver(int handle);
