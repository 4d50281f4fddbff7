// The overlay window on X11. Made and served on the overlay thread, which owns the X
// connection; wake writes to an eventfd the thread polls beside that connection.
#include "platform/x11/x11_overlay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kTitle[] = "Solvaray Overlay";


struct Frame {
  int32_t x = 0, y = 0, width = 1920, height = 1080;
};

// The primary monitor by RandR, else the first, else the whole screen.
Frame primaryFrame(Display* dpy, Window root) {
  Frame f;
  int w = DisplayWidth(dpy, DefaultScreen(dpy)), h = DisplayHeight(dpy, DefaultScreen(dpy));
  if (w > 0 && h > 0) f = {0, 0, w, h};
  int ev = 0, err = 0, n = 0;
  if (!XRRQueryExtension(dpy, &ev, &err)) return f;
  XRRMonitorInfo* mons = XRRGetMonitors(dpy, root, True, &n);
  if (!mons) return f;
  const XRRMonitorInfo* pick = nullptr;
  for (int i = 0; i < n; ++i)
    if (mons[i].primary) pick = &mons[i];
  if (!pick && n > 0) pick = &mons[0];
  if (pick && pick->width > 0 && pick->height > 0) f = {pick->x, pick->y, pick->width, pick->height};
  XRRFreeMonitors(mons);
  return f;
}

// Shared memory only reaches a server on this machine: a TCP display gets plain images
// (an attach it refuses would be a fatal protocol error).
bool localConnection(Display* dpy) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (getsockname(ConnectionNumber(dpy), reinterpret_cast<sockaddr*>(&a), &n) != 0) return false;
  return a.ss_family == AF_UNIX;
}

// The picture the overlay thread draws into, in shared memory where the server can read
// it, else in our own memory sent with each present.
class Picture {
 public:
  Picture(Display* dpy, Visual* visual, int32_t w, int32_t h) : dpy_(dpy) {
    if (XShmQueryExtension(dpy) && localConnection(dpy)) {
      image_ = XShmCreateImage(dpy, visual, 32, ZPixmap, nullptr, &shm_, static_cast<unsigned>(w),
                               static_cast<unsigned>(h));
      if (image_ && image_->bytes_per_line == w * 4) {
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(h),
                            IPC_CREAT | 0600);
        if (shm_.shmid >= 0) {
          void* at = shmat(shm_.shmid, nullptr, 0);
          // Marked for removal now, so no segment outlives a crash; it lives while attached.
          shmctl(shm_.shmid, IPC_RMID, nullptr);
          if (at != reinterpret_cast<void*>(-1)) {
            shm_.shmaddr = image_->data = static_cast<char*>(at);
            shm_.readOnly = True;
            if (XShmAttach(dpy, &shm_)) {
              XSync(dpy, False);
              attached_ = true;
              return;
            }
            shmdt(at);
          }
        }
      }
      if (image_) {
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
      }
    }
    own_.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    image_ = XCreateImage(dpy, visual, 32, ZPixmap, 0, reinterpret_cast<char*>(own_.data()),
                          static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
  }
  ~Picture() {
    if (attached_) {
      XShmDetach(dpy_, &shm_);
      XSync(dpy_, False);
      shmdt(shm_.shmaddr);
    }
    if (image_) {
      image_->data = nullptr;  // ours, not Xlib's to free
      XDestroyImage(image_);
    }
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // The server is gone: the memory is let go without a word to it.
  void forget() {
    if (attached_) shmdt(shm_.shmaddr);
    attached_ = false;
  }

  std::span<uint8_t> pixels() {
    if (!image_) return {};
    return {reinterpret_cast<uint8_t*>(image_->data),
            static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(image_->height)};
  }

  void put(Drawable d, GC gc, const PixelRect& r) {
    if (!image_ || r.empty()) return;
    unsigned rw = static_cast<unsigned>(r.right - r.left), rh = static_cast<unsigned>(r.bottom - r.top);
    if (attached_)
      XShmPutImage(dpy_, d, gc, image_, r.left, r.top, r.left, r.top, rw, rh, False);
    else
      XPutImage(dpy_, d, gc, image_, r.left, r.top, r.left, r.top, rw, rh);
  }

 private:
  Display* dpy_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  std::vector<uint8_t> own_;
};

class X11Surface final : public OverlaySurface {
 public:
  // Takes the connection; everything below is made on it by open.
  X11Surface(Display* dpy, Log& log, std::atomic<bool>& dimSaid) : dpy_(dpy), log_(log), dimSaid_(dimSaid) {}

