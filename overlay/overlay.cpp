#include "overlay/overlay.h"

#include <utility>

Overlay::Overlay(OverlayDisplay& display, Clock& clock) : display_(display), clock_(clock) {}

Overlay::~Overlay() { stop(); }

void Overlay::registerRoutes(Routes& r) {
  r.route("ovl.mode", Tier::extended,
          [this](Conn&, const msg& m) { SetMode({.mode = m.M, .rf = m.Rf, .dim = m.Dim, .col = m.Col}); });
  // The dispatcher times it for the input telemetry.
  r.route("ovl.move", Tier::extended, [this](Conn&, const msg& m) { Move(m.X, m.Y); });
  r.route("ovl.ink", Tier::extended, [this](Conn&, const msg& m) { Ink(m.X, m.Y, m.P); });
  r.route("ovl.timer", Tier::extended, [this](Conn&, const msg& m) { SetTimer(m.On, m.Secs, m.Warn); });
  r.route("ovl.clear", Tier::extended, [this](Conn&, const msg&) { Clear(); });
  // The dispatcher runs this only for a phone that had opened a session.
  r.onClose(kOverlayResetStep, [this](Conn&) { Reset(); });
}

void Overlay::start() {
  if (started_) return;
  started_ = true;
  thread_.start([this](const StopSignal& stop) { run(stop); });
}

void Overlay::stop() {
  thread_.requestStop();
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (surface_) surface_->wake();
  }
  thread_.stop();
}

void Overlay::SetMode(const ovlModeArgs& a) {
  if (a.mode == "off") {
    Reset();
    return;
  }
  ovlCmd c;
  c.kind = ovlCmdKind::cmdMode;
  c.mode = a.mode;
  c.rf = a.rf;
  c.dim = a.dim;
  c.col = a.col;
  enqueue(std::move(c));
}

void Overlay::Reset() {
  resets_.fetch_add(1);
  wake();
}

void Overlay::Clear() { enqueue({.kind = ovlCmdKind::cmdClear}); }

void Overlay::Move(double x, double y) {
  ovlCmd c;
  c.kind = ovlCmdKind::cmdMove;
  c.x = x;
  c.y = y;
  enqueue(std::move(c));
}

void Overlay::Ink(double x, double y, const std::string& p) {
  ovlCmd c;
  c.kind = ovlCmdKind::cmdInk;
  c.x = x;
  c.y = y;
  c.ink = p;
  enqueue(std::move(c));
}

void Overlay::SetTimer(bool on, int64_t secs, bool warn) {
  ovlCmd c;
  c.kind = ovlCmdKind::cmdTimer;
  c.timerOn = on;
  c.timerSecs = secs;
  c.timerWarn = warn;
  enqueue(std::move(c));
}

void Overlay::enqueue(ovlCmd cmd) {
  const size_t bytes = sizeof(ovlCmd) + cmd.mode.size() + cmd.col.size() + cmd.ink.size();
  // Full, by count or by bytes: the command is lost and nobody is woken; the thread
  // catches up on its own.
  if (queuedBytes_.fetch_add(bytes) + bytes > kQueueBytes) {
    queuedBytes_.fetch_sub(bytes);
    return;
  }
  if (!cmds_.tryOffer({std::move(cmd), resets_.load(), bytes})) {
    queuedBytes_.fetch_sub(bytes);
    return;
  }
  wake();
}

void Overlay::wake() {
  std::lock_guard<std::mutex> lk(mu_);
  // Before the surface exists what was asked waits for the first drain.
  if (surface_) surface_->wake();
}

void Overlay::run(const StopSignal& stop) {
  std::unique_ptr<OverlaySurface> surface = display_.open();
  // Without a surface the overlay stays inert: commands fill the queue and are dropped.
  if (!surface) return;
  renderer r(surface->width(), surface->height(), display_);
  {
    std::lock_guard<std::mutex> lk(mu_);
    surface_ = surface.get();
  }
  drain(r, *surface);
  while (!stop.raised() && surface->waitForWake()) {
    if (stop.raised()) break;
    drain(r, *surface);
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    surface_ = nullptr;
  }
}

void Overlay::drain(renderer& r, OverlaySurface& s) {
  bool any = false;
  const ovlCmd reset{.kind = ovlCmdKind::cmdReset};
  auto resetUpTo = [&](uint64_t n) {
    if (n <= resetsApplied_) return;
    r.apply(reset);
    resetsApplied_ = n;
    any = true;
  };
  resetUpTo(resets_.load());
  while (std::optional<queuedCmd> q = cmds_.tryTake()) {
    queuedBytes_.fetch_sub(q->bytes);
    any = true;
    if (q->resetsBefore >= resetsApplied_) {
      resetUpTo(q->resetsBefore);
      r.apply(q->cmd);
      continue;
    }
    // Queued before a reset that already landed: what the reset undoes (mode, ink) is
    // dropped; what it leaves alone ends as if it had come first.
    if (q->cmd.kind == ovlCmdKind::cmdMove) {
      r.apply(q->cmd);
    } else if (q->cmd.kind == ovlCmdKind::cmdTimer) {
      r.apply(q->cmd);
      r.apply(reset);
    }
  }
  if (!any) return;
  std::span<uint8_t> pix = s.pixels();
  // No bitmap: nothing can be drawn, so nothing is shown.
  if (!r.showing() || pix.empty()) {
    s.hide();
    return;
  }
  s.present(r.draw(pix));
}
