#include "platform/x11/x11_screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/headless/headless_screen.h"
#include "platform/pixels/box_scale.h"
#include "platform/x11/x11_xlib.h"

namespace {

// A segment of shared memory the server writes the grabbed rectangle into; remade when
// the lens changes size.
class ShmImage {
 public:
  ShmImage(XDisplay* d, int32_t w, int32_t h) : d_(d) {
    int screen = DefaultScreen(d);
    img_ = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                           nullptr, &info_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!img_) return;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img_->bytes_per_line) * static_cast<size_t>(h),
                         IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    info_.shmaddr = img_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    // Marked for removal at once: it goes when both sides detach, even if we crash.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      info_.shmaddr = img_->data = nullptr;
      return;
    }
    info_.readOnly = False;
    attached_ = XShmAttach(d, &info_) != 0;
    XSync(d, False);
  }
  ~ShmImage() {
    if (attached_) {
      XShmDetach(d_, &info_);
      XSync(d_, False);
    }
    if (info_.shmaddr) shmdt(info_.shmaddr);
    if (img_) {
      img_->data = nullptr;
      XDestroyImage(img_);
    }
  }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  bool ok() const { return attached_ && img_ && img_->bits_per_pixel == 32; }
  XImage* image() { return img_; }
  int32_t width() const { return img_ ? img_->width : 0; }
  int32_t height() const { return img_ ? img_->height : 0; }

 private:
  XDisplay* d_;
  XShmSegmentInfo info_{};
  XImage* img_ = nullptr;
  bool attached_ = false;
};

class X11Capturer final : public ScreenCapturer {
 public:
  X11Capturer(XDisplay* d, int32_t w, int32_t h) : d_(d), w_(w), h_(h) {
    int ev = 0, err = 0;
    hasFixes_ = XFixesQueryExtension(d, &ev, &err) != 0;
    // A monitor laid out or made primary anew comes as a RandR event or, for monitors a
    // client sets, as the root's ConfigureNotify; either drops the primary's corner we keep,
    // so a frame needs no RandR round trip of its own.
    if (XRRQueryExtension(d, &rrEvent_, &err))
      XRRSelectInput(d, DefaultRootWindow(d), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
  }
  ~X11Capturer() override {
    shm_.reset();
    XCloseDisplay(d_);
  }
  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }

  bool grab(int32_t x, int32_t y, int32_t cw, int32_t ch, std::span<uint8_t> frame) override {
    if (cw <= 0 || ch <= 0 || frame.size() < frameBytes()) return false;
    RootOffset o = origin();
    int screen = DefaultScreen(d_);
    int32_t rootW = DisplayWidth(d_, screen), rootH = DisplayHeight(d_, screen);
    // The rectangle on the root, kept inside it: a lens hanging off the desktop shows its edge.
    int32_t rx = x + o.x, ry = y + o.y;
    cw = std::min(cw, rootW);
    ch = std::min(ch, rootH);
    rx = std::clamp(rx, 0, rootW - cw);
    ry = std::clamp(ry, 0, rootH - ch);
    if (!shm_ || shm_->width() != cw || shm_->height() != ch) {
      shm_.reset();
      shm_ = std::make_unique<ShmImage>(d_, cw, ch);
    }
    if (!shm_->ok()) {
      shm_.reset();
      return false;
    }
    if (!XShmGetImage(d_, DefaultRootWindow(d_), shm_->image(), rx, ry, AllPlanes)) return false;
    XImage* img = shm_->image();
    // A 24-bit TrueColor screen lays pixels out as B, G, R, X in memory.
    bool bgr = img->red_mask == 0xFF0000;
    boxScale(reinterpret_cast<const uint8_t*>(img->data), img->bytes_per_line, cw, ch, frame.data(), w_, h_, bgr);
    if (hasFixes_) drawCursor(rx, ry, cw, ch, frame);
    return true;
  }

 private:
  // The primary's corner on the root, asked of the server only after a change. Reading the
  // events never waits, and keeps the connection's idea of the root's size current too.
  RootOffset origin() {
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == ConfigureNotify ||
          (rrEvent_ && (e.type == rrEvent_ + RRScreenChangeNotify || e.type == rrEvent_ + RRNotify))) {
        XRRUpdateConfiguration(&e);
        origin_.reset();
      }
    }
    if (!origin_) origin_ = primaryOrigin(d_);
    return *origin_;
  }

  // The pointer's own image, its alpha kept, at the lens's scale.
  void drawCursor(int32_t rx, int32_t ry, int32_t cw, int32_t ch, std::span<uint8_t> frame) {
    XFixesCursorImage* c = XFixesGetCursorImage(d_);
    if (!c) return;
    double sx = static_cast<double>(w_) / cw, sy = static_cast<double>(h_) / ch;
    double left = (c->x - c->xhot - rx) * sx, top = (c->y - c->yhot - ry) * sy;
    int32_t dw = std::max(1, static_cast<int32_t>(std::lround(c->width * sx)));
    int32_t dh = std::max(1, static_cast<int32_t>(std::lround(c->height * sy)));
    int32_t x0 = static_cast<int32_t>(std::floor(left)), y0 = static_cast<int32_t>(std::floor(top));
    for (int32_t j = std::max(0, -y0); j < dh && y0 + j < h_; j++) {
      int32_t srcY = std::min<int32_t>(c->height - 1, static_cast<int32_t>(j / sy));
      for (int32_t i = std::max(0, -x0); i < dw && x0 + i < w_; i++) {
        int32_t srcX = std::min<int32_t>(c->width - 1, static_cast<int32_t>(i / sx));
        // XFixes gives premultiplied ARGB, one pixel in each long.
        auto p = static_cast<uint32_t>(c->pixels[static_cast<size_t>(srcY) * c->width + static_cast<size_t>(srcX)]);
        uint32_t a = p >> 24;
        if (a == 0) continue;
        uint8_t* d = &frame[(static_cast<size_t>(y0 + j) * static_cast<size_t>(w_) + static_cast<size_t>(x0 + i)) * 4];
        uint32_t src[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
        for (int k = 0; k < 3; k++) d[k] = static_cast<uint8_t>(std::min<uint32_t>(255, src[k] + d[k] * (255 - a) / 255));
      }
    }
    XFree(c);
  }

  XDisplay* d_;
  int32_t w_, h_;
  bool hasFixes_ = false;
  int rrEvent_ = 0;
  std::optional<RootOffset> origin_;
  std::unique_ptr<ShmImage> shm_;
};

