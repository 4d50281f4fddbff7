/*
 * Opens windows on an X11 server, running each on a thread with its own display connection. The
 * host's open() builds a window whose thread creates it, then loops over X events, requests from
 * other threads and the model's timer, and finally tears it down. Other threads never touch the
 * connection: they set bits in an atomic word and wake the loop, and read back the id, frame count
 * and open flag through atomics. Painting happens in the loop alone, after waiting events and
 * requests have been taken in, so a burst of them costs one frame.
 */
#include "platform/x11/x11_windows.h"

// Xlib calls its window type "Window", as the seam does ours.
#define Window XWindow
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#undef Window
#include <cairo.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "base/log.h"
#include "base/worker.h"
#include "platform/window_placement.h"
#include "platform/x11/wake_pipe.h"
#include "platform/x11/x11_canvas.h"

namespace {

// The class every window of the program shares, so the desktop groups them under the
// program's entry and icon.
constexpr const char* kResourceName = "solvaray-host";
constexpr const char* kResourceClass = "Solvaray-host";

// Interned once per connection and kept, since a lookup is a round trip to the server. False as
// the last argument creates a missing name, so its atom can still be compared and sent.
struct Atoms {
  Atom protocols, deleteWindow, netName, utf8, netActive, netState, attention, workArea, wmCheck, pid;
  explicit Atoms(Display* d)
      : protocols(XInternAtom(d, "WM_PROTOCOLS", False)),
        deleteWindow(XInternAtom(d, "WM_DELETE_WINDOW", False)),
        netName(XInternAtom(d, "_NET_WM_NAME", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        netActive(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
        netState(XInternAtom(d, "_NET_WM_STATE", False)),
        attention(XInternAtom(d, "_NET_WM_STATE_DEMANDS_ATTENTION", False)),
        workArea(XInternAtom(d, "_NET_WORKAREA", False)),
        wmCheck(XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False)),
        pid(XInternAtom(d, "_NET_WM_PID", False)) {}
};

// The first four cardinals of a root window property, when it has them.
bool rootCardinals(Display* d, Atom property, long out[4]) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Success is also the answer for a property that does not exist; then the count is 0, and the
  // check below turns it down.
  if (XGetWindowProperty(d, DefaultRootWindow(d), property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success)
    return false;
  // Xlib hands out 32-bit property items as an array of long, even where long has 64 bits, hence
  // the cast in the loop. On false, out is left unset and must not be read.
  bool ok = data && format == 32 && count >= 4;
  if (ok)
    for (int i = 0; i < 4; i++) out[i] = reinterpret_cast<long*>(data)[i];
  if (data) XFree(data);
  return ok;
}

// Decides how activate() works: a root window that names one check window counts as managed, so
// the manager is asked instead of the focus being set directly.
bool hasWindowManager(Display* d, const Atoms& a) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool ok = XGetWindowProperty(d, DefaultRootWindow(d), a.wmCheck, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            data && count == 1;
  if (data) XFree(data);
  return ok;
}

// The property holds x, y, width and height, while UiRect takes edges: 0, 30, 1920, 1050 becomes
// 0, 30, 1920, 1080. With no usable property the whole screen is the work area.
UiRect workAreaOf(Display* d, const Atoms& a) {
  long w[4];
  if (rootCardinals(d, a.workArea, w) && w[2] > 0 && w[3] > 0)
    return {static_cast<int32_t>(w[0]), static_cast<int32_t>(w[1]), static_cast<int32_t>(w[0] + w[2]),
            static_cast<int32_t>(w[1] + w[3])};
  int s = DefaultScreen(d);
  return {0, 0, DisplayWidth(d, s), DisplayHeight(d, s)};
}

// A message to the window manager about one of our windows, the EWMH way.
void sendToRoot(Display* d, XWindow w, Atom type, long l0, long l1, long l2) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  // These two masks on the root window are how the event reaches the window manager, which selects
  // for them there.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

class X11Window final : public Window {
 public:
  X11Window(std::string display, std::shared_ptr<WindowModel> model, Log& log)
      : display_(std::move(display)), model_(std::move(model)), spec_(model_->spec()), log_(log) {
    // Started in the body, when the members are ready. spec_ is read through model_, which is
    // declared before it, because the parameter has been moved from by then.
    thread_.start([this](const StopSignal&) { run(); });
  }
  ~X11Window() override {
    // The request has to come before stop(): the loop does not look at the stop signal and may be
    // asleep in poll() with no time limit.
    post(kDestroy);
    thread_.stop();
  }

  void raise() override { post(kRaise); }
  void focus() override { post(kFocus); }
  void invalidate() override { post(kPaint); }
  bool isOpen() const override { return open_.load(); }
  unsigned long id() const { return xid_.load(); }
  uint64_t framesShown() const { return frames_.load(); }

 private:
  // Single bits, so requests posted before the loop looks merge: a raise and a focus give 2 | 4 =
  // 6, and posting either again changes nothing.
  static constexpr unsigned kPaint = 1, kRaise = 2, kFocus = 4, kDestroy = 8;

  // Callable from any thread. The bit is set before the wake, so a loop that wakes finds it.
  void post(unsigned what) {
    pending_.fetch_or(what);
    wake_.wake();
  }
  void run();
  bool create();
  void loop();
  void paint();
  void activate(bool demandAttention);
  void destroy();

  const std::string display_;
  std::shared_ptr<WindowModel> model_;
  const WindowSpec spec_;
  Log& log_;
  WakePipe wake_;
  std::atomic<unsigned> pending_{0};
  std::atomic<unsigned long> xid_{0};
  std::atomic<uint64_t> frames_{0};
  // True from construction, before the window exists, until its thread has finished; a failed
  // create() turns it false as well.
  std::atomic<bool> open_{true};
  // The rest belongs to the window's thread.
  Display* dpy_ = nullptr;
  std::unique_ptr<Atoms> atoms_;
  XWindow win_ = 0;
  double scale_ = 1;
  int32_t w_ = 0, h_ = 0;
  // focusWhenMapped_ starts true, so the first MapNotify activates the window without a request.
  bool mapped_ = false, focusWhenMapped_ = true;
  // Declared last, so it is destroyed first, while the members its thread uses still exist.
  Worker thread_;
};

// The body of the window's thread. destroy() copes with a create() that stopped halfway, and open_
// turns false after the connection is closed.
void X11Window::run() {
  model_->opening();
  if (create()) loop();
  destroy();
  open_.store(false);
}

bool X11Window::create() {
  // A null name makes Xlib use $DISPLAY.
  dpy_ = XOpenDisplay(display_.empty() ? nullptr : display_.c_str());
  if (!dpy_) {
    log_.logf("ui: no X display for the window \"%s\"", spec_.title.c_str());
    return false;
  }
  atoms_ = std::make_unique<Atoms>(dpy_);
  // The string belongs to the connection and is not freed here; it is null when the server has no
  // resources set.
  const char* resources = XResourceManagerString(dpy_);
  scale_ = scaleFromResources(resources ? resources : "");
  const UiRect work = workAreaOf(dpy_, *atoms_);
  Placement p = centreInWorkArea(scaledSize(spec_.clientWidth, scale_), scaledSize(spec_.clientHeight, scale_), work,
                                 scale_);
  // Without fitAfterSizing the window takes its full scaled size, whatever size the placement
  // gave; the placement's position is kept.
  if (!spec_.fitAfterSizing) {
    p.width = scaledSize(spec_.clientWidth, scale_);
    p.height = scaledSize(spec_.clientHeight, scale_);
  }
  w_ = p.width;
  h_ = p.height;

  const int screen = DefaultScreen(dpy_);
  XSetWindowAttributes attrs{};
  // No background: the back buffer covers every pixel, so nothing flashes before it.
  attrs.background_pixmap = None;
  // On a resize the server keeps the old picture at the top left until the next paint, where the
  // default gravity would discard it.
  attrs.bit_gravity = NorthWestGravity;
  attrs.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | KeyPressMask;
  win_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), p.x, p.y, static_cast<unsigned>(w_),
                       static_cast<unsigned>(h_), 0, CopyFromParent, InputOutput, CopyFromParent,
                       CWBackPixmap | CWBitGravity | CWEventMask, &attrs);
  if (!win_) return false;

