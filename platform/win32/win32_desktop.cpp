#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <mutex>
#include <string>

#include "platform/win32/wide.h"
#include "platform/win32/win32_desktop.h"

namespace {

class Win32Shell final : public Shell {
 public:
  ~Win32Shell() override {
    if (instance_) CloseHandle(instance_);
  }

  Result<std::string> executablePath() override {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return Error("GetModuleFileNameW: " + std::to_string(GetLastError()));
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      if (buf.size() > 32768) return Error("GetModuleFileNameW: the path is too long");
      buf.resize(buf.size() * 2);
    }
    return fromWide(resolved(buf));
  }

  bool askYesNo(std::string_view title, std::string_view text) override {
    return MessageBoxW(nullptr, toWide(text).c_str(), toWide(title).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
  }

  intptr_t shellExecute(std::string_view verb, std::string_view file, std::string_view parameters) override {
    // The shell may hand the work to COM objects; give this thread an apartment for it.
    HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HINSTANCE r = ShellExecuteW(nullptr, toWide(verb).c_str(), toWide(file).c_str(), toWide(parameters).c_str(),
                                nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(co)) CoUninitialize();
    return reinterpret_cast<intptr_t>(r);
  }

  bool claimSingleInstance() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (instance_) return true;
    // Local: this logon session, which is this user's desktop. The user's name keeps two
    // users of one session (a runas window) apart.
    wchar_t user[257] = {};
    DWORD n = 257;
    if (!GetUserNameW(user, &n)) user[0] = 0;
    std::wstring name = std::wstring(L"Local\\SolvarayHost-") + user;
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!h) return true;  // nothing to compare with: this host runs
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(h);
      return false;
    }
    instance_ = h;
    return true;
  }

 private:
  // The file behind any links; the path as given when it cannot be resolved.
  static std::wstring resolved(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (f == INVALID_HANDLE_VALUE) return path;
    std::wstring out(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(f, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    if (n >= out.size()) {
      out.resize(n + 1);
      n = GetFinalPathNameByHandleW(f, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(f);
    if (n == 0 || n >= out.size()) return path;
    out.resize(n);
    if (out.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + out.substr(8);
    if (out.rfind(L"\\\\?\\", 0) == 0) return out.substr(4);
    return out;
  }

  std::mutex mu_;
  HANDLE instance_ = nullptr;
};

// Ctrl+C and Ctrl+Break in the console are not a request to stop the host.
BOOL WINAPI ignoreConsoleBreaks(DWORD type) { return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT; }

class Win32Console final : public Console {
 public:
  bool open(std::string_view title) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (out_) return true;
    if (AllocConsole()) {
      HANDLE h = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        FreeConsole();
        return false;
      }
      out_ = h;
      owned_ = true;
      // The window's close box would end the whole process with it: the console is
      // hidden from the tray instead, as its banner says.
      if (HWND w = GetConsoleWindow())
        if (HMENU m = GetSystemMenu(w, FALSE)) DeleteMenu(m, SC_CLOSE, MF_BYCOMMAND);
      SetConsoleCtrlHandler(ignoreConsoleBreaks, TRUE);
    } else {
      HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
      if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
      out_ = h;
      owned_ = false;
    }
    SetConsoleTitleW(toWide(title).c_str());
    return true;
  }

  void write(std::string_view text) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (!out_) return;
    std::wstring w = toWide(text);
    DWORD done = 0;
    // A real console takes UTF-16; anything else (a redirected output) the bytes.
    if (!WriteConsoleW(out_, w.data(), static_cast<DWORD>(w.size()), &done, nullptr))
      WriteFile(out_, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  }

  void close() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (!out_) return;
    if (owned_) {
      CloseHandle(out_);
      SetConsoleCtrlHandler(ignoreConsoleBreaks, FALSE);
      FreeConsole();
    }
    out_ = nullptr;
  }

 private:
  std::mutex mu_;
  HANDLE out_ = nullptr;
  bool owned_ = false;
};

}  // namespace

std::unique_ptr<Shell> makeWin32Shell() { return std::make_unique<Win32Shell>(); }
std::unique_ptr<Console> makeWin32Console() { return std::make_unique<Win32Console>(); }
