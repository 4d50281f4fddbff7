#pragma once
// The seam to the operating system. One Platform per host, made of a few small
// facilities; each backend (win32, headless) is chosen by which files the build compiles.
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/display.h"
#include "platform/firewall.h"
#include "platform/screen.h"
#include "platform/overlay.h"
#include "platform/tray.h"
#include "platform/window.h"

class Log;
class StopSignal;

// Per-user folders, as UTF-8 paths. An empty text means the folder is unknown.
class Folders {
 public:
  virtual ~Folders() = default;
  virtual std::string roamingConfig() = 0;  // where host.log lives
  virtual std::string localCache() = 0;     // where the identity lives
  virtual std::string home() = 0;
  virtual std::string downloads() = 0;
  virtual std::string temp() = 0;
};

// The computer's name and the process environment.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual Result<std::string> hostName() = 0;
  virtual std::optional<std::string> env(const std::string& name) = 0;
  // The standard error stream; a windowed program may have none, then this does nothing.
  virtual void writeStderr(std::string_view text) = 0;
};

// The shell's services the desktop side uses, and the one-host-per-user rule.
class Shell {
 public:
  virtual ~Shell() = default;
  // The running program's own file, links resolved where possible.
  virtual Result<std::string> executablePath() = 0;
  // A question box with Yes and No, in front of other windows; true for Yes. Blocks.
  virtual bool askYesNo(std::string_view title, std::string_view text) = 0;
  // ShellExecuteW with no owner window and a normal window: its result, above 32 on
  // success, 5 when the user refused an elevation.
  virtual intptr_t shellExecute(std::string_view verb, std::string_view file, std::string_view parameters) = 0;
  // Claims the host for this user; false when another host of the same user holds it.
  // Held until the platform goes.
  virtual bool claimSingleInstance() = 0;
  // Another program of this user (the installer, before it replaces the program's files)
  // may ask the host that holds the claim to quit. `requested` is called once per ask, on
  // a thread other than the tray's; none stops watching and returns once no call is under
  // way. Called by the host from its main thread, after a successful claim.
  virtual void watchQuitRequests(std::function<void()> requested) = 0;
};

// A text console window of the process's own, for the live activity.
class Console {
 public:
  virtual ~Console() = default;
  // Makes the console with its title; false when none could be had.
  virtual bool open(std::string_view title) = 0;
  // UTF-8 text as it is; errors are ignored.
  virtual void write(std::string_view text) = 0;
  // Gives the console back, which removes its window.
  virtual void close() = 0;
  // False once the user closed its window.
  virtual bool isOpen() = 0;
};

// The system-wide clipboard, used the Win32 way: open it, use it, close it. A second
// opener fails at once instead of waiting, so two phones (or a phone and another program)
// never block each other. Called from connection tasks; texts and paths are UTF-8.
class Clipboard {
 public:
  // What reading the text found: nothing usable, a block over the caller's limit (not
  // read at all), or the text up to its first NUL.
  struct TextRead {
    enum class Outcome { none, tooLarge, read } outcome = Outcome::none;
    std::string text;
  };

  virtual ~Clipboard() = default;
  // Opens the clipboard without an owner window; false when anyone holds it open.
  virtual bool open() = 0;
  virtual void close() = 0;
  // Whether Unicode text is on offer; needs no opening.
  virtual bool hasText() = 0;
  // The rest only while open.
  virtual bool empty() = 0;
  virtual TextRead text(size_t maxBlockBytes) = 0;
  // Hands over a fresh block holding the text (which has no NUL); false when it could not
  // be made or taken, and nothing of it is left behind.
  virtual bool setText(std::string_view text) = 0;
  // The first path of the file-drop list, or nothing.
  virtual std::optional<std::string> firstFile() = 0;
  // Hands over a drop list naming only this file.
  virtual bool setFile(std::string_view path) = 0;
};

// Keyboard record flags, with the values of the system's.
inline constexpr uint32_t kKeyExtended = 0x0001, kKeyUp = 0x0002, kKeyUnicode = 0x0004;

// Mouse record flags, with the values of the system's.
inline constexpr uint32_t kMouseMove = 0x0001, kMouseLeftDown = 0x0002, kMouseLeftUp = 0x0004,
                          kMouseRightDown = 0x0008, kMouseRightUp = 0x0010,
                          kMouseMiddleDown = 0x0020, kMouseMiddleUp = 0x0040,
                          kMouseWheel = 0x0800, kMouseHWheel = 0x1000;
// One wheel notch.
inline constexpr int32_t kWheelDelta = 120;

// What vkKeyScan answers: the virtual key in the low byte, these bits for the shift state
// it needs, or kScanNone when no key types the character.
inline constexpr uint16_t kScanShift = 0x100, kScanCtrl = 0x200, kScanAlt = 0x400, kScanNone = 0xFFFF;

// systemMetric indices: the primary screen's size, and the desktop spanning every monitor.
inline constexpr int32_t kMetricPrimaryWidth = 0, kMetricPrimaryHeight = 1;
inline constexpr int32_t kMetricDesktopLeft = 76, kMetricDesktopTop = 77, kMetricDesktopWidth = 78,
                         kMetricDesktopHeight = 79;

