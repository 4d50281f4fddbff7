#include "input/vitals.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/conn.h"
#include "core/host.h"
#include "core/ticker.h"
#include "input/volume_brightness.h"

int cpuLoadPercent(SystemControl::CpuTimes& baseline,
                   const std::optional<SystemControl::CpuTimes>& now) {
  if (!now) return 0;
  // Counters only grow; wrapped or reset ones give a difference of no use, and load 0.
  uint64_t dIdle = now->idle - baseline.idle;
  uint64_t dTotal = now->total - baseline.total;
  bool sane = now->idle >= baseline.idle && now->total >= baseline.total && dIdle <= dTotal;
  baseline = *now;
  if (!sane || dTotal == 0) return 0;
  double load = static_cast<double>(dTotal - dIdle) / static_cast<double>(dTotal) * 100.0;
  return static_cast<int>(std::trunc(std::clamp(load, 0.0, 100.0) + 0.5));
}

int ramPercent(SystemControl& sys) {
  std::optional<uint32_t> m = sys.memoryLoad();
  return m ? static_cast<int>(std::min<uint32_t>(*m, 100)) : 0;
}

void startVitals(Host& host, connState& c) {
  stopVitals(c);
  auto stop = std::make_shared<StopSignal>();
  c.vitalsStop = stop;
  SystemControl& sys = host.platform.control();
  SystemControl::CpuTimes baseline = sys.cpuTimes().value_or(SystemControl::CpuTimes{});
  // The period runs from the subscription, not from when the task gets going.
  Ticker tick(host.clock, kVitalsPeriod);
  c.vitalsTask = std::thread([&c, &sys, tick, stop, baseline]() mutable {
    while (tick.wait(*stop)) {
      int cpu = cpuLoadPercent(baseline, sys.cpuTimes());
      int ram = ramPercent(sys);
      int vol = volPercent(sys);
      c.send({{"t", "vitals"}, {"cpu", cpu}, {"ram", ram}, {"vol", vol}});
    }
  });
}

void stopVitals(connState& c) {
  if (c.vitalsStop) {
    c.vitalsStop->raise();
    c.vitalsStop.reset();
  }
  if (c.vitalsTask.joinable()) c.vitalsTask.join();
}