  ~X11Surface() override {
    // A lost server has nothing left to free; Xlib's memory still is (a GC is client memory:
    // freeing it on a lost connection only drops the request).
    if (dead_) {
      picture_->forget();
      picture_.reset();
      if (maskGc_) XFreeGC(dpy_, maskGc_);
      if (gc_) XFreeGC(dpy_, gc_);
      XCloseDisplay(dpy_);
      if (wakeFd_ >= 0) close(wakeFd_);
      return;
    }
    picture_.reset();
    if (maskGc_) XFreeGC(dpy_, maskGc_);
    if (mask_) XFreePixmap(dpy_, mask_);
    if (gc_) XFreeGC(dpy_, gc_);
    if (backing_) XFreePixmap(dpy_, backing_);
    if (win_) XDestroyWindow(dpy_, win_);
    if (colormap_) XFreeColormap(dpy_, colormap_);
    XCloseDisplay(dpy_);
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  // False, with the reason logged, when the desktop cannot show such a window.
  bool make() {
    // Nothing of the overlay is worth ending the host for: a lost server only ends the
    // overlay's wait, and nothing more is asked of that connection.
    XSetIOErrorExitHandler(
        dpy_, [](Display*, void* self) { static_cast<X11Surface*>(self)->dead_ = true; }, this);
    int screen = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen);
    int shapeEv = 0, shapeErr = 0;
    if (!XFixesQueryExtension(dpy_, &fixesEvent_, &fixesError_) || !XShapeQueryExtension(dpy_, &shapeEv, &shapeErr)) {
      log_.logf("Overlay: the X server lacks the XFixes or SHAPE extension; the overlay is not shown");
      return false;
    }
    XVisualInfo vi{};
    if (!XMatchVisualInfo(dpy_, screen, 32, TrueColor, &vi)) {
      log_.logf("Overlay: the X server offers no 32-bit visual; the overlay is not shown");
      return false;
    }
    frame_ = primaryFrame(dpy_, root_);
    colormap_ = XCreateColormap(dpy_, root_, vi.visual, AllocNone);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.colormap = colormap_;
    a.border_pixel = 0;
    a.save_under = False;
    win_ = XCreateWindow(dpy_, root_, frame_.x, frame_.y, static_cast<unsigned>(frame_.width),
                         static_cast<unsigned>(frame_.height), 0, 32, InputOutput, vi.visual,
                         CWOverrideRedirect | CWColormap | CWBorderPixel | CWSaveUnder, &a);
    XStoreName(dpy_, win_, kTitle);
    // Every click goes to the windows beneath.
    XserverRegion none = XFixesCreateRegion(dpy_, nullptr, 0);
    XFixesSetWindowShapeRegion(dpy_, win_, ShapeInput, 0, 0, none);
    XFixesDestroyRegion(dpy_, none);
    // The picture lives in a pixmap the server repaints the window from by itself, so
    // nothing is lost while unmapped and no exposure needs an answer from this thread.
    backing_ = XCreatePixmap(dpy_, win_, static_cast<unsigned>(frame_.width), static_cast<unsigned>(frame_.height), 32);
    gc_ = XCreateGC(dpy_, backing_, 0, nullptr);
    XSetWindowBackgroundPixmap(dpy_, win_, backing_);
    mask_ = XCreatePixmap(dpy_, win_, static_cast<unsigned>(frame_.width), static_cast<unsigned>(frame_.height), 1);
    maskGc_ = XCreateGC(dpy_, mask_, 0, nullptr);
    // Nothing shows until a present puts its opaque pixels in.
    XSetForeground(dpy_, maskGc_, 0);
    XFillRectangle(dpy_, mask_, maskGc_, 0, 0, static_cast<unsigned>(frame_.width), static_cast<unsigned>(frame_.height));
    picture_ = std::make_unique<Picture>(dpy_, vi.visual, frame_.width, frame_.height);
    // Who composites may change while we run; windows mapped later are stacked under us.
    char cmName[32];
    std::snprintf(cmName, sizeof cmName, "_NET_WM_CM_S%d", screen);
    cmAtom_ = XInternAtom(dpy_, cmName, False);
    XFixesSelectSelectionInput(dpy_, root_, cmAtom_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSelectInput(dpy_, root_, SubstructureNotifyMask);
    composited_ = XGetSelectionOwner(dpy_, cmAtom_) != None;
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    XSync(dpy_, False);
    return wakeFd_ >= 0;
  }

  int32_t width() const override { return frame_.width; }
  int32_t height() const override { return frame_.height; }
  std::span<uint8_t> pixels() override { return picture_ ? picture_->pixels() : std::span<uint8_t>{}; }

  void present(const PixelRect& changed) override {
    if (dead_) return;
    PixelRect whole{0, 0, frame_.width, frame_.height};
    // A hidden window shows the whole picture again: what it showed last is stale.
    PixelRect r = shown_ ? changed : whole;
    r = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, frame_.width), std::min(r.bottom, frame_.height)};
    if (shown_ && r.empty()) return;
    if (!shown_) {
      // Asked again at each showing, in case its news is still on the way.
      bool now = XGetSelectionOwner(dpy_, cmAtom_) != None;
      if (now != composited_) compositorChanged(now);
    }
    picture_->put(backing_, gc_, r);
    if (!composited_) updateShape(r);
    if (shown_)
      XClearArea(dpy_, win_, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                 static_cast<unsigned>(r.bottom - r.top), False);
    if (!shown_) {
      // Mapped once it holds the new picture, so the old one never flashes up.
      XMapRaised(dpy_, win_);
      shown_ = true;
    }
    // The server must have read the shared picture before the thread draws the next.
    XSync(dpy_, False);
  }

