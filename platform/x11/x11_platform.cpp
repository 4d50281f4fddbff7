#include "platform/x11/x11_platform.h"

#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/linux_system.h"
#include "platform/x11/x11_overlay.h"
#include "platform/x11/x11_xlib.h"

X11Platform::X11Platform(std::unique_ptr<HeadlessPlatform> base, std::string display, std::vector<std::string> notes)
    : base_(std::move(base)),
      display_(std::move(display)),
      notes_(std::move(notes)),
      log_(base_->system()),
      control_(std::make_unique<LinuxSystem>(log_)),
      overlay_(makeX11Overlay(log_, display_)) {
  // Facilities keep a connection each, but a facility may still be called from several
  // threads (input from any phone's task): Xlib's own locking is the floor under ours.
  XInitThreads();
  input_ = makeX11Input(display_);
  screen_ = makeX11Screen(display_);
  clipboard_ = makeX11Clipboard(display_);
}

X11Platform::~X11Platform() = default;

void X11Platform::TerminalLog::write(std::string_view message) { out_.writeStderr(std::string(message) + "\n"); }
