#pragma once
// "vitals": processor, memory and volume figures pushed to a subscribed phone every 1.5 s.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/log.h"
#include "base/worker.h"

#include "platform/platform.h"
#include "wire/service.h"

inline constexpr std::chrono::milliseconds kVitalsPeriod{1500};

// Load in whole percent between two samples; 0 when nothing can be said. A sample that
// could be taken becomes the new baseline.
int cpuLoadPercent(SystemControl::CpuTimes& baseline, const std::optional<SystemControl::CpuTimes>& now);
int ramPercent(SystemControl& sys);

// "vitals.sub" and "vitals.unsub": one pusher per subscribed phone.
class VitalsService {
 public:
  VitalsService(SystemControl& sys, Clock& clock, Log& log);
  ~VitalsService();
  VitalsService(const VitalsService&) = delete;
  VitalsService& operator=(const VitalsService&) = delete;

  void registerRoutes(Routes& routes);

  // Replaces any pusher of the connection; the first message comes one period later.
  void start(Conn& c);
  // Stops the connection's pusher, if any, and waits for it to end.
  void stop(Conn& c);
  size_t pushers();

 private:
  SystemControl& sys_;
  Clock& clock_;
  Log& log_;
  std::mutex mu_;
  std::map<uint64_t, std::unique_ptr<Worker>> pushers_;
};