  void hide() override {
    if (!shown_ || dead_) return;
    XUnmapWindow(dpy_, win_);
    XSync(dpy_, False);
    shown_ = false;
  }

  bool waitForWake() override {
    for (;;) {
      if (dead_) return false;
      handleEvents();
      if (dead_) return false;
      pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {ConnectionNumber(dpy_), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[0].revents & POLLIN) {
        uint64_t n = 0;
        [[maybe_unused]] ssize_t got = read(wakeFd_, &n, sizeof n);
        return true;
      }
      if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) dead_ = true;
    }
  }

  void wake() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t put = write(wakeFd_, &one, sizeof one);
  }

 private:
  void handleEvents() {
    while (!dead_ && XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == fixesEvent_ + XFixesSelectionNotify) {
        bool now = XGetSelectionOwner(dpy_, cmAtom_) != None;
        if (now != composited_) compositorChanged(now);
      } else if (e.type == MapNotify && e.xmap.window != win_ && shown_) {
        XRaiseWindow(dpy_, win_);
      }
    }
    if (!dead_) XFlush(dpy_);
  }

  void compositorChanged(bool composited) {
    composited_ = composited;
    if (composited_) {
      // The compositor shows the alpha itself: the whole window again.
      XShapeCombineMask(dpy_, win_, ShapeBounding, 0, 0, None, ShapeSet);
    } else if (shown_) {
      updateShape({0, 0, frame_.width, frame_.height});
    }
    XSync(dpy_, False);
  }

  void updateShape(const PixelRect& r) {
    std::span<uint8_t> px = picture_->pixels();
    ShapeBits b = opaqueBits(px.data(), frame_.width, frame_.height, r);
    if (b.bits.empty()) return;
    int32_t rw = r.right - r.left, rh = r.bottom - r.top;
    XImage* img = XCreateImage(dpy_, nullptr, 1, XYBitmap, 0, reinterpret_cast<char*>(b.bits.data()),
                               static_cast<unsigned>(rw), static_cast<unsigned>(rh), 8, b.bytesPerRow);
    if (img) {
      img->byte_order = LSBFirst;
      img->bitmap_bit_order = LSBFirst;
      XSetForeground(dpy_, maskGc_, 1);
      XSetBackground(dpy_, maskGc_, 0);
      XPutImage(dpy_, mask_, maskGc_, img, 0, 0, r.left, r.top, static_cast<unsigned>(rw), static_cast<unsigned>(rh));
      img->data = nullptr;
      XDestroyImage(img);
    }
    XShapeCombineMask(dpy_, win_, ShapeBounding, 0, 0, mask_, ShapeSet);
    // A dimmed mode fills the screen with translucent black: without a compositor it
    // cannot be shown, and a person should learn why from the log.
    uint64_t screenPixels = static_cast<uint64_t>(frame_.width) * static_cast<uint64_t>(frame_.height);
    if (b.translucent * 4 > screenPixels && !dimSaid_.exchange(true))
      log_.logf(
          "Overlay: no compositing manager runs on this X display, so the dimmed modes (spotlight, square) "
          "cannot be shown; the pointer, ink, black, white and the timer still are");
  }

  Display* dpy_;
  Log& log_;
  std::atomic<bool>& dimSaid_;
  Window root_ = 0, win_ = 0;
  Colormap colormap_ = 0;
  GC gc_ = nullptr, maskGc_ = nullptr;
  Pixmap mask_ = 0, backing_ = 0;
  Frame frame_;
  std::unique_ptr<Picture> picture_;
  Atom cmAtom_ = None;
  int fixesEvent_ = 0, fixesError_ = 0;
  int wakeFd_ = -1;
  bool composited_ = false, shown_ = false, dead_ = false;
};

