// Audio endpoint volume through COM, brightness through a hidden PowerShell and DDC/CI,
// processor and memory figures, and ShellExecute.
#include "platform/win32/win32_system.h"

#include <windows.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <physicalmonitorenumerationapi.h>
#include <shellapi.h>

#include <algorithm>
#include <mutex>

#include "platform/win32/wide.h"

namespace {

uint64_t fileTime(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Releases a COM interface when it leaves scope; the last obtained is released first
// because the holders are destroyed in reverse order.
template <class T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p) p->Release();
  }
};

// The component runtime for this thread, for as long as the holder lives.
struct ComApartment {
  bool ok;
  ComApartment() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE (already initialised here) counts, and must be balanced too.
    ok = SUCCEEDED(hr);
  }
  ~ComApartment() {
    if (ok) CoUninitialize();
  }
};

// The monitor-configuration calls, looked up by name in dxva2 on first use.
struct MonitorApi {
  using GetCount = BOOL(WINAPI*)(HMONITOR, LPDWORD);
  using GetPhysical = BOOL(WINAPI*)(HMONITOR, DWORD, LPPHYSICAL_MONITOR);
  using GetBrightness = BOOL(WINAPI*)(HANDLE, LPDWORD, LPDWORD, LPDWORD);
  using SetBrightness = BOOL(WINAPI*)(HANDLE, DWORD);
  using Destroy = BOOL(WINAPI*)(DWORD, LPPHYSICAL_MONITOR);
  GetCount getCount = nullptr;
  GetPhysical getPhysical = nullptr;
  GetBrightness getBrightness = nullptr;
  SetBrightness setBrightness = nullptr;
  Destroy destroy = nullptr;

  bool usable() const { return getCount && getPhysical && getBrightness && setBrightness && destroy; }

  static MonitorApi bind() {
    {
      MonitorApi a;
      // Only from the system folder: a dxva2.dll beside the program must not be loaded.
      HMODULE m = LoadLibraryExW(L"dxva2.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (!m) return a;
      auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
            reinterpret_cast<void*>(GetProcAddress(m, name)));
      };
      bind(a.getCount, "GetNumberOfPhysicalMonitorsFromHMONITOR");
      bind(a.getPhysical, "GetPhysicalMonitorsFromHMONITOR");
      bind(a.getBrightness, "GetMonitorBrightness");
      bind(a.setBrightness, "SetMonitorBrightness");
      bind(a.destroy, "DestroyPhysicalMonitors");
      return a;
    }
  }
};

