#include "screenview/screenview.h"

#include <vector>

#include "base/bounded_queue.h"
#include "base/ticker.h"
#include "platform/pixels/pixel_hash.h"

namespace {

// The monitor a view shows now, and the list it was picked from; a view that only ever
// showed the primary screen never asks for the list, so it behaves as it always did.
struct tvShown {
  Monitor area;
  std::vector<Monitor> list;
  int32_t index = -1;
};

tvShown shownMonitor(Screen& screen, const tvView& v, std::optional<Input::Point> cursor) {
  const bool across = v.follow == kTvFollowAnyMonitor && !v.manual;
  tvShown out;
  if (v.mon >= 0 || across) out.list = screen.monitors();
  if (out.list.empty()) {
    Screen::Size s = primaryScreenSize(screen);
    out.area = {0, 0, s.w, s.h, true};
    return out;
  }
  out.index = static_cast<int32_t>(tvPickMonitor(out.list, v.mon, across, cursor));
  out.area = out.list[static_cast<size_t>(out.index)];
  return out;
}

// A captured frame on its way to the encoder.
struct pending {
  std::vector<uint8_t> pix;
  bool native = false;
  double mag = 1;
  // The lens it was grabbed through: the lens may move while the frame waits.
  int64_t seq = 0;
};

}  // namespace

class ScreenViewService::tvSession {
 public:
  tvSession(Conn& c, Screen& screen, Input& input, Clock& clock, int32_t w, int32_t h, double zoom,
            std::string follow)
      : cs_(c), screen_(screen), input_(input), clock_(clock), lens(w, h, zoom, std::move(follow)) {}
  // Destroying the session stops its loop and waits for it.
  ~tvSession() { loop_.stop(); }

  void start() {
    loop_.start([this](const StopSignal& stop) { loop(stop); });
  }

 private:
  void loop(const StopSignal& stop);
  void encode(BoundedQueue<pending>& pendingFrames, BoundedQueue<std::vector<uint8_t>>& freeBufs);
  void sendErr() { cs_.send({{"t", "tv.err"}, {"err", "capture"}}); }

  Conn& cs_;
  Screen& screen_;
  Input& input_;
  Clock& clock_;

 public:
  tvLensState lens;

 private:
  Worker loop_;  // last: stopped before the rest goes
};

void ScreenViewService::tvSession::loop(const StopSignal& stop) {
  const int32_t w = lens.w(), h = lens.h();
  std::unique_ptr<ScreenCapturer> cap = screen_.newCapturer(w, h);
  if (!cap) {
    Ticker retry(clock_, kTvCaptureRetry);
    while (!cap) {
      sendErr();
      if (!retry.wait(stop)) return;
      cap = screen_.newCapturer(w, h);
    }
  }
  Ticker tick(clock_, kTvTick);
  // Three frames circulate: the one grabbed into, one waiting for the encoder and the one
  // being encoded, so a frame is handed over without a copy.
  const size_t len = cap->frameBytes();
  std::vector<uint8_t> frame(len);
  BoundedQueue<std::vector<uint8_t>> freeBufs(2);
  (void)freeBufs.tryOffer(std::vector<uint8_t>(len));
  (void)freeBufs.tryOffer(std::vector<uint8_t>(len));
  BoundedQueue<pending> pendingFrames(1);
  // Joined below, after the queue it drains is closed.
  Worker encoder([&](const StopSignal&) { encode(pendingFrames, freeBufs); });

  int failures = 0;
  // What went to the encoder last: an unchanged frame through the same lens is not encoded
  // again until kTvStillRepeat has passed.
  std::optional<Clock::Mono> sentAt;
  uint64_t sentHash = 0;
  int64_t sentSeq = 0;
  tvRect sentRect;
  // The capturer's last grab is the picture sent last, so "unchanged since the last grab"
  // means unchanged since the frame the phone has.
  bool lastGrabSent = false;
  while (tick.wait(stop)) {
    const double fov = fovPx(screen_.dpi());
    const tvView view = lens.snapshot();
    const tvShown shown = shownMonitor(screen_, view, input_.cursorPos());
    if (shown.index >= 0 && shown.index != view.mon) lens.showMonitor(shown.index);
    tvRect r = tvRegionOn(shown.area, w, h, view, input_.cursorPos(), fov);
    const Clock::Mono now = clock_.monoNow();
    // Where the screen can say nothing changed, the same lens needs no grab at all.
    const bool resendDue = !sentAt || now - *sentAt >= kTvStillRepeat;
    const bool stillHere =
        !resendDue && lastGrabSent && r == sentRect && cap->unchangedSinceLastGrab(r.x, r.y, r.w, r.h);
    if (!stillHere && !cap->grab(r.x, r.y, r.w, r.h, frame)) {
      if (++failures == kTvGrabFailures) sendErr();
      continue;
    }
    failures = 0;
    tvLens l = lens.latchLens(r, input_.cursorPos(), fov);
    if (auto state = lens.stateDue(l, now, shown.list)) cs_.send(*state);
    if (stillHere) continue;

    const uint64_t hash = pixelHash(frame);
    lastGrabSent = !resendDue && hash == sentHash && l.seq == sentSeq;
    if (lastGrabSent) continue;

    // The encoder only takes from the queue, so a free place seen here stays free.
    if (pendingFrames.size() >= pendingFrames.capacity()) continue;  // one frame already waits: this one is dropped
    std::optional<std::vector<uint8_t>> next = freeBufs.tryTake();
    if (!next) continue;  // the other frames are busy: this capture is skipped
    (void)pendingFrames.tryOffer(pending{std::move(frame), r.w <= cap->width(),
                                         r.w > 0 ? static_cast<double>(cap->width()) / r.w : 1.0, l.seq});
    frame = std::move(*next);
    sentAt = now, sentHash = hash, sentSeq = l.seq, sentRect = r;
    lastGrabSent = true;
  }
  pendingFrames.close();
  encoder.stop();
}

