#pragma once
// The screen view: a live, zoomable picture of the primary screen for a phone.
//
//   phone -> tv.sub {w, h, z, f[, mon]} host -> tv.state {f, fr, z, nat, m, sq[, cx, cy][, mons, mon]}
//   phone -> tv.zoom / tv.pan /         host -> tv.frame {w, h, sq, d}  (newest frame only)
//            tv.point / tv.follow /     host -> tv.err {err: "capture"}
//            tv.mon {mon}
//   phone -> tv.unsub
//
// A phone that never names a monitor sees the primary one, with exactly the states it always
// had; one that does ("mon" in tv.sub, or tv.mon) gets the monitor list and the index shown
// in every state. Follow "cursor-any" lets the lens cross to the monitor the cursor is on.
//
// Per view a capture loop ticks 30 times a second on a worker of its own: it latches the
// lens, grabs it into a frame and hands that frame to the view's encoder task through a
// one-frame queue. Three frames circulate between them, so a slow encoder or a phone that
// reads slowly costs skipped captures, never a backlog: frames go out through the
// connection's latest-wins slot.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/worker.h"
#include "platform/platform.h"
#include "screenview/tv_lens.h"
#include "wire/per_conn.h"
#include "wire/service.h"

inline constexpr std::chrono::nanoseconds kTvTick{33'333'333};
inline constexpr std::chrono::milliseconds kTvCaptureRetry{2500};
// An unchanged frame (same pixels, same lens) is sent again no sooner than this, so a phone
// that joined late or lost one still gets it; a still screen costs a grab a tick.
inline constexpr std::chrono::milliseconds kTvStillRepeat{1000};
// Consecutive failed grabs (about a second's worth) that make one "tv.err".
inline constexpr int kTvGrabFailures = 30;
// The connection's latest-wins slot that carries frames.
inline constexpr int kTvFrameSlot = 6;

// A leaving phone's view ends after its cast clean-up and before its edge watcher.
inline constexpr CloseStep kScreenViewCloseStep{ClosePhase::phoneState, 30};

class ScreenViewService final : public Service {
 public:
  ScreenViewService(Screen& screen, Input& input, Clock& clock, Log& log);
  ~ScreenViewService() override;
  ScreenViewService(const ScreenViewService&) = delete;
  ScreenViewService& operator=(const ScreenViewService&) = delete;

  void registerRoutes(Routes& routes) override;
  void stop() override { sessions_.clear(); }

  // Replaces any view of the connection.
  void tvStart(Conn& c, int64_t w, int64_t h, const std::string& follow, double z,
               std::optional<int64_t> mon = std::nullopt);
  // Ends the connection's view, if any, and waits for its loop.
  void tvStop(Conn& c);
  size_t views() const { return sessions_.size(); }

  class tvSession;

 private:
  template <class Fn>
  void tvWith(Conn& c, Fn&& fn);
  // The monitor the view shows now, which its pins are fractions of.
  Monitor shownArea(tvSession& s);

  Screen& screen_;
  Input& input_;
  Clock& clock_;
  Log& log_;
  PerConn<tvSession> sessions_;
};
