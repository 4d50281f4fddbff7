#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself (-displayfd),
// up and answering when the constructor returns, stopped and reaped by the destructor.
// Nothing is skipped when Xvfb is missing: running() is false and error() says why, and
// the test fails on it (scripts/install.sh installs Xvfb).
// Two monitors are one screen split into two RandR monitors side by side, the first the
// primary unless told: Xvfb's Xinerama puts every screen at the origin, so it cannot
// place a second.
//
//   XvfbDisplay x({.width = 1920, .height = 1080});
//   ASSERT_TRUE(x.running()) << x.error();
//   XClient client(x.name());   // the test's own connection, to look and act with
//
// XClient is another program on that server, as the test sees it: where the pointer is,
// the root painted, the pointer put somewhere, the resources desktops set.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11/x11_xlib.h"

extern char** environ;

class XvfbDisplay {
 public:
  struct Options {
    int width = 1280, height = 800;
    // A second monitor to the right of the first (tops aligned); 0 for none.
    int secondWidth = 0, secondHeight = 0;
    // The second monitor is RandR's primary instead of the first.
    bool secondPrimary = false;
    int depth = 24;
  };

  explicit XvfbDisplay(Options o) { start(o); }
  XvfbDisplay() : XvfbDisplay(Options{}) {}
  ~XvfbDisplay() { stop(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool running() const { return pid_ > 0 && !name_.empty(); }
  // ":N", for XOpenDisplay or a child's DISPLAY.
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }

 private:
  static std::string screenArg(int w, int h, int depth) {
    return std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(depth);
  }

  void start(const Options& o) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    // The child's fd 3 is the pipe's writing end; dup2 clears close-on-exec there.
    bool two = o.secondWidth > 0 && o.secondHeight > 0;
    int w = two ? o.width + o.secondWidth : o.width, h = two ? std::max(o.height, o.secondHeight) : o.height;
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                                     "-screen", "0", screenArg(w, h, o.depth)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      error_ = std::string("Xvfb could not be started (is the xvfb package installed?): ") + std::strerror(rc);
      return;
    }
    pid_ = pid;
    // Xvfb writes the display number once it accepts connections; a slow machine may take
    // seconds, so the limit is only for a server that never comes up.
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fds[0], POLLIN, 0};
      int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      char buf[32];
      ssize_t r = read(fds[0], buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    close(fds[0]);
    size_t nl = got.find('\n');
    if (nl == std::string::npos || nl == 0) {
      error_ = "Xvfb did not report a display";
      stop();
      return;
    }
    name_ = ":" + got.substr(0, nl);
    if (two && !splitMonitors(o)) {
      error_ = "Xvfb would not take two RandR monitors";
      stop();
      name_.clear();
    }
  }

  bool splitMonitors(const Options& o) {
    XDisplay* d = XOpenDisplay(name_.c_str());
    if (!d) return false;
    XWindow root = DefaultRootWindow(d);
    // Millimetres at 96 DPI, so each monitor tells a sensible size.
    auto mm = [](int px) { return px * 254 / 960; };
    // The primary monitor takes the screen's one output, which replaces the monitor Xvfb
    // made for it; the other has none.
    XRRScreenResources* res = XRRGetScreenResources(d, root);
    if (!res || res->noutput < 1) {
      if (res) XRRFreeScreenResources(res);
      XCloseDisplay(d);
      return false;
    }
    RROutput output = res->outputs[0];
    XRRFreeScreenResources(res);
    XRRMonitorInfo m[2] = {};
    m[0].name = XInternAtom(d, "TEST-1", False);
    m[o.secondPrimary ? 1 : 0].noutput = 1;
    m[o.secondPrimary ? 1 : 0].outputs = &output;
    m[o.secondPrimary ? 1 : 0].primary = True;
    XRRSetOutputPrimary(d, root, output);
    m[0].width = o.width;
    m[0].height = o.height;
    m[0].mwidth = mm(o.width);
    m[0].mheight = mm(o.height);
    m[1].name = XInternAtom(d, "TEST-2", False);
    m[1].x = o.width;
    m[1].width = o.secondWidth;
    m[1].height = o.secondHeight;
    m[1].mwidth = mm(o.secondWidth);
    m[1].mheight = mm(o.secondHeight);
    for (auto& mon : m) XRRSetMonitor(d, root, &mon);
    XSync(d, False);
    int n = 0;
    XRRMonitorInfo* got = XRRGetMonitors(d, root, True, &n);
    bool ok = got != nullptr && n == 2;
    if (got) XRRFreeMonitors(got);
    XCloseDisplay(d);
    return ok;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
};

class XClient {
 public:
  explicit XClient(const std::string& name) : d_(XOpenDisplay(name.c_str())) {}
  ~XClient() {
    if (d_) XCloseDisplay(d_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return d_ != nullptr; }
  XDisplay* display() { return d_; }
  XWindow root() { return DefaultRootWindow(d_); }

  // Where the pointer is on the root window, as the server says.
  std::pair<int, int> pointer() {
    XWindow r = 0, c = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned m = 0;
    XQueryPointer(d_, root(), &r, &c, &rx, &ry, &wx, &wy, &m);
    return {rx, ry};
  }
  void pointerTo(int x, int y) {
    XWarpPointer(d_, 0, root(), 0, 0, 0, 0, x, y);
    XSync(d_, False);
  }
  // A rectangle of the root in one colour (red, green, blue).
  void fill(int x, int y, int w, int h, std::array<uint8_t, 3> c) {
    GC gc = XCreateGC(d_, root(), 0, nullptr);
    XSetForeground(d_, gc, (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2]);
    XFillRectangle(d_, root(), gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }
  // The root's resource string, which clients read when they connect (Xft.dpi and such).
  void setResources(const std::string& text) {
    XChangeProperty(d_, root(), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(d_, False);
  }
  // The display's two monitors replaced: the primary moves to the right-hand one (w × h at
  // x = w, keeping the screen's output) and, with keepLeft, a plain monitor stays at the left.
  bool movePrimaryRight(int w, int h, int mm, bool keepLeft) {
    XRRDeleteMonitor(d_, root(), XInternAtom(d_, "TEST-1", False));
    XRRDeleteMonitor(d_, root(), XInternAtom(d_, "TEST-2", False));
    XRRScreenResources* res = XRRGetScreenResources(d_, root());
    if (!res || res->noutput < 1) {
      if (res) XRRFreeScreenResources(res);
      return false;
    }
    RROutput output = res->outputs[0];
    XRRFreeScreenResources(res);
    XRRMonitorInfo right{};
    right.name = XInternAtom(d_, "MOVED-2", False);
    right.primary = True;
    right.x = w;
    right.width = w;
    right.height = h;
    right.noutput = 1;
    right.outputs = &output;
    right.mwidth = right.mheight = mm;
    XRRSetMonitor(d_, root(), &right);
    if (keepLeft) {
      XRRMonitorInfo left{};
      left.name = XInternAtom(d_, "MOVED-1", False);
      left.width = w;
      left.height = h;
      left.mwidth = left.mheight = mm;
      XRRSetMonitor(d_, root(), &left);
    }
    XSync(d_, False);
    return true;
  }

 private:
  XDisplay* d_;
};
