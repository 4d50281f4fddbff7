/*
 * Holds one view's steering and its recent lenses behind a single mutex. A snapshot feeds the
 * region arithmetic, latchLens numbers and stores the resulting rectangle, and stateDue compares
 * that lens with what was last sent to decide whether to report it. Steering calls change the
 * mode, zoom and pin that the next snapshot returns. The pin is the lens centre as fractions of
 * the shown monitor, and it counts only while manual_ is set.
 */
#include "screenview/tv_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/base64.h"

OutMap tvFrameMessage(int32_t w, int32_t h, int64_t seq, std::span<const uint8_t> jpeg) {
  OutMap m{{"t", "tv.frame"}, {"w", w}, {"h", h}, {"sq", seq}};
  // Put in by move: listed above, the frame's text would be copied once more.
  m.emplace("d", base64Encode(jpeg));
  return m;
}

tvLensState::tvLensState(int32_t w, int32_t h, double zoom, std::string follow)
    : w_(w), h_(h), zoom_(zoom), follow_(std::move(follow)) {}

tvView tvLensState::snapshot() {
  std::lock_guard<std::mutex> lk(mu_);
  return {follow_, manual_, zoom_, panX_, panY_, mon_};
}

tvLens tvLensState::latchLens(const tvRect& r, std::optional<Input::Point> cursor, double fov) {
  std::lock_guard<std::mutex> lk(mu_);
  // The first latch always counts, so real sequences start at 1 and 0 can mean "no particular
  // lens" in lensForLocked.
  if (!lensOK_ || r.x != lens_.x || r.y != lens_.y || r.w != lens_.w || r.h != lens_.h) lensSeq_++;
  tvLens l;
  l.x = r.x, l.y = r.y, l.w = r.w, l.h = r.h;
  l.seq = lensSeq_;
  // Mode "off" also sets manual_, but is reported under its own name; "manual" is for a view
  // pinned by a pan or a point while another mode is selected.
  bool pinned = manual_ && follow_ != "off";
  l.follow = pinned ? "manual" : follow_;
  l.resolved = pinned ? "manual" : (l.follow == "auto" || l.follow == "caret" || l.follow == kTvFollowAnyMonitor) ? "cursor"
                                                                                             : l.follow;
  l.manual = manual_;
  // An empty rectangle would divide by zero; zoom and mag then stay 0.
  if (r.w > 0) {
    l.zoom = fov / r.w;
    l.mag = static_cast<double>(w_) / r.w;
  }
  l.ok = true;
  lens_ = l;
  lensOK_ = true;
  // An unreadable cursor leaves the last known position.
  if (cursor) curX_ = cursor->x, curY_ = cursor->y;
  // An unchanged rectangle refreshes its entry, as mode and pin may differ. The ring therefore
  // holds distinct sequences, and a still lens does not push older ones out.
  if (!ring_.empty() && ring_.back().seq == l.seq) {
    ring_.back() = l;
  } else {
    ring_.push_back(l);
    if (ring_.size() > kTvLensRing) ring_.pop_front();
  }
  return l;
}

tvLens tvLensState::lensForLocked(int64_t seq) const {
  // Searched from the newest. A sequence that has dropped out of the ring falls through to the
  // current lens, which has ok false before the first latch.
  if (seq > 0)
    for (auto it = ring_.rbegin(); it != ring_.rend(); ++it)
      if (it->seq == seq) return *it;
  return lens_;
}

tvLens tvLensState::lensFor(int64_t seq) {
  std::lock_guard<std::mutex> lk(mu_);
  return lensForLocked(seq);
}

std::optional<OutMap> tvLensState::stateDue(const tvLens& lens, Clock::Mono now,
                                            const std::vector<Monitor>& monitors) {
  if (!lens.ok) return std::nullopt;
  int32_t curX, curY, mon = -1;
  {
    std::lock_guard<std::mutex> lk(mu_);
    bool modeChanged = lens.follow != lastStateFollow_ || lens.manual != lastStateManual_ || mon_ != lastStateMon_;
    bool seqChanged = lens.seq != lastStateSeq_;
    // Measured from the last position sent, not the last one seen, so slow drift adds up: from 10,
    // a cursor at 11 is ignored and one at 12 counts. The 64-bit difference cannot overflow.
    bool moved = std::abs(int64_t{curX_} - lastCurX_) > 1 || std::abs(int64_t{curY_} - lastCurY_) > 1;
    bool first = !lastStateAt_;
    auto elapsed = first ? std::chrono::nanoseconds::max() : now - *lastStateAt_;
    // A new follow mode or pin goes out at once. A lens that moves with the cursor makes a
    // new sequence every tick; those go out no more often than cursor motion does.
    bool send = first || modeChanged || elapsed > kTvStateRepeat || ((seqChanged || moved) && elapsed > kTvStateGap);
    if (!send) return std::nullopt;
    // Recorded only when sending, so a change held back stays pending: a lens that moves 40 ms
    // after a push is reported by the first call more than 100 ms after it.
    lastStateSeq_ = lens.seq;
    lastStateFollow_ = lens.follow;
    lastStateManual_ = lens.manual;
    lastCurX_ = curX_;
    lastCurY_ = curY_;
    lastStateAt_ = now;
    lastStateMon_ = mon_;
    curX = curX_;
    curY = curY_;
    // A view still at -1 is reported as monitor 0. For a phone that never named a monitor, mon
    // stays -1 and the list is left out below.
    if (monitorsAsked_) mon = std::max(mon_, 0);
  }
  OutMap m{{"t", "tv.state"}, {"f", lens.follow}, {"fr", lens.resolved}, {"z", lens.zoom},
           {"nat", false},    {"m", lens.mag},    {"sq", lens.seq}};
  if (lens.w > 0 && lens.h > 0) {
    // The cursor's place within the lens, from 0 to 1. Both keys are omitted when it lies outside,
    // which happens when a pinned lens does not contain it.
    double cx = static_cast<double>(curX - lens.x) / lens.w, cy = static_cast<double>(curY - lens.y) / lens.h;
    if (cx >= 0 && cx <= 1 && cy >= 0 && cy <= 1) {
      m["cx"] = cx;
      m["cy"] = cy;
    }
  }
  if (mon >= 0) {
    OutList list;
    for (const Monitor& d : monitors)
      list.push_back(OutMap{{"x", d.x}, {"y", d.y}, {"w", d.w}, {"h", d.h}, {"primary", d.primary}});
    m["mons"] = std::move(list);
    m["mon"] = mon;
  }
  return m;
}