// One synthetic keyboard or mouse event, with the fields of the system's input record.
struct InputRecord {
  static constexpr uint32_t kMouse = 0;
  static constexpr uint32_t kKeyboard = 1;
  uint32_t type = kKeyboard;
  // Keyboard: virtual key (0 for a Unicode event) and scan code (or the UTF-16 unit).
  uint16_t wVk = 0;
  uint16_t wScan = 0;
  // Mouse: movement and the signed wheel amount.
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t mouseData = 0;
  uint32_t dwFlags = 0;
  bool operator==(const InputRecord&) const = default;
};

// The desktop's keyboard, pointer and geometry, with the meanings of the Win32 calls of
// the same names. Called from any connection task; the caller serialises injections.
class Input {
 public:
  struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
  };

  virtual ~Input() = default;
  // Injects the records as one uninterrupted sequence; the number the system accepted.
  virtual uint32_t sendInput(std::span<const InputRecord> records) = 0;
  // Map type 0: virtual key to scan code; 1: scan code to virtual key. 0 when none.
  virtual uint32_t mapVirtualKey(uint32_t code, uint32_t mapType) = 0;
  // Low byte the virtual key, kScanShift / kScanCtrl / kScanAlt for the shift state;
  // kScanNone when no key types it.
  virtual uint16_t vkKeyScan(char16_t unit) = 0;
  // The pointer position; nothing when it cannot be read.
  virtual std::optional<Point> cursorPos() = 0;
  virtual bool setCursorPos(int32_t x, int32_t y) = 0;
  // GetSystemMetrics, with the kMetric indices above.
  virtual int32_t systemMetric(int32_t index) = 0;
};

// System settings and figures the phone reads or changes: volume, brightness, processor
// and memory load, and the shell's "open". Called from connection tasks and the
// brightness worker; every call stands alone.
class SystemControl {
 public:
  // What the default audio output told: whether it could be reached at all, then each of
  // the two readings, absent when its call failed.
  struct Volume {
    bool endpoint = false;
    std::optional<bool> muted;
    std::optional<float> level;  // 0..1
  };
  // Processor time since boot in 100-nanosecond units; total includes idle.
  struct CpuTimes {
    uint64_t idle = 0;
    uint64_t total = 0;
  };
  struct BrightnessRange {
    uint32_t minimum = 0, current = 0, maximum = 0;
  };
  using MonitorHandle = uintptr_t;

  virtual ~SystemControl() = default;
  virtual Volume masterVolume() = 0;
  virtual std::optional<CpuTimes> cpuTimes() = 0;
  // Percent of physical memory in use.
  virtual std::optional<uint32_t> memoryLoad() = 0;
  // Runs a program without a window, waits at most `limit` and kills it if still running.
  // Its outcome is of no interest.
  virtual void runHidden(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) = 0;
  // The same, collecting what it writes to standard output: nothing when it could not be
  // started, ran over its limit (it is killed) or ended with a failure status.
  virtual std::optional<std::string> runCaptured(const std::string& program, const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit) = 0;
  // The physical monitors of the display containing the point (0, 0), or of the primary
  // display; empty when there is none or they cannot be had. Non-empty results must be
  // given back to releaseMonitors.
  virtual std::vector<MonitorHandle> physicalMonitorsAtOrigin() = 0;
  virtual void releaseMonitors(const std::vector<MonitorHandle>& monitors) = 0;
  virtual std::optional<BrightnessRange> monitorBrightness(MonitorHandle monitor) = 0;
  virtual bool setMonitorBrightness(MonitorHandle monitor, uint32_t value) = 0;
  // Asks the shell to open a program, document or address; true when it accepted.
  virtual bool shellOpen(const std::string& target) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Folders& folders() = 0;
  virtual SystemInfo& system() = 0;
  virtual WindowHost& windows() = 0;
  virtual Images& images() = 0;
  virtual Tray& tray() = 0;
  virtual Shell& shell() = 0;
  virtual Console& console() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual Input& input() = 0;
  virtual SystemControl& control() = 0;
  virtual Display& display() = 0;
  virtual Screen& screen() = 0;
  virtual OverlayDisplay& overlay() = 0;
  // What the host should say once at start about the desktop it got (a line each, for
  // the log and the terminal); most backends have nothing to say.
  virtual std::vector<std::string> notesAtStart() { return {}; }
  // Where the facilities write what they say while they run (a compositor missing, no
  // backlight): the host's log once it is open, none again before the host closes it.
  // The host calls it from its main thread; once it returns with none, no facility
  // writes to the log it had.
  virtual void useLog(Log* /*log*/) {}
  // Where the system asks no firewall question of its own (Linux desktops): a look at the
  // firewall for the setup wizard's first step. None where the system asks (Windows) or
  // there is no real desktop.
  virtual FirewallCheck* firewallCheck() { return nullptr; }
  // Whether the desktop starts programs at login from entries in the "autostart" folder
  // under the roaming config folder (the XDG rule), which the wizard then offers.
  virtual bool startsFromXdgAutostart() { return false; }
};

// The backend the build compiled in, for the real program, given the program's arguments
// (without its name). Natively, "--headless" keeps the virtual desktop.
std::unique_ptr<Platform> makePlatform(std::span<const std::string_view> args = {});
