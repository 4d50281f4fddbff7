#include "platform/x11/x11_platform.h"

#include <cstdio>
#include <mutex>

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

namespace {

// The icon where the desktop takes it. A watcher that is there but will not show the icon
// (it refuses it, or the bus will not give us a name) would otherwise end the tray's loop
// as Quit does, and the host with it: the terminal's menu takes over instead.
class IconOrTerminalTray final : public Tray {
 public:
  IconOrTerminalTray(std::unique_ptr<Tray> icon, Tray& terminal, Log& log)
      : icon_(std::move(icon)), terminal_(terminal), log_(log), active_(icon_.get()) {}

  void run(std::function<void()> ready, std::function<void(Item)> clicked) override {
    bool shown = false;
    icon_->run(
        [&] {
          shown = true;
          ready();
        },
        clicked);
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (shown || quit_) return;
      active_ = &terminal_;
    }
    log_.logf("tray: the desktop did not show the icon; the menu is on the terminal");
    // A quit that came in between reaches the terminal's menu before its loop: it ends at once.
    terminal_.run(std::move(ready), std::move(clicked));
  }
  void quit() override {
    std::lock_guard<std::mutex> lk(mu_);
    quit_ = true;
    active_->quit();
  }
  void setTooltip(std::string_view text) override { active().setTooltip(text); }
  Item addItem(std::string_view title, std::string_view tooltip) override { return active().addItem(title, tooltip); }
  Item addSubItem(Item parent, std::string_view title, std::string_view tooltip) override {
    return active().addSubItem(parent, title, tooltip);
  }
  void addSeparator() override { active().addSeparator(); }
  void setTitle(Item item, std::string_view title) override { active().setTitle(item, title); }
  void setItemTooltip(Item item, std::string_view tooltip) override { active().setItemTooltip(item, tooltip); }
  void setEnabled(Item item, bool enabled) override { active().setEnabled(item, enabled); }
  void setVisible(Item item, bool visible) override { active().setVisible(item, visible); }

 private:
  Tray& active() {
    std::lock_guard<std::mutex> lk(mu_);
    return *active_;
  }

  std::unique_ptr<Tray> icon_;
  Tray& terminal_;
  Log& log_;
  std::mutex mu_;
  Tray* active_;
  bool quit_ = false;
};

}  // namespace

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
    sniTray_ = std::make_unique<IconOrTerminalTray>(makeSniTray(face.busAddress, log_, std::move(face.interrupted)),
                                                    base_->tray(), log_);
  else
    notes_.push_back(kNoWatcherLine);
}

X11Platform::~X11Platform() = default;