void tvLensState::askMonitor(int64_t index, const std::vector<Monitor>& monitors, bool subscribing) {
  std::lock_guard<std::mutex> lk(mu_);
  monitorsAsked_ = true;
  bool known = index >= 0 && static_cast<uint64_t>(index) < monitors.size();
  // monitorsAsked_ is already set here, so even an ignored index makes later states carry the
  // monitor list.
  if (!known && !subscribing) return;
  mon_ = static_cast<int32_t>(tvPickMonitor(monitors, index, false, std::nullopt));
  if (!subscribing && follow_ == kTvFollowAnyMonitor) follow_ = "auto";
}

void tvLensState::showMonitor(int32_t index) {
  std::lock_guard<std::mutex> lk(mu_);
  mon_ = index;
}

bool tvLensState::monitorsAsked() {
  std::lock_guard<std::mutex> lk(mu_);
  return monitorsAsked_;
}

// Stores the lens centre as the pin, the inverse of what tvRegion does with panX and panY. A 360
// wide lens at x 2020 on a 1920 wide monitor starting at 1920 gives (100 + 180) / 1920, about
// 0.146. The caller must hold mu_ and have checked that the monitor's sides are not zero.
void tvLensState::pinToLensLocked(const tvLens& lens, const Monitor& shown) {
  panX_ = static_cast<double>(lens.x - shown.x + lens.w / 2) / shown.w;
  panY_ = static_cast<double>(lens.y - shown.y + lens.h / 2) / shown.h;
}

void tvLensState::setFollow(const std::string& f, const Monitor& shown, std::optional<Input::Point> cursor) {
  const Screen::Size screen{shown.w, shown.h};
  std::lock_guard<std::mutex> lk(mu_);
  follow_ = f.empty() ? "auto" : f;
  if (follow_ != "off") {
    manual_ = false;
    return;
  }
  // A view already pinned keeps its pin. Otherwise the last lens is frozen where it lay, so the
  // picture does not jump; before any latch, the cursor's position is used.
  if (!manual_) {
    if (lensOK_ && screen.w > 0 && screen.h > 0)
      pinToLensLocked(lens_, shown);
    else
      cursorFraction(tvOnMonitor(cursor, shown), screen, panX_, panY_);
  }
  manual_ = true;
}

void tvLensState::setZoom(double z, double fov) {
  std::lock_guard<std::mutex> lk(mu_);
  zoom_ = resolveTVZoom(w_, z, fov);
}

void tvLensState::pan(double dx, double dy, const Monitor& shown, std::optional<Input::Point> cursor) {
  std::lock_guard<std::mutex> lk(mu_);
  // The first pan starts from the cursor, not from a stale pin left by earlier steering. With the
  // cursor at 0.3 of the width, a dx of 0.1 pins at 0.4.
  if (!manual_) {
    cursorFraction(tvOnMonitor(cursor, shown), {shown.w, shown.h}, panX_, panY_);
    manual_ = true;
  }
  panX_ = tvClamp(panX_ + dx, 0, 1);
  panY_ = tvClamp(panY_ + dy, 0, 1);
}

std::optional<Input::Point> tvLensState::point(double x, double y, int64_t seq, const Monitor& shown) {
  std::lock_guard<std::mutex> lk(mu_);
  // The Locked variant is needed because mu_ is already held and std::mutex is not recursive.
  tvLens lens = lensForLocked(seq);
  if (!lens.ok || lens.w <= 0 || lens.h <= 0) return std::nullopt;
  x = tvClamp(x, 0, 1);
  y = tvClamp(y, 0, 1);
  // Maps the fractions into the lens: x 0.5 in a 360 wide lens at 100 gives 280.
  Input::Point to{static_cast<int32_t>(lens.x + lens.w * x), static_cast<int32_t>(lens.y + lens.h * y)};
  // Pinned to the lens the point was made in, which may be older than the current one. An existing
  // pin is left alone.
  if (!manual_) {
    if (shown.w > 0 && shown.h > 0) pinToLensLocked(lens, shown);
    manual_ = true;
  }
  return to;
}
