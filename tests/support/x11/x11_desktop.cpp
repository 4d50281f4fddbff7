/*
 * Starts an X server as a child process and acts on it from a separate client connection.
 * LocalXvfb learns the display number through a pipe and keeps it as a name that XViewer can open.
 * XViewer holds its connection as a void pointer, which dpy casts back, and its methods need ok()
 * to be true first. click, key, resize and askToClose end in XSync, which returns once the server
 * has handled the requests, not once the window's program has reacted. keepShot writes pixels laid
 * out as grab returns them to a PNG.
 */
#include "tests/support/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

bool LocalXvfb::available() { return std::filesystem::exists("/usr/bin/Xvfb"); }

LocalXvfb::LocalXvfb(int dpi, const char* size) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size, "-nolisten", "tcp", "-noreset", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  if (posix_spawn(&pid_, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Without this, a server that exits early would leave the read below waiting forever, as this
  // process would still hold a writing end.
  close(fds[1]);
  // The server writes its number once it accepts clients. It must not reset when its
  // last client goes, which would drop the resources set below.
  std::string number;
  char c;
  while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return;
  name_ = ":" + number;
  if (dpi > 0) setResources("Xft.dpi:\t" + std::to_string(dpi) + "\n");
}

LocalXvfb::~LocalXvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void LocalXvfb::setResources(const std::string& text) {
  Display* d = XOpenDisplay(name_.c_str());
  if (!d) return;
  // Replaces the whole property, so text must hold every resource that should remain.
  XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  XCloseDisplay(d);
}

XViewer::XViewer(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}

XViewer::~XViewer() {
  if (d_) XCloseDisplay(dpy(d_));
}

std::vector<uint32_t> XViewer::grab(unsigned long w, int32_t width, int32_t height) {
  std::vector<uint32_t> px;
  XSync(dpy(d_), False);
  XImage* img = XGetImage(dpy(d_), w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                          ZPixmap);
  if (!img) return px;
  px.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  // Pixels go in row by row: with width 4, x 1 and y 2 land at index 9. The mask keeps the low 24
  // bits, so 0xFF102030 becomes 0x102030.
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++)
      px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF;
  XDestroyImage(img);
  return px;
}

void XViewer::click(unsigned long w, int32_t x, int32_t y) {
  Display* d = dpy(d_);
  int rx = 0, ry = 0;
  Window child;
  // XTest moves the pointer in root coordinates: with the window's origin at 100,50 a click at
  // 10,5 goes to 110,55.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(d, DefaultScreen(d), rx, ry, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

void XViewer::key(const char* name) {
  Display* d = dpy(d_);
  // No modifier is pressed, so a keysym that needs Shift arrives as the key's plain symbol.
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name));
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
}

unsigned long XViewer::focused() {
  Window f = 0;
  int revert = 0;
  XGetInputFocus(dpy(d_), &f, &revert);
  return f;
}

void XViewer::resize(unsigned long w, int32_t width, int32_t height) {
  XResizeWindow(dpy(d_), w, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(dpy(d_), False);
}

void XViewer::askToClose(unsigned long w) {
  Display* d = dpy(d_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // An empty event mask makes the server deliver this to the client that created the window, which
  // decides itself whether to close.
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
}

std::string XViewer::title(unsigned long w) {
  Display* d = dpy(d_);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 32-bit units, so up to 4096 bytes are read and a longer title is cut. A
  // missing property or one of another type gives an empty string.
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data)
    out.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

std::string XViewer::resourceClass(unsigned long w) {
  XClassHint h{};
  std::string out;
  if (XGetClassHint(dpy(d_), w, &h)) {
    if (h.res_class) out = h.res_class;
    XFree(h.res_name);
    XFree(h.res_class);
  }
  return out;
}

std::pair<int32_t, int32_t> XViewer::minimumSize(unsigned long w) {
  XSizeHints h{};
  long supplied = 0;
  // Hints may be present without a minimum, so the flag decides whether the fields mean anything.
  if (!XGetWMNormalHints(dpy(d_), w, &h, &supplied) || !(h.flags & PMinSize)) return {0, 0};
  return {h.min_width, h.min_height};
}

void keepShot(const std::vector<uint32_t>& px, int32_t w, int32_t h, const std::string& name) {
  const char* dir = std::getenv("SOLVARAY_SHOTS");
  if (!dir || px.empty()) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // Copied by row because cairo may pad: each row starts stride bytes after the last, while px has
  // w * 4 bytes a row.
  for (int32_t y = 0; y < h; y++)
    std::memcpy(data + static_cast<ptrdiff_t>(y) * stride, &px[static_cast<size_t>(y) * static_cast<size_t>(w)],
                static_cast<size_t>(w) * 4);
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str());
  cairo_surface_destroy(s);
}
