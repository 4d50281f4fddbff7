#pragma once
// "vitals": processor, memory and volume figures pushed to a subscribed phone every 1.5 s.
#include <chrono>
#include <optional>

#include "base/clock.h"
#include "base/log.h"
#include "base/worker.h"

#include "platform/platform.h"
#include "wire/per_conn.h"
#include "wire/service.h"

inline constexpr std::chrono::milliseconds kVitalsPeriod{1500};

// Load in whole percent between two samples; 0 when nothing can be said. A sample that
// could be taken becomes the new baseline.
int cpuLoadPercent(SystemControl::CpuTimes& baseline, const std::optional<SystemControl::CpuTimes>& now);
int ramPercent(SystemControl& sys);
// -1 when the level cannot be read, 0 when muted, otherwise the level in whole percent.
int volPercent(SystemControl& sys);

// A leaving phone's pusher ends last of what the phone itself left running.
inline constexpr CloseStep kVitalsCloseStep{ClosePhase::phoneState, 50};

// "vitals.sub" and "vitals.unsub": one pusher per subscribed phone.
class VitalsService final : public Service {
 public:
  VitalsService(SystemControl& sys, Clock& clock, Log& log);
  ~VitalsService() override;
  VitalsService(const VitalsService&) = delete;
  VitalsService& operator=(const VitalsService&) = delete;

  void registerRoutes(Routes& routes) override;
  void stop() override { pushers_.clear(); }

  // Replaces any pusher of the connection; the first message comes one period later.
  void subscribe(Conn& c);
  // Stops the connection's pusher, if any, and waits for it to end.
  void unsubscribe(Conn& c);
  size_t pushers();

 private:
  SystemControl& sys_;
  Clock& clock_;
  Log& log_;
  PerConn<Worker> pushers_;
};
