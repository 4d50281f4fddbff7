#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/worker.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_desktop.h"

namespace {

// The running program's file, as the system names it.
std::optional<std::wstring> modulePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (buf.size() <= 32768) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
  return std::nullopt;
}

class Win32Shell final : public Shell {
 public:
  ~Win32Shell() override {
    watchQuitRequests(nullptr);
    if (quitAsked_) CloseHandle(quitAsked_);
    if (instance_) CloseHandle(instance_);
  }

  Result<std::string> executablePath() override {
    std::optional<std::wstring> path = modulePath();
    if (!path) return Error("GetModuleFileNameW: " + std::to_string(GetLastError()));
    return fromWide(resolved(*path));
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
    // Made with the claim, so whoever finds the claim finds this too. Auto-reset: an ask
    // made before the host watches waits for it, and each ask is handed over once.
    quitAsked_ = CreateEventW(nullptr, FALSE, FALSE, (std::wstring(L"Local\\SolvarayHost-Quit-") + user).c_str());
    return true;
  }

  void watchQuitRequests(std::function<void()> requested) override {
    std::lock_guard<std::mutex> lk(watchMu_);
    if (watchStop_) {
      SetEvent(watchStop_);
      quitWatch_.stop();
      CloseHandle(watchStop_);
      watchStop_ = nullptr;
    }
    HANDLE asked;
    {
      std::lock_guard<std::mutex> lk2(mu_);
      asked = quitAsked_;
    }
    if (!requested || !asked) return;
    watchStop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!watchStop_) return;
    HANDLE stop = watchStop_;
    quitWatch_.start([stop, asked, requested = std::move(requested)](const StopSignal&) {
      // The stop first: when both are set, watching ends without one more call.
      HANDLE both[2] = {stop, asked};
      while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) requested();
    });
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
  HANDLE quitAsked_ = nullptr;
  // Whoever starts or stops the watch holds this.
  std::mutex watchMu_;
  HANDLE watchStop_ = nullptr;
  Worker quitWatch_;
};

// The activity console lives in a process of its own: the program started again as a
// viewer that copies what the host sends through a pipe to its console. Closing a
// console window ends every process attached to it (and Wine ends them without asking),
// so this way closing the window ends the viewer, never the host.
constexpr const wchar_t* kViewerArgument = L"--activity-console";

// Ctrl+C in the viewer's window is not a request to close it.
BOOL WINAPI viewerBreaks(DWORD type) { return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT; }

class Win32Console final : public Console {
 public:
  ~Win32Console() override { close(); }

  bool open(std::string_view title) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (pipe_) return true;
    std::optional<std::wstring> exe = modulePath();
    if (!exe) return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 1 << 16)) return false;
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    // A viewer that stops reading (a selection in its window pauses it) must never hold
    // up the host's logging: a full pipe drops the console's copy of a line instead.
    DWORD mode = PIPE_NOWAIT;
    SetNamedPipeHandleState(writeEnd, &mode, nullptr, nullptr);

    // Only the pipe is handed down, not the host's sockets or files.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attrs(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
    bool ok = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
              UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &readEnd, sizeof readEnd, nullptr,
                                        nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = readEnd;
    si.lpAttributeList = list;
    std::wstring cmd = L"\"" + *exe + L"\" " + kViewerArgument;
    PROCESS_INFORMATION pi{};
    ok = ok && CreateProcessW(exe->c_str(), cmd.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                              nullptr, &si.StartupInfo, &pi);
    if (list && size) DeleteProcThreadAttributeList(list);
    CloseHandle(readEnd);
    if (!ok) {
      CloseHandle(writeEnd);
      return false;
    }
    CloseHandle(pi.hThread);
    viewer_ = pi.hProcess;
    pipe_ = writeEnd;
    // The first line is the window's title.
    send(std::string(title) + "\n");
    return true;
  }

  void write(std::string_view text) override {
    std::lock_guard<std::mutex> lk(mu_);
    send(text);
  }

  void close() override {
    std::lock_guard<std::mutex> lk(mu_);
    // The viewer reads the end of the pipe and goes, its window with it.
    if (pipe_) CloseHandle(pipe_);
    if (viewer_) CloseHandle(viewer_);
    pipe_ = viewer_ = nullptr;
  }

  bool isOpen() override {
    std::lock_guard<std::mutex> lk(mu_);
    return viewer_ && WaitForSingleObject(viewer_, 0) == WAIT_TIMEOUT;
  }

 private:
  void send(std::string_view text) {
    if (!pipe_) return;
    DWORD done = 0;
    WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  }

  std::mutex mu_;
  HANDLE pipe_ = nullptr, viewer_ = nullptr;
};

}  // namespace

bool isActivityViewer() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  bool viewer = argv && argc == 2 && std::wstring(argv[1]) == kViewerArgument;
  if (argv) LocalFree(argv);
  return viewer;
}

int runActivityViewer() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !AllocConsole()) return 1;
  SetConsoleCtrlHandler(viewerBreaks, TRUE);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  std::string pending;
  bool titled = false;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
    pending.append(buf, got);
    // Whole lines only, so no character is cut in two.
    size_t end = pending.rfind('\n');
    if (end == std::string::npos) continue;
    std::string lines = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    if (!titled) {
      size_t nl = lines.find('\n');
      SetConsoleTitleW(toWide(lines.substr(0, nl)).c_str());
      lines.erase(0, nl + 1);
      titled = true;
    }
    std::wstring w = toWide(lines);
    DWORD done = 0;
    WriteConsoleW(out, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
  }
  CloseHandle(out);
  FreeConsole();
  return 0;
}


std::unique_ptr<Shell> makeWin32Shell() { return std::make_unique<Win32Shell>(); }
std::unique_ptr<Console> makeWin32Console() { return std::make_unique<Win32Console>(); }
