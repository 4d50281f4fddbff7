/*
 * Samples processor, memory and volume for subscribed connections and sends the figures on a
 * timer. A subscription starts a worker with its own processor baseline, and pushers_ maps the
 * connection's id to it under mu_. Unsubscribing or closing takes the worker out of the map and
 * stops it.
 */
#include "input/vitals.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/ticker.h"
#include "input/volume_brightness.h"

int cpuLoadPercent(SystemControl::CpuTimes& baseline,
                   const std::optional<SystemControl::CpuTimes>& now) {
  if (!now) return 0;
  // Counters only grow; wrapped or reset ones give a difference of no use, and load 0.
  uint64_t dIdle = now->idle - baseline.idle;
  uint64_t dTotal = now->total - baseline.total;
  // The differences are unsigned, so a counter that went back would wrap to a huge value; these
  // comparisons catch it.
  bool sane = now->idle >= baseline.idle && now->total >= baseline.total && dIdle <= dTotal;
  // Replaced even when the sample is not usable, so the next call measures from the new counters.
  baseline = *now;
  if (!sane || dTotal == 0) return 0;
  double load = static_cast<double>(dTotal - dIdle) / static_cast<double>(dTotal) * 100.0;
  // Rounds to the nearest whole: a total of 800 with 500 idle is 37.5, which gives 38.
  return static_cast<int>(std::trunc(std::clamp(load, 0.0, 100.0) + 0.5));
}

int ramPercent(SystemControl& sys) {
  std::optional<uint32_t> m = sys.memoryLoad();
  return m ? static_cast<int>(std::min<uint32_t>(*m, 100)) : 0;
}

VitalsService::VitalsService(SystemControl& sys, Clock& clock, Log& log) : sys_(sys), clock_(clock), log_(log) {}

VitalsService::~VitalsService() {
  std::map<uint64_t, std::unique_ptr<Worker>> all;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The workers are moved out so that destroying them happens without mu_ held.
    all.swap(pushers_);
  }
  all.clear();
}

void VitalsService::registerRoutes(Routes& r) {
  r.route("vitals.sub", Tier::extended, [this](Conn& c, const msg&) {
    start(c);
    log_.logf("vitals subscribed");
  });
  r.route("vitals.unsub", Tier::extended, [this](Conn& c, const msg&) {
    stop(c);
    log_.logf("vitals unsubscribed");
  });
  r.onClose(CloseStep::vitals, [this](Conn& c) { stop(c); });
}

void VitalsService::start(Conn& c) {
  stop(c);
  SystemControl& sys = sys_;
  // Sampled at subscription, so the first message covers the first period.
  SystemControl::CpuTimes baseline = sys.cpuTimes().value_or(SystemControl::CpuTimes{});
  // The period runs from the subscription, not from when the task gets going.
  Ticker tick(clock_, kVitalsPeriod);
  // The pusher may hold the connection: the close hook stops it before the connection goes.
  auto w = std::make_unique<Worker>([&c, &sys, tick, baseline](const StopSignal& stopped) mutable {
    while (tick.wait(stopped)) {
      int cpu = cpuLoadPercent(baseline, sys.cpuTimes());
      int ram = ramPercent(sys);
      int vol = volPercent(sys);
      c.send({{"t", "vitals"}, {"cpu", cpu}, {"ram", ram}, {"vol", vol}});
    }
  });
  std::lock_guard<std::mutex> lk(mu_);
  pushers_[c.id()] = std::move(w);
}

void VitalsService::stop(Conn& c) {
  std::unique_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = pushers_.find(c.id());
    if (it == pushers_.end()) return;
    // Taken out under the lock and stopped after it, so waiting for one pusher does not hold up
    // other connections.
    w = std::move(it->second);
    pushers_.erase(it);
  }
  w->stop();
}

size_t VitalsService::pushers() {
  std::lock_guard<std::mutex> lk(mu_);
  return pushers_.size();
}