class X11Screen final : public Screen {
 public:
  explicit X11Screen(XDisplay* d) : d_(d) {}
  ~X11Screen() override { XCloseDisplay(d_); }

  Size primarySize() override {
    std::lock_guard<std::mutex> lk(mu_);
    for (const Monitor& m : readMonitors(d_))
      if (m.primary) return {m.w, m.h};
    return {};
  }

  int32_t dpi() override {
    std::lock_guard<std::mutex> lk(mu_);
    // The resource database as it is now, not as it was when we connected.
    XWindow root = DefaultRootWindow(d_);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<int32_t> dpi;
    if (XGetWindowProperty(d_, root, XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      dpi = xftDpi(std::string_view(reinterpret_cast<const char*>(data), n));
      XFree(data);
    }
    if (dpi) return *dpi;
    int screen = DefaultScreen(d_);
    int mm = DisplayWidthMM(d_, screen);
    if (mm <= 0) return 0;
    return static_cast<int32_t>(std::lround(DisplayWidth(d_, screen) * 25.4 / mm));
  }

  std::vector<Monitor> monitors() override {
    std::lock_guard<std::mutex> lk(mu_);
    return readMonitors(d_);
  }

  std::unique_ptr<ScreenCapturer> newCapturer(int32_t width, int32_t height) override {
    if (width <= 0 || height <= 0) return nullptr;
    // The capture loop's own connection: it grabs on its thread, unhindered by ours.
    XDisplay* d = XOpenDisplay(DisplayString(d_));
    if (!d) return nullptr;
    if (!XShmQueryExtension(d)) {
      XCloseDisplay(d);
      return nullptr;
    }
    return std::make_unique<X11Capturer>(d, width, height);
  }

  std::unique_ptr<JpegEncoder> newJpegEncoder() override { return makeHeadlessJpegEncoder(); }

 private:
  // Sizes are asked from connection tasks and the edge watcher alike.
  std::mutex mu_;
  XDisplay* d_;
};

}  // namespace

std::vector<Monitor> readMonitors(_XDisplay* d) {
  std::vector<Monitor> out;
  int n = 0;
  if (XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &n)) {
    for (int i = 0; i < n; i++) out.push_back(Monitor{m[i].x, m[i].y, m[i].width, m[i].height, m[i].primary != 0});
    XRRFreeMonitors(m);
  }
  if (out.empty()) {
    int screen = DefaultScreen(d);
    return {Monitor{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), true}};
  }
  auto primary = std::find_if(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
  if (primary == out.end()) primary = out.begin();
  primary->primary = true;
  int32_t px = primary->x, py = primary->y;
  for (Monitor& m : out) {
    m.x -= px;
    m.y -= py;
  }
  return out;
}

RootOffset primaryOrigin(_XDisplay* d) {
  int n = 0;
  RootOffset o;
  if (XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &n)) {
    int pick = 0;
    for (int i = 0; i < n; i++)
      if (m[i].primary) pick = i;
    if (n > 0) o = {m[pick].x, m[pick].y};
    XRRFreeMonitors(m);
  }
  return o;
}

std::optional<int32_t> xftDpi(std::string_view resources) {
  constexpr std::string_view key = "Xft.dpi:";
  size_t at = 0;
  while ((at = resources.find(key, at)) != std::string_view::npos) {
    if (at == 0 || resources[at - 1] == '\n') {
      std::string value(resources.substr(at + key.size(), resources.find('\n', at) - at - key.size()));
      char* end = nullptr;
      double v = std::strtod(value.c_str(), &end);
      if (end != value.c_str() && v >= 1 && v <= 10000) return static_cast<int32_t>(std::lround(v));
      return std::nullopt;
    }
    at += key.size();
  }
  return std::nullopt;
}

std::unique_ptr<Screen> makeX11Screen(const std::string& display) {
  XDisplay* d = XOpenDisplay(display.c_str());
  if (!d) return nullptr;
  return std::make_unique<X11Screen>(d);
}