// PowerShell from the system folder, so no program of the same name elsewhere on the
// search path (or in the working folder) is started instead.
std::wstring systemProgram(const std::string& program) {
  const wchar_t* sub = program == "powershell" ? L"\\WindowsPowerShell\\v1.0\\powershell.exe"
                       : program == "netsh"    ? L"\\netsh.exe"
                                               : nullptr;
  if (!sub) return toWide(program);
  wchar_t dir[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return toWide(program) + L".exe";
  return std::wstring(dir, n) + sub;
}

// Closes a handle when it leaves scope.
struct OwnedHandle {
  HANDLE h = nullptr;
  ~OwnedHandle() {
    if (h) CloseHandle(h);
  }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

class Win32System final : public SystemControl {
  // Looked up on first use: the calls may be missing, and most hosts never need them.
  const MonitorApi& monitorApi() {
    std::call_once(monitorOnce_, [this] { monitor_ = MonitorApi::bind(); });
    return monitor_;
  }
  std::once_flag monitorOnce_;
  MonitorApi monitor_;

 public:
  Volume masterVolume() override {
    Volume v;
    ComApartment com;
    if (!com.ok) return v;
    ComRef<IMMDeviceEnumerator> en;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&en.p))) ||
        !en.p)
      return v;
    ComRef<IMMDevice> dev;
    if (FAILED(en.p->GetDefaultAudioEndpoint(eRender, eConsole, &dev.p)) || !dev.p) return v;
    ComRef<IAudioEndpointVolume> vol;
    if (FAILED(dev.p->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                               reinterpret_cast<void**>(&vol.p))) ||
        !vol.p)
      return v;
    v.endpoint = true;
    BOOL muted = FALSE;
    if (SUCCEEDED(vol.p->GetMute(&muted))) v.muted = muted != FALSE;
    if (v.muted.value_or(false)) return v;
    float level = 0;
    if (SUCCEEDED(vol.p->GetMasterVolumeLevelScalar(&level))) v.level = level;
    return v;
  }

  std::optional<CpuTimes> cpuTimes() override {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    return CpuTimes{fileTime(idle), fileTime(kernel) + fileTime(user)};
  }

  std::optional<uint32_t> memoryLoad() override {
    MEMORYSTATUSEX m{};
    m.dwLength = sizeof m;
    if (!GlobalMemoryStatusEx(&m)) return std::nullopt;
    return static_cast<uint32_t>(m.dwMemoryLoad);
  }

  void runHidden(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit) override {
    std::wstring exe = systemProgram(program);
    std::wstring cmd = quoteArgument(exe);
    for (const std::string& a : args) cmd += L" " + quoteArgument(toWide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi))
      return;
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }

  std::optional<std::string> runCaptured(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit) override {
    std::wstring exe = systemProgram(program);
    std::wstring cmd = quoteArgument(exe);
    for (const std::string& a : args) cmd += L" " + quoteArgument(toWide(a));
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    OwnedHandle readEnd, writeEnd;
    if (!CreatePipe(&readEnd.h, &writeEnd.h, &sa, 0)) return std::nullopt;
    // Only the child's end is inherited.
    SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdOutput = writeEnd.h;
    si.hStdError = writeEnd.h;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
      return std::nullopt;
    OwnedHandle process{pi.hProcess}, thread{pi.hThread};
    // Ours closed, the pipe ends when the child (and anything it started) is gone.
    writeEnd.reset();
    std::string out;
    auto drain = [&] {
      DWORD avail = 0;
      while (PeekNamedPipe(readEnd.h, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
        char buf[4096];
        DWORD got = 0;
        if (!ReadFile(readEnd.h, buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr) || got == 0) return;
        out.append(buf, got);
      }
    };
    // Read while waiting, so a child with much to say never blocks on a full pipe.
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
    DWORD wait = WAIT_TIMEOUT;
    while (true) {
      drain();
      ULONGLONG now = GetTickCount64();
      if (now >= deadline) break;
      wait = WaitForSingleObject(process.h, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20)));
      if (wait != WAIT_TIMEOUT) break;
    }
    if (wait != WAIT_OBJECT_0) {
      TerminateProcess(process.h, 1);
      return std::nullopt;
    }
    drain();
    DWORD code = 1;
    if (!GetExitCodeProcess(process.h, &code) || code != 0) return std::nullopt;
    return out;
  }

  std::vector<MonitorHandle> physicalMonitorsAtOrigin() override {
    const MonitorApi& api = monitorApi();
    if (!api.usable()) return {};
    HMONITOR mon = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (!mon) return {};
    DWORD count = 0;
    if (!api.getCount(mon, &count) || count == 0) return {};
    std::vector<PHYSICAL_MONITOR> recs(count);
    if (!api.getPhysical(mon, count, recs.data())) return {};
    std::vector<MonitorHandle> out;
    for (const PHYSICAL_MONITOR& r : recs) out.push_back(reinterpret_cast<MonitorHandle>(r.hPhysicalMonitor));
    return out;
  }

  void releaseMonitors(const std::vector<MonitorHandle>& monitors) override {
    if (monitors.empty()) return;
    const MonitorApi& api = monitorApi();
    std::vector<PHYSICAL_MONITOR> recs(monitors.size());
    for (size_t i = 0; i < monitors.size(); i++)
      recs[i].hPhysicalMonitor = reinterpret_cast<HANDLE>(monitors[i]);
    api.destroy(static_cast<DWORD>(recs.size()), recs.data());
  }

  std::optional<BrightnessRange> monitorBrightness(MonitorHandle monitor) override {
    DWORD lo = 0, cur = 0, hi = 0;
    if (!monitorApi().getBrightness(reinterpret_cast<HANDLE>(monitor), &lo, &cur, &hi))
      return std::nullopt;
    return BrightnessRange{lo, cur, hi};
  }

  bool setMonitorBrightness(MonitorHandle monitor, uint32_t value) override {
    return monitorApi().setBrightness(reinterpret_cast<HANDLE>(monitor), value) != FALSE;
  }

  bool shellOpen(const std::string& target) override {
    // The shell may hand the request to extensions that expect COM on this thread.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring w = toWide(target);
    HINSTANCE r = ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(hr)) CoUninitialize();
    return reinterpret_cast<INT_PTR>(r) > 32;
  }
};

}  // namespace

std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  // Before the closing quote they are doubled too.
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

std::unique_ptr<SystemControl> makeWin32System() { return std::make_unique<Win32System>(); }