  XStoreName(dpy_, win_, spec_.title.c_str());
  XChangeProperty(dpy_, win_, atoms_->netName, atoms_->utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(spec_.title.data()), static_cast<int>(spec_.title.size()));
  XClassHint cls{const_cast<char*>(kResourceName), const_cast<char*>(kResourceClass)};
  XSetClassHint(dpy_, win_, &cls);
  // A long, not a pid_t, because Xlib reads format 32 data as longs.
  long pid = static_cast<long>(getpid());
  XChangeProperty(dpy_, win_, atoms_->pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid),
                  1);
  XSizeHints* hints = XAllocSizeHints();
  if (hints) {
    // The smallest size still shows everything, Close button included; never more than the screen.
    hints->flags = PMinSize | PPosition | PSize;
    // Capped by the work area: a scaled minimum of 1200 on a work area 1080 high becomes 1080.
    hints->min_width = std::min(scaledSize(spec_.minWidth, scale_), work.width());
    hints->min_height = std::min(scaledSize(spec_.minHeight, scale_), work.height());
    hints->x = p.x;
    hints->y = p.y;
    hints->width = w_;
    hints->height = h_;
    XSetWMNormalHints(dpy_, win_, hints);
    XFree(hints);
  }
  XWMHints wm{};
  wm.flags = InputHint | StateHint;
  wm.input = True;
  wm.initial_state = NormalState;
  XSetWMHints(dpy_, win_, &wm);
  // Taking part in this protocol turns the close box into a ClientMessage for loop(); without it a
  // manager may simply cut the connection.
  Atom protocols[] = {atoms_->deleteWindow};
  XSetWMProtocols(dpy_, win_, protocols, 1);
  XMapRaised(dpy_, win_);
  XFlush(dpy_);
  // Published after the flush, so another thread that reads the id gets one whose creation has
  // already been sent.
  xid_.store(win_);
  return true;
}

