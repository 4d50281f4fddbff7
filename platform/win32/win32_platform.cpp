// The real platform: Windows.
#include <windows.h>

#include <chrono>

#include "base/stop_signal.h"
#include "platform/platform.h"
#include "platform/win32/win32_clipboard.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_display.h"
#include "platform/win32/win32_input.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/win32_overlay.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_windows.h"
#include "platform/win32/wide.h"

namespace {

// Asks twice: without a buffer the call returns the size with the terminator, with one the length
// without it. A four-character value gives n = 5, then got = 4. If the value grew in between, got
// is at least n and the buffer is not used. Unset, empty and failed all come back as an empty
// string.
std::string envVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  DWORD got = GetEnvironmentVariableW(name, buf.data(), n);
  if (got == 0 || got >= n) return {};
  buf.resize(got);
  return fromWide(buf);
}

// Folders and SystemInfo are private bases, so callers reach them through folders() and system().
// The references handed out are good only while this object lives.
class Win32Platform final : public Platform, Folders, SystemInfo {
 public:
  Folders& folders() override { return *this; }
  SystemInfo& system() override { return *this; }
  WindowHost& windows() override { return *windows_; }
  Images& images() override { return *images_; }
  Tray& tray() override { return *tray_; }
  Shell& shell() override { return *shell_; }
  Console& console() override { return *console_; }
  Clipboard& clipboard() override { return *clipboard_; }
  Input& input() override { return *input_; }
  SystemControl& control() override { return *system_; }
  Display& display() override { return *display_; }
  Screen& screen() override { return *screen_; }
  OverlayDisplay& overlay() override { return *overlay_; }

  std::string roamingConfig() override { return envVar(L"AppData"); }
  std::string localCache() override { return envVar(L"LocalAppData"); }
  std::string home() override { return envVar(L"USERPROFILE"); }
  std::string downloads() override {
    std::string h = home();
    return h.empty() ? std::string() : h + "\\Downloads";
  }
  std::string temp() override {
    wchar_t buf[MAX_PATH + 2] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // On success n leaves the terminator out; a larger n is the room the path would have needed,
    // and buf is then unusable.
    if (n == 0 || n > MAX_PATH + 1) return {};
    std::wstring w(buf, n);
    while (!w.empty() && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
    return fromWide(w);
  }

  Result<std::string> hostName() override {
    // The first call is there to fail and set n to the size with the terminator; the second sets n
    // to the length without it, so "studio" gives 7, then 6.
    DWORD n = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
    if (n == 0) return Error("GetComputerNameExW: " + std::to_string(GetLastError()));
    std::wstring buf(n, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n))
      return Error("GetComputerNameExW: " + std::to_string(GetLastError()));
    buf.resize(n);
    return fromWide(buf);
  }

  // Keeps unset (nullopt) apart from set but empty. An empty value has n = 1 and got = 0, so got
  // == 0 is no failure here as it is in envVar.
  std::optional<std::string> env(const std::string& name) override {
    std::wstring w = toWide(name);
    // Cleared so that the error read below can only come from the next call.
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring buf(n, L'\0');
    DWORD got = GetEnvironmentVariableW(w.c_str(), buf.data(), n);
    if (got >= n) return std::nullopt;
    buf.resize(got);
    return fromWide(buf);
  }

  // A program without a console may have no standard error; the text is then dropped, and a failed
  // write is not reported either.
  void writeStderr(std::string_view text) override {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

 private:
  std::unique_ptr<Clipboard> clipboard_ = makeWin32Clipboard();
  std::unique_ptr<Input> input_ = makeWin32Input();
  std::unique_ptr<SystemControl> system_ = makeWin32System();
  std::unique_ptr<Display> display_ = makeWin32Display();
  std::unique_ptr<WindowHost> windows_ = makeWin32WindowHost();
  std::unique_ptr<Images> images_ = makeWin32Images();
  std::unique_ptr<Tray> tray_ = makeWin32Tray();
  std::unique_ptr<Shell> shell_ = makeWin32Shell();
  std::unique_ptr<Console> console_ = makeWin32Console();
  std::unique_ptr<Screen> screen_ = makeWin32Screen();
  std::unique_ptr<OverlayDisplay> overlay_ = makeWin32Overlay();
};

}  // namespace

// A viewer process ends inside this call, with runActivityViewer's result as its exit code, before
// any service is made.
std::unique_ptr<Platform> makePlatform(std::span<const std::string_view>) {
  // The activity console's viewer is this program too, and never a host.
  if (isActivityViewer()) ExitProcess(static_cast<UINT>(runActivityViewer()));
  // Before any window exists or any DPI is read.
  makeProcessDpiAware();
  return std::make_unique<Win32Platform>();
}
