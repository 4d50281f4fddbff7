#pragma once
// The real X11 desktop. Each facility that talks to the X server opens its own connection
// to the display named at start; what X has no say in (folders, the process) is the native
// virtual desktop's, which this platform keeps and forwards to.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/x11/facility_log.h"
#include "platform/headless/headless_platform.h"
#include "platform/platform.h"

// How the host shows itself on this desktop, decided once at start.
struct X11Face {
  // Started from a terminal (standard output is one): the activity goes there instead of
  // into a window of its own.
  bool fromTerminal = false;
  // The D-Bus bus the tray icon goes on; empty for the user's session bus.
  std::string busAddress;
  // Polled by the tray icon's loop: true ends it as Quit does (Ctrl+C).
  std::function<bool()> interrupted;
};

class X11Platform final : public Platform {
 public:
  // display is the X display's name (DISPLAY's value), already known to answer.
  X11Platform(std::unique_ptr<HeadlessPlatform> base, std::string display, std::vector<std::string> notes,
              X11Face face = {});
  ~X11Platform() override;

  Folders& folders() override { return base_->folders(); }
  SystemInfo& system() override { return base_->system(); }
  WindowHost& windows() override { return *windows_; }
  Images& images() override { return base_->images(); }
  Tray& tray() override { return sniTray_ ? *sniTray_ : base_->tray(); }
  Shell& shell() override { return base_->shell(); }
  Console& console() override { return windowConsole_ ? *windowConsole_ : base_->console(); }
  Clipboard& clipboard() override { return clipboard_ ? *clipboard_ : base_->clipboard(); }
  Input& input() override { return input_ ? *input_ : base_->input(); }
  SystemControl& control() override { return *control_; }
  Display& display() override { return base_->display(); }
  Screen& screen() override { return screen_ ? *screen_ : base_->screen(); }
  OverlayDisplay& overlay() override { return *overlay_; }
  std::vector<std::string> notesAtStart() override { return notes_; }
  void useLog(Log* log) override { log_.use(log); }
  FirewallCheck* firewallCheck() override { return firewall_.get(); }
  bool startsFromXdgAutostart() override { return true; }

  // The X display every facility connects to.
  const std::string& displayName() const { return display_; }
  // The virtual desktop kept for what X does not cover.
  HeadlessPlatform& base() { return *base_; }
  // Whether the tray is the icon on the bus (else the menu on the terminal).
  bool trayIsIcon() const { return sniTray_ != nullptr; }
  // Whether the activity opens in a window of its own (else on the terminal).
  bool activityInWindow() const { return windowConsole_ != nullptr; }

 private:
  // Where the activity window's own troubles go: through the host's log they would feed
  // the window they are about.
  class TerminalLog final : public Log {
   public:
    explicit TerminalLog(SystemInfo& terminal) : terminal_(terminal) {}
    void write(std::string_view message) override { terminal_.writeStderr(std::string(message) + "\n"); }

   private:
    SystemInfo& terminal_;
  };

  std::unique_ptr<HeadlessPlatform> base_;
  std::string display_;
  std::vector<std::string> notes_;
  FacilityLog log_;
  TerminalLog terminalLog_;
  std::unique_ptr<Input> input_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<SystemControl> control_;
  std::unique_ptr<OverlayDisplay> overlay_;
  std::unique_ptr<FirewallCheck> firewall_;
  std::unique_ptr<WindowHost> windows_;
  // Each null where the virtual desktop's terminal stands in.
  std::unique_ptr<Console> windowConsole_;
  std::unique_ptr<Tray> sniTray_;
};