void X11Window::activate(bool demandAttention) {
  // Focusing a window that is not viewable is an X error, so the wish is kept for MapNotify, which
  // passes raiseOnOpen in place of this call's demandAttention.
  if (!mapped_) {
    focusWhenMapped_ = true;
    return;
  }
  XRaiseWindow(dpy_, win_);
  if (hasWindowManager(dpy_, *atoms_)) {
    // Source 1: an application's own request, which the manager may refuse to steal focus.
    sendToRoot(dpy_, win_, atoms_->netActive, 1, CurrentTime, 0);
    // The leading 1 means "add this state" in EWMH.
    if (demandAttention) sendToRoot(dpy_, win_, atoms_->netState, 1, static_cast<long>(atoms_->attention), 0);
  } else {
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
  }
  XFlush(dpy_);
}

void X11Window::paint() {
  if (w_ <= 0 || h_ <= 0) return;
  const int screen = DefaultScreen(dpy_);
  Visual* visual = DefaultVisual(dpy_, screen);
  // Painted in our own memory and put on the screen in one go. Text drawn by cairo on an
  // X surface keeps its glyphs on the server in a cache cairo shares between all the
  // windows' connections, and a glyph freed through the wrong one is an X error that
  // ends the program.
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w_, h_);
  cairo_t* cr = cairo_create(frame);
  {
    CairoCanvas c(cr, w_, h_, scale_);
    model_->paint(c);
  }
  cairo_destroy(cr);
  // Cairo must finish its drawing before the pixels are read behind its back.
  cairo_surface_flush(frame);
  GC gc = XCreateGC(dpy_, win_, 0, nullptr);
  XImage* image = nullptr;
  // This is the layout of cairo's RGB24, with red in bits 16 to 23, so the frame's memory can be
  // sent without conversion.
  if (DefaultDepth(dpy_, screen) == 24 && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
      visual->blue_mask == 0xFF)
    image = XCreateImage(dpy_, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(cairo_image_surface_get_data(frame)),
                         static_cast<unsigned>(w_), static_cast<unsigned>(h_), 32,
                         cairo_image_surface_get_stride(frame));
  if (image) {
    // The pixels are in this machine's order; Xlib turns them round where the server's differs.
    const uint32_t probe = 1;
    image->byte_order = *reinterpret_cast<const unsigned char*>(&probe) == 1 ? LSBFirst : MSBFirst;
    XPutImage(dpy_, win_, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w_), static_cast<unsigned>(h_));
    // XDestroyImage would free the pixels too, and they belong to the cairo surface, which is
    // destroyed below.
    image->data = nullptr;  // the frame's
    XDestroyImage(image);
  } else {
    // A screen of another depth: cairo converts the picture (no text) on the way.
    Pixmap back = XCreatePixmap(dpy_, win_, static_cast<unsigned>(w_), static_cast<unsigned>(h_),
                                static_cast<unsigned>(DefaultDepth(dpy_, screen)));
    cairo_surface_t* surface = cairo_xlib_surface_create(dpy_, back, visual, w_, h_);
    cairo_t* copy = cairo_create(surface);
    cairo_set_source_surface(copy, frame, 0, 0);
    // Replaces the pixels instead of blending, as a new pixmap's contents are undefined.
    cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
    cairo_paint(copy);
    cairo_destroy(copy);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    XCopyArea(dpy_, back, win_, gc, 0, 0, static_cast<unsigned>(w_), static_cast<unsigned>(h_), 0, 0);
    XFreePixmap(dpy_, back);
  }
  XFreeGC(dpy_, gc);
  cairo_surface_destroy(frame);
  // A round trip: once it returns the frame is on the screen, for anyone who reads it.
  XSync(dpy_, False);
  frames_++;
}