class X11Overlay final : public OverlayDisplay {
 public:
  X11Overlay(Log& log, std::string displayName) : log_(log), displayName_(std::move(displayName)) {}

  std::unique_ptr<OverlaySurface> open() override {
    Display* dpy = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!dpy) {
      log_.logf("Overlay: the X display cannot be opened; the overlay is not shown");
      return nullptr;
    }
    // Xlib's own handler ends the process when any server connection breaks. Ours only
    // returns, so each connection's exit handler decides: the overlay's marks itself
    // lost, the others keep Xlib's default (which still ends the process).
    XSetIOErrorHandler([](Display*) { return 0; });
    auto s = std::make_unique<X11Surface>(dpy, log_, dimSaid_);
    if (!s->make()) return nullptr;
    return s;
  }

  std::vector<uint8_t> textCoverage(std::string_view text, int32_t width, int32_t height, int32_t fontHeight,
                                    int weight, bool centred) override {
    return pangoTextCoverage(text, width, height, fontHeight, weight, centred);
  }

 private:
  Log& log_;
  const std::string displayName_;
  std::atomic<bool> dimSaid_{false};
};

}  // namespace

ShapeBits opaqueBits(const uint8_t* bgra, int32_t width, int32_t height, const PixelRect& rect) {
  ShapeBits b;
  PixelRect r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width),
              std::min(rect.bottom, height)};
  if (r.empty() || !bgra) return b;
  int32_t rw = r.right - r.left;
  b.bytesPerRow = (rw + 7) / 8;
  b.bits.assign(static_cast<size_t>(b.bytesPerRow) * static_cast<size_t>(r.bottom - r.top), 0);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* row = bgra + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(r.left)) * 4;
    uint8_t* out = b.bits.data() + static_cast<size_t>(y - r.top) * static_cast<size_t>(b.bytesPerRow);
    for (int32_t x = 0; x < rw; ++x) {
      uint8_t a = row[static_cast<size_t>(x) * 4 + 3];
      if (a == 255)
        out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (1u << (x & 7)));
      else if (a != 0)
        ++b.translucent;
    }
  }
  return b;
}

std::unique_ptr<OverlayDisplay> makeX11Overlay(Log& log, std::string displayName) {
  return std::make_unique<X11Overlay>(log, std::move(displayName));
}
