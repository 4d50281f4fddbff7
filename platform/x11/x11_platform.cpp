#include "platform/x11/x11_platform.h"

#include <cstdio>

#include "platform/x11/firewall_check.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/linux_system.h"
#include "platform/x11/sni_tray.h"
#include "platform/x11/x11_console.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_overlay.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/x11_windows.h"
#include "platform/x11/x11_xlib.h"

X11Platform::X11Platform(std::unique_ptr<HeadlessPlatform> base, std::string display, std::vector<std::string> notes,
                         X11Face face)
    : base_(std::move(base)),
      display_(std::move(display)),
      notes_(std::move(notes)),
      log_([this](std::string_view s) { base_->system().writeStderr(s); }),
      terminalLog_(base_->system()),
      control_(std::make_unique<LinuxSystem>(log_)),
      overlay_(makeX11Overlay(log_, display_)),
      firewall_(makeLinuxFirewallCheck()) {
  // Facilities keep a connection each, but a facility may still be called from several
  // threads (input from any phone's task): Xlib's own locking is the floor under ours.
  XInitThreads();
  // Made first: it puts in a handler of its own that only swallows errors; ours below also
  // shows them.
  clipboard_ = makeX11Clipboard(display_);
  // Xlib's own handler ends the program at any refused request (a window gone between two
  // calls, say). The host carries on; the terminal shows what was refused.
  XSetErrorHandler([](XDisplay*, XErrorEvent* e) {
    std::fprintf(stderr, "X refused a request (error %d, request %d.%d)\n", e->error_code, e->request_code,
                 e->minor_code);
    return 0;
  });
  input_ = makeX11Input(display_);
  screen_ = makeX11Screen(display_);
  windows_ = makeX11WindowHost(display_);
  if (!face.fromTerminal) windowConsole_ = std::make_unique<WindowConsole>(*windows_, terminalLog_);
  // Without a watcher an icon would be shown by nobody: the terminal's menu stays, and the
  // user is told why.
  if (statusNotifierWatcherPresent(face.busAddress))
    sniTray_ = makeSniTray(face.busAddress, log_, std::move(face.interrupted));
  else
    notes_.push_back(kNoWatcherLine);
}

X11Platform::~X11Platform() = default;