void X11Window::loop() {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(spec_.timerMs);
  auto nextTick = Clock::now() + period;
  bool dirty = false, userClose = false;
  for (;;) {
    // The queue is emptied before painting, so a drag that brings twenty new sizes paints the last
    // one.
    while (XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      switch (e.type) {
        case Expose:
          // The count says how many Expose events still follow: of three with 2, 1 and 0, the last
          // one marks the window dirty.
          dirty = dirty || e.xexpose.count == 0;
          break;
        case MapNotify:
          mapped_ = true;
          if (focusWhenMapped_) {
            focusWhenMapped_ = false;
            activate(spec_.raiseOnOpen);
          }
          break;
        case UnmapNotify:
          mapped_ = false;
          break;
        case ConfigureNotify:
          // This event also reports moves, which need no new frame.
          if (e.xconfigure.width != w_ || e.xconfigure.height != h_) {
            w_ = e.xconfigure.width;
            h_ = e.xconfigure.height;
            dirty = true;
          }
          break;
        case ButtonPress:
          if (e.xbutton.button == Button1 && model_->click(e.xbutton.x, e.xbutton.y)) userClose = true;
          break;
        case KeyPress: {
          // Escape is the close box, as dialogs on this desktop have it.
          KeySym k = XLookupKeysym(&e.xkey, 0);
          if (k == XK_Escape) userClose = true;
          break;
        }
        case ClientMessage:
          if (e.xclient.message_type == atoms_->protocols &&
              static_cast<Atom>(e.xclient.data.l[0]) == atoms_->deleteWindow)
            userClose = true;
          break;
        default:
          break;
      }
      if (userClose) break;
    }
    if (userClose) {
      // The model hears of a close by the user here, before run() destroys the window; a kDestroy
      // request returns without this call.
      model_->closing();
      return;
    }
    // Drained before the bits are taken: a post landing in between is served now, and its wake
    // costs one spare round. The other way round, its wake could be swallowed and its bit left
    // waiting.
    wake_.drain();
    const unsigned asked = pending_.exchange(0);
    if (asked & kDestroy) return;
    if (asked & (kRaise | kFocus)) activate((asked & kRaise) != 0);
    if (asked) dirty = true;
    if (spec_.timerMs > 0 && Clock::now() >= nextTick) {
      model_->timer();
      dirty = true;
      // Missed ticks are dropped, not caught up.
      nextTick = Clock::now() + period;
    }
    // While the window is unmapped dirty stays set, so the frame is painted once it is mapped
    // again.
    if (dirty && mapped_) {
      paint();
      dirty = false;
    }
    int timeout = -1;
    // A tick already overdue gives 0, since a negative timeout would make poll() sleep without
    // limit, as it does when there is no timer.
    if (spec_.timerMs > 0)
      timeout = static_cast<int>(
          std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count()));
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_.readEnd(), POLLIN, 0}};
    XFlush(dpy_);
    // XSync in paint() can pull events into Xlib's own queue, where the socket no longer shows
    // them; sleeping then would leave them unhandled.
    if (XPending(dpy_) == 0) poll(fds, 2, timeout);
  }
}

void X11Window::destroy() {
  // Cleared first, so readers stop getting the id before the window goes.
  xid_.store(0);
  if (dpy_) {
    if (win_) XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  dpy_ = nullptr;
  win_ = 0;
}

class X11WindowHost final : public WindowHost {
 public:
  explicit X11WindowHost(std::string display) : display_(std::move(display)) {}
  // Returns without waiting for the window: the id stays 0 until it is created, and a display that
  // cannot be opened shows as isOpen() turning false.
  std::unique_ptr<Window> open(std::shared_ptr<WindowModel> model, Log& log) override {
    return std::make_unique<X11Window>(display_, std::move(model), log);
  }

 private:
  const std::string display_;
};

}  // namespace

std::unique_ptr<WindowHost> makeX11WindowHost(std::string display) {
  return std::make_unique<X11WindowHost>(std::move(display));
}

// The cast is unchecked, so the window must come from this file's host.
unsigned long x11WindowId(const Window& w) { return static_cast<const X11Window&>(w).id(); }

uint64_t x11FramesShown(const Window& w) { return static_cast<const X11Window&>(w).framesShown(); }
