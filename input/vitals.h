#pragma once
// "vitals": processor, memory and volume figures pushed to a subscribed phone every 1.5 s.
#include <chrono>
#include <optional>

#include "platform/platform.h"

class Host;
class connState;

inline constexpr std::chrono::milliseconds kVitalsPeriod{1500};

// Load in whole percent between two samples; 0 when nothing can be said. A sample that
// could be taken becomes the new baseline.
int cpuLoadPercent(SystemControl::CpuTimes& baseline, const std::optional<SystemControl::CpuTimes>& now);
int ramPercent(SystemControl& sys);

// Replaces any pusher of the connection; the first message comes one period later.
void startVitals(Host& host, connState& c);
// Stops the connection's pusher, if any, and waits for it to end.
void stopVitals(connState& c);
