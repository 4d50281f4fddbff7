#include "screenview/screenview.h"

#include <vector>

#include "base/bounded_queue.h"
#include "base/ticker.h"

namespace {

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
  while (tick.wait(stop)) {
    Screen::Size screen = primaryScreenSize(screen_);
    const double fov = fovPx(screen_.dpi());
    tvRect r = tvRegion(screen, w, h, lens.snapshot(), input_.cursorPos(), fov);
    if (!cap->grab(r.x, r.y, r.w, r.h, frame)) {
      if (++failures == kTvGrabFailures) sendErr();
      continue;
    }
    failures = 0;
    tvLens l = lens.latchLens(r, input_.cursorPos(), fov);
    if (auto state = lens.stateDue(l, clock_.monoNow())) cs_.send(*state);

    // The encoder only takes from the queue, so a free place seen here stays free.
    if (pendingFrames.size() >= pendingFrames.capacity()) continue;  // one frame already waits: this one is dropped
    std::optional<std::vector<uint8_t>> next = freeBufs.tryTake();
    if (!next) continue;  // the other frames are busy: this capture is skipped
    (void)pendingFrames.tryOffer(pending{std::move(frame), r.w <= cap->width(),
                                         r.w > 0 ? static_cast<double>(cap->width()) / r.w : 1.0, l.seq});
    frame = std::move(*next);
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
  r.route("tv.sub", Tier::extended, [this](Conn& c, const msg& m) { tvStart(c, m.W, m.H, m.F, m.Z); });
  r.route("tv.unsub", Tier::extended, [this](Conn& c, const msg&) { tvStop(c); });
  r.route("tv.zoom", Tier::extended, [this](Conn& c, const msg& m) {
    tvWith(c, [&](tvSession& s) { s.lens.setZoom(m.Z, fovPx(screen_.dpi())); });
  });
  r.route("tv.pan", Tier::extended, [this](Conn& c, const msg& m) {
    tvWith(c, [&](tvSession& s) { s.lens.pan(m.Dx, m.Dy, primaryScreenSize(screen_), input_.cursorPos()); });
  });
  r.route("tv.point", Tier::extended, [this](Conn& c, const msg& m) {
    tvWith(c, [&](tvSession& s) {
      if (auto to = s.lens.point(m.X, m.Y, m.Sq, primaryScreenSize(screen_))) input_.setCursorPos(to->x, to->y);
    });
  });
  r.route("tv.follow", Tier::extended, [this](Conn& c, const msg& m) {
    tvWith(c, [&](tvSession& s) { s.lens.setFollow(m.F, primaryScreenSize(screen_), input_.cursorPos()); });
  });
  r.onClose(kScreenViewCloseStep, [this](Conn& c) { tvStop(c); });
}

void ScreenViewService::tvStart(Conn& c, int64_t w, int64_t h, const std::string& follow, double z) {
  tvStop(c);
  int32_t fw = tvSide(w), fh = tvSide(h);
  double zoom = resolveTVZoom(fw, z, fovPx(screen_.dpi()));
  std::string f = follow.empty() ? "auto" : follow;
  auto s = std::make_shared<tvSession>(c, screen_, input_, clock_, fw, fh, zoom, f);
  s->start();
  sessions_.replace(c.id(), std::move(s));
  log_.logf("tv on: %dx%d zoom %.1f follow %s", fw, fh, zoom, f.c_str());
}

void ScreenViewService::tvStop(Conn& c) { sessions_.drop(c.id()); }
