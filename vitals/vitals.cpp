#include "vitals/vitals.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/ticker.h"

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

int volPercent(SystemControl& sys) {
  SystemControl::Volume v = sys.masterVolume();
  if (!v.endpoint) return -1;
  if (v.muted.value_or(false)) return 0;
  if (!v.level) return -1;
  // In single precision, as the level is delivered: 0.505 gives 51.
  float scaled = *v.level * 100.0f + 0.5f;
  if (std::isnan(scaled)) return -1;
  return static_cast<int>(std::clamp(std::trunc(scaled), 0.0f, 100.0f));
}

int ramPercent(SystemControl& sys) {
  std::optional<uint32_t> m = sys.memoryLoad();
  return m ? static_cast<int>(std::min<uint32_t>(*m, 100)) : 0;
}

VitalsService::VitalsService(SystemControl& sys, Clock& clock, Log& log) : sys_(sys), clock_(clock), log_(log) {}

VitalsService::~VitalsService() { stop(); }

void VitalsService::registerRoutes(Routes& r) {
  r.route("vitals.sub", Tier::extended, [this](Conn& c, const msg&) {
    subscribe(c);
    log_.logf("vitals subscribed");
  });
  r.route("vitals.unsub", Tier::extended, [this](Conn& c, const msg&) {
    unsubscribe(c);
    log_.logf("vitals unsubscribed");
  });
  r.onClose(kVitalsCloseStep, [this](Conn& c) { unsubscribe(c); });
}

void VitalsService::subscribe(Conn& c) {
  unsubscribe(c);
  SystemControl& sys = sys_;
  SystemControl::CpuTimes baseline = sys.cpuTimes().value_or(SystemControl::CpuTimes{});
  // The period runs from the subscription, not from when the task gets going.
  Ticker tick(clock_, kVitalsPeriod);
  // The pusher may hold the connection: the close hook stops it before the connection goes.
  auto w = std::make_shared<Worker>([&c, &sys, tick, baseline](const StopSignal& stopped) mutable {
    while (tick.wait(stopped)) {
      int cpu = cpuLoadPercent(baseline, sys.cpuTimes());
      int ram = ramPercent(sys);
      int vol = volPercent(sys);
      c.send({{"t", "vitals"}, {"cpu", cpu}, {"ram", ram}, {"vol", vol}});
    }
  });
  pushers_.replace(c.id(), std::move(w));
}

void VitalsService::unsubscribe(Conn& c) { pushers_.drop(c.id()); }

size_t VitalsService::pushers() { return pushers_.size(); }
