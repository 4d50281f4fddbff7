// The virtual desktop inside the Windows tests: a named mutex stands for the lock file,
// and there is no terminal to read.
#include <windows.h>

#include "platform/headless/host_os.h"
#include "platform/win32/wide.h"

std::optional<std::string> runningProgramPath() {
  wchar_t buf[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  return fromWide(std::wstring(buf, n));
}

intptr_t lockFileExclusive(const std::string& path) {
  std::wstring name = L"Local\\solvaray-test-lock-";
  for (wchar_t c : toWide(path)) name += (c == L'\\' || c == L':' || c == L'/') ? L'_' : c;
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!h) return -2;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return -1;
  }
  return reinterpret_cast<intptr_t>(h);
}

void unlockFile(intptr_t handle) {
  if (handle >= 0) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool readStandardInput(std::string&) { return false; }
