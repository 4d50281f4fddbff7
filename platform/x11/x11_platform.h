#pragma once
// The real X11 desktop. Each facility that talks to the X server opens its own connection
// to the display named at start; what X has no say in (folders, the process, the windows
// and tray until theirs exist) is the native virtual desktop's, which this platform keeps
// and forwards to.
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/headless/headless_platform.h"
#include "platform/platform.h"

class X11Platform final : public Platform {
 public:
  // display is the X display's name (DISPLAY's value), already known to answer.
  X11Platform(std::unique_ptr<HeadlessPlatform> base, std::string display, std::vector<std::string> notes);
  ~X11Platform() override;

  Folders& folders() override { return base_->folders(); }
  SystemInfo& system() override { return base_->system(); }
  WindowHost& windows() override { return base_->windows(); }
  Images& images() override { return base_->images(); }
  Tray& tray() override { return base_->tray(); }
  Shell& shell() override { return base_->shell(); }
  Console& console() override { return base_->console(); }
  Clipboard& clipboard() override { return clipboard_ ? *clipboard_ : base_->clipboard(); }
  Input& input() override { return input_ ? *input_ : base_->input(); }
  SystemControl& control() override { return *control_; }
  Display& display() override { return base_->display(); }
  Screen& screen() override { return screen_ ? *screen_ : base_->screen(); }
  OverlayDisplay& overlay() override { return *overlay_; }
  std::vector<std::string> notesAtStart() override { return notes_; }

  // The X display every facility connects to.
  const std::string& displayName() const { return display_; }
  // The virtual desktop kept for what X does not cover.
  HeadlessPlatform& base() { return *base_; }

 private:
  // What the facilities say while they run, on the terminal the host was started from.
  class TerminalLog final : public Log {
   public:
    explicit TerminalLog(SystemInfo& out) : out_(out) {}
    void write(std::string_view message) override;

   private:
    SystemInfo& out_;
  };

  std::unique_ptr<HeadlessPlatform> base_;
  std::string display_;
  std::unique_ptr<Input> input_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<Clipboard> clipboard_;
  std::vector<std::string> notes_;
  TerminalLog log_;
  std::unique_ptr<SystemControl> control_;
  std::unique_ptr<OverlayDisplay> overlay_;
};
