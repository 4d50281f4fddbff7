#pragma once
// The virtual desktop: a platform that lives in memory, for the native host and the
// tests. Tests steer and read it through the methods below.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/headless_clipboard.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_display.h"
#include "platform/headless/headless_input.h"
#include "platform/headless/headless_screen.h"
#include "platform/headless/headless_overlay.h"
#include "platform/headless/headless_system.h"
#include "platform/headless/headless_windows.h"
#include "platform/platform.h"

struct HeadlessOptions {
  // When set, every per-user folder lives under this folder instead of the real ones.
  std::optional<std::string> root;
  // The host name reported; none makes the name unreadable.
  std::optional<std::string> hostName;
  // Polled by the main loop: true ends it (the native program's Ctrl+C).
  std::function<bool()> interrupted;
  // The native program prints its windows' text to standard output, so a person can
  // read the pairing code. Never to the log: the code is a secret.
  bool printWindows = false;
  // Windows with a timer tick on their own in real time; tests tick them by hand.
  bool windowTimers = false;
  // Said once by the host at start (why this desktop is the virtual one, say).
  std::vector<std::string> notesAtStart;
};

class HeadlessPlatform final : public Platform, Folders, SystemInfo {
 public:
  explicit HeadlessPlatform(HeadlessOptions opts = {});

  Folders& folders() override { return *this; }
  SystemInfo& system() override { return *this; }
  WindowHost& windows() override { return windows_; }
  Images& images() override { return *images_; }
  Tray& tray() override { return tray_; }
  Shell& shell() override { return shell_; }
  Console& console() override { return console_; }
  Clipboard& clipboard() override { return clipboard_; }
  Input& input() override { return input_; }
  SystemControl& control() override { return system_; }
  Display& display() override { return display_; }
  Screen& screen() override { return screen_; }
  OverlayDisplay& overlay() override { return overlay_; }
  std::vector<std::string> notesAtStart() override { return opts_.notesAtStart; }

  // Folders
  std::string roamingConfig() override;
  std::string localCache() override;
  std::string home() override;
  std::string downloads() override;
  std::string temp() override;

  // SystemInfo
  Result<std::string> hostName() override;
  std::optional<std::string> env(const std::string& name) override;
  void writeStderr(std::string_view text) override;

  // Inspection and steering.
  // The windows on the virtual desktop.
  HeadlessWindowHost& virtualWindows() { return windows_; }
  HeadlessTray& virtualTray() { return tray_; }
  HeadlessShell& virtualShell() { return shell_; }
  HeadlessConsole& virtualConsole() { return console_; }
  void setEnv(const std::string& name, std::optional<std::string> value);
  void setHostName(std::optional<std::string> name);
  void failHostName(bool fail);
  std::string stderrText() const;
  void captureStderr(bool capture);
  // The in-memory clipboard, for steering and inspection.
  HeadlessClipboard& virtualClipboard() { return clipboard_; }
  // The keyboard and pointer journal and the virtual desktop's geometry.
  HeadlessInput& virtualInput() { return input_; }
  // Volume, load figures, monitors, and what was run or opened.
  HeadlessSystem& virtualSystem() { return system_; }
  // The display topology and the display-required request.
  HeadlessDisplay& virtualDisplay() { return display_; }
  // The synthetic screen picture, its DPI and its failures.
  HeadlessScreen& virtualScreen() { return screen_; }
  // The presenter overlay's surface as the screen shows it.
  HeadlessOverlay& virtualOverlay() { return overlay_; }

 private:
  std::string under(const char* sub) const;
  std::string instanceLockPath();

  HeadlessOptions opts_;
  mutable std::mutex mu_;
  std::map<std::string, std::optional<std::string>> env_;
  bool failHostName_ = false;
  bool captureStderr_ = false;
  std::string stderr_;
  HeadlessClipboard clipboard_;
  HeadlessInput input_;
  HeadlessScreen screen_{input_};
  HeadlessOverlay overlay_{input_};
  HeadlessSystem system_;
  HeadlessDisplay display_;
  HeadlessWindowHost windows_;
  std::unique_ptr<Images> images_;
  HeadlessShell shell_;
  HeadlessConsole console_;
  HeadlessTray tray_;
};