void ScreenViewService::tvSession::encode(BoundedQueue<pending>& pendingFrames,
                                          BoundedQueue<std::vector<uint8_t>>& freeBufs) {
  const int32_t w = lens.w(), h = lens.h();
  // Made here: an encoder belongs to the thread that uses it.
  std::unique_ptr<JpegEncoder> jpeg = screen_.newJpegEncoder();
  while (std::optional<pending> p = pendingFrames.take()) {
    std::optional<OutMap> message;
    if (jpeg) {
      if (auto bytes = jpeg->encode(p->pix, w, h, tvQuality(p->native, p->mag)))
        message = tvFrameMessage(w, h, p->seq, *bytes);
    }
    // Back before the frame is written, so the next capture can fill it meanwhile.
    (void)freeBufs.tryOffer(std::move(p->pix));
    if (message) cs_.sendLatest(kTvFrameSlot, *message);
  }
}

ScreenViewService::ScreenViewService(Screen& screen, Input& input, Clock& clock, Log& log)
    : screen_(screen), input_(input), clock_(clock), log_(log) {}

ScreenViewService::~ScreenViewService() { stop(); }

template <class Fn>
void ScreenViewService::tvWith(Conn& c, Fn&& fn) {
  if (auto s = sessions_.find(c.id())) fn(*s);
}

void ScreenViewService::registerRoutes(Routes& r) {
  r.route("tv.sub", Tier::extended, [this](Conn& c, const msg& m) { tvStart(c, m.W, m.H, m.F, m.Z, m.Mon); });
  r.route("tv.mon", Tier::extended, [this](Conn& c, const msg& m) {
    if (!m.Mon) return;
    tvWith(c, [&](tvSession& s) { s.lens.askMonitor(*m.Mon, screen_.monitors(), false); });
  });
  r.route("tv.unsub", Tier::extended, [this](Conn& c, const msg&) { tvStop(c); });
  r.route("tv.zoom", Tier::extended, [this](Conn& c, const msg& m) {
    tvWith(c, [&](tvSession& s) { s.lens.setZoom(m.Z, fovPx(screen_.dpi())); });
  });
  r.route("tv.pan", Tier::extended, [this](Conn& c, const msg& m) {
    tvWith(c, [&](tvSession& s) { s.lens.pan(m.Dx, m.Dy, shownArea(s), input_.cursorPos()); });
  });
  r.route("tv.point", Tier::extended, [this](Conn& c, const msg& m) {
    tvWith(c, [&](tvSession& s) {
      if (auto to = s.lens.point(m.X, m.Y, m.Sq, shownArea(s))) input_.setCursorPos(to->x, to->y);
    });
  });
  r.route("tv.follow", Tier::extended, [this](Conn& c, const msg& m) {
    tvWith(c, [&](tvSession& s) { s.lens.setFollow(m.F, shownArea(s), input_.cursorPos()); });
  });
  r.onClose(kScreenViewCloseStep, [this](Conn& c) { tvStop(c); });
}

Monitor ScreenViewService::shownArea(tvSession& s) {
  return shownMonitor(screen_, s.lens.snapshot(), input_.cursorPos()).area;
}

void ScreenViewService::tvStart(Conn& c, int64_t w, int64_t h, const std::string& follow, double z,
                                std::optional<int64_t> mon) {
  tvStop(c);
  int32_t fw = tvSide(w), fh = tvSide(h);
  double zoom = resolveTVZoom(fw, z, fovPx(screen_.dpi()));
  std::string f = follow.empty() ? "auto" : follow;
  auto s = std::make_shared<tvSession>(c, screen_, input_, clock_, fw, fh, zoom, f);
  if (mon) s->lens.askMonitor(*mon, screen_.monitors(), true);
  s->start();
  sessions_.replace(c.id(), std::move(s));
  log_.logf("tv on: %dx%d zoom %.1f follow %s", fw, fh, zoom, f.c_str());
}

void ScreenViewService::tvStop(Conn& c) { sessions_.drop(c.id()); }
