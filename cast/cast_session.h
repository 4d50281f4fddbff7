#pragma once
// Casting the PC's screen to a TV over the wireless display built into the system. The
// host cannot pick the TV itself: it opens the system's Connect panel (Win+K), tells the
// phone to pick the TV there, and then reads the display topology once a second to learn
// when a wireless-display output appears and when it goes away.
//
//   cast.start ──▶ cast.status starting/launching ──▶ Win+K ──▶ cast.err nomirror
//              ──▶ every second to attached phones: cast.status starting/guided
//              ──▶ (output seen) cast.status casting ... (output gone, cast.stop, tray,
//                  Quit, or 120 s without an output) cast.status stopped
//
// At most one session per host; it belongs to the host, not to the phone that started it.
// Lock order: castMu_ before the scanner's, the power request's and the tray's locks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/worker.h"
#include "platform/display.h"
#include "wire/service.h"
#include "wire/subscribers.h"

inline constexpr std::chrono::seconds kCastGuidance{120};
inline constexpr std::chrono::seconds kCastTick{1};
inline constexpr int kTopologyAttempts = 3;
inline constexpr uint16_t kVkLeftWin = 0x5B, kVkK = 0x4B;

// What a session needs from the rest of the host.
struct CastSessionLinks {
  // One key event through the host's keyboard injection.
  std::function<void(uint16_t vk, bool up)> sendKey;
  std::function<bool()> miracastAvailable;
  // The scanner's name for a target id; empty when it does not know it.
  std::function<std::string(const std::string& id)> targetName;
  // Shows the tray's cast item with the target's name, or hides it. Called under castMu_.
  std::function<void(bool on, const std::string& name)> trayCastUpdate;
};

struct castSession {
  std::string sid;
  std::string state;  // "starting", then "casting"
  std::string stage;  // "launching", then "guided"; empty once casting
  std::string targetId, targetName, quality;
  int64_t startedAt = 0;  // Unix seconds when casting began
  Clock::Mono guidedUntil{};
  std::unique_ptr<Worker> runner;
};

class CastSessions {
 public:
  CastSessions(Display& display, Clock& clock, Log& log, CastSessionLinks links);
  ~CastSessions();
  CastSessions(const CastSessions&) = delete;
  CastSessions& operator=(const CastSessions&) = delete;

  void castStart(Conn& c, const msg& m);
  // Ends the session when "sid" is empty or names it; no reply either way.
  void castStop(const msg& m);
  // The phone hears the session's messages from now on, and its state at once.
  void castAttach(Conn& c);
  void castDetach(Conn& c);
  // Ends any session (the tray's item, Quit).
  void castShutdown();
  // Whether a wireless-display output is active, and whether the topology could be read.
  std::pair<bool, bool> miracastPathActive();
  // Ends any session and joins every task; a "cast.start" after it starts nothing.
  void stop();

  size_t attached() const { return attached_.size(); }

 private:
  void winKTap();
  void castRun(castSession* s, const StopSignal& stop);
  void castTeardown(castSession* s, const std::string& reason);
  void powerAssert(bool on);
  OutMap stateOf(const castSession& s) const;
  // Joins the runners of sessions that ended; never from a runner.
  void reapRunners();

  Display& display_;
  Clock& clock_;
  Log& log_;
  CastSessionLinks links_;
  Subscribers attached_;

  std::mutex castMu_;  // guards current_, castSeq_, stopped_ and the current session's fields
  std::shared_ptr<castSession> current_;
  uint64_t castSeq_ = 0;
  bool stopped_ = false;  // after stop nothing new starts
  bool topologyFailureLogged_ = false;  // guarded by topologyMu_
  std::mutex topologyMu_;

  std::mutex endedMu_;  // guards ended_: runners of sessions that ended, to be joined
  std::vector<std::unique_ptr<Worker>> ended_;

  std::mutex powerMu_;  // guards power_
  std::unique_ptr<Worker> power_;
};
