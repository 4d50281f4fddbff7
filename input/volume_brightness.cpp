/*
 * Changes display brightness by a signed step in two ways: a PowerShell script for built-in panels
 * and monitor calls for external ones. Steps enter through offer, wait in the queue and are
 * applied by run on the worker's thread, which keeps both calls away from the caller.
 */
#include "input/volume_brightness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

std::string brightnessScript(int step) {
  char buf[512];
  // The parentheses around the step keep a negative one valid, as in +(-8); the result is held to
  // 0..100 before the cast to byte.
  std::snprintf(buf, sizeof buf,
                "$c=(Get-CimInstance -Namespace root/wmi -ClassName WmiMonitorBrightness -EA "
                "Stop).CurrentBrightness;$n=[Math]::Max(0,[Math]::Min(100,[int]$c+(%d)));(Get-"
                "CimInstance -Namespace root/wmi -ClassName WmiMonitorBrightnessMethods)|Invoke-"
                "CimMethod -MethodName WmiSetBrightness -Arguments "
                "@{Timeout=1;Brightness=[byte]$n}|Out-Null",
                step);
  return buf;
}

void setBrightnessWMI(SystemControl& sys, int step) {
  sys.runHidden("powershell", {"-NoProfile", "-NonInteractive", "-Command", brightnessScript(step)},
                std::chrono::seconds(5));
}

void setBrightnessDDC(SystemControl& sys, int step) {
  std::vector<SystemControl::MonitorHandle> monitors = sys.physicalMonitorsAtOrigin();
  if (monitors.empty()) return;
  for (SystemControl::MonitorHandle m : monitors) {
    auto r = sys.monitorBrightness(m);
    if (!r) continue;
    // Signed, so a step below the minimum stops there instead of wrapping.
    int64_t want = int64_t{r->current} + step;
    // A maximum below the minimum is raised to it, since std::clamp needs ordered bounds. Current
    // 5 with minimum 0 and step -8 wants -3 and gets 0.
    int64_t lo = r->minimum, hi = std::max<int64_t>(r->maximum, lo);
    sys.setMonitorBrightness(m, static_cast<uint32_t>(std::clamp(want, lo, hi)));
  }
  sys.releaseMonitors(monitors);
}

BrightnessWorker::BrightnessWorker(SystemControl& sys) : sys_(sys) {}

BrightnessWorker::~BrightnessWorker() { stop(); }

void BrightnessWorker::start() {
  if (!thread_.running() && !stopped_) thread_.start([this](const StopSignal&) { run(); });
}

void BrightnessWorker::stop() {
  stopped_ = true;
  // run ignores the stop signal and ends when take returns nothing, so the queue is closed before
  // the thread is stopped.
  queue_.close();
  thread_.stop();
}

bool BrightnessWorker::offer(int step) { return queue_.tryOffer(step); }

void BrightnessWorker::run() {
  while (std::optional<int> step = queue_.take()) {
    setBrightnessWMI(sys_, *step);
    setBrightnessDDC(sys_, *step);
  }
}
