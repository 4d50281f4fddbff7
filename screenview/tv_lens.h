#pragma once
// One view's steering and lenses. The capture loop latches a lens per captured frame and
// asks whether a state is due; the phone's steering changes the follow mode, zoom and pin;
// "tv.point" maps a point of the lens the phone was looking at. Every method takes the
// lock itself and none holds it while a message is written.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "screenview/tv_geometry.h"
#include "wire/wire_out.h"

// The rectangle one frame shows, and how it is reported.
struct tvLens {
  int32_t x = 0, y = 0, w = 0, h = 0;
  int64_t seq = 0;     // changes only when the rectangle changes
  double zoom = 0;     // effective: field of view over width, capped by the screen
  std::string follow;  // as reported
  std::string resolved;
  bool manual = false;
  double mag = 0;      // output width over lens width
  bool ok = false;     // false only for the lens before the first latch
};

// Lenses kept for "tv.point": the last distinct ones, so a point made while the lens
// moved still finds the lens its frame was taken through.
inline constexpr size_t kTvLensRing = 8;
// State pushes: a change goes out at most this often, and an unchanged lens is repeated
// after kTvStateRepeat.
inline constexpr std::chrono::milliseconds kTvStateGap{100}, kTvStateRepeat{1000};

// The "tv.frame" message of a w × h frame's JPEG bytes, shown through lens seq.
OutMap tvFrameMessage(int32_t w, int32_t h, int64_t seq, std::span<const uint8_t> jpeg);

class tvLensState {
 public:
  tvLensState(int32_t w, int32_t h, double zoom, std::string follow);

  int32_t w() const { return w_; }
  int32_t h() const { return h_; }
  tvView snapshot();
  tvLens latchLens(const tvRect& r, std::optional<Input::Point> cursor, double fov);
  // The lens with that sequence if still kept, else the current one.
  tvLens lensFor(int64_t seq);
  // The "tv.state" to send now for the lens just latched, recorded as sent; nothing when
  // none is due. A view whose phone named a monitor also gets the list and the one shown.
  std::optional<OutMap> stateDue(const tvLens& lens, Clock::Mono now, const std::vector<Monitor>& monitors);

  // Steering. The monitor shown and the cursor are read by the caller, outside the lock;
  // pins are fractions of that monitor.
  void setFollow(const std::string& f, const Monitor& shown, std::optional<Input::Point> cursor);
  void setZoom(double z, double fov);
  void pan(double dx, double dy, const Monitor& shown, std::optional<Input::Point> cursor);
  // Where to put the cursor for point (x, y) of lens seq; the view is pinned where that lens
  // was. Nothing when no usable lens was latched.
  std::optional<Input::Point> point(double x, double y, int64_t seq, const Monitor& shown);
  // A monitor named by the phone ("mon" of "tv.sub", or "tv.mon"): from then on its states
  // carry the monitors. An index the list lacks shows the primary when subscribing and is
  // ignored when switching; switching leaves the follow-across mode for plain following.
  void askMonitor(int64_t index, const std::vector<Monitor>& monitors, bool subscribing);
  // The monitor the capture loop found itself showing.
  void showMonitor(int32_t index);
  bool monitorsAsked();

 private:
  void pinToLensLocked(const tvLens& lens, const Monitor& shown);
  tvLens lensForLocked(int64_t seq) const;

  const int32_t w_, h_;
  std::mutex mu_;  // guards every field below
  double zoom_;
  std::string follow_;
  bool manual_ = false;
  double panX_ = 0.5, panY_ = 0.5;
  tvLens lens_;
  std::deque<tvLens> ring_;
  int64_t lensSeq_ = 0;
  bool lensOK_ = false;
  int64_t lastStateSeq_ = 0;
  std::string lastStateFollow_;
  bool lastStateManual_ = false;
  int32_t lastCurX_ = 0, lastCurY_ = 0;
  std::optional<Clock::Mono> lastStateAt_;
  int32_t curX_ = 0, curY_ = 0;
  int32_t mon_ = -1, lastStateMon_ = -1;
  bool monitorsAsked_ = false;
};
