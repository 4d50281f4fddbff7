// Volume, load figures, hidden programs, monitors and the shell of Windows, through the
// real calls.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "input/volume_brightness.h"
#include "vitals/vitals.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_system.h"

namespace {

using namespace std::chrono_literals;

TEST(Win32System, figures_readable_andInRange) {
  auto owned = makeWin32System();
  SystemControl& sys = *owned;
  auto a = sys.cpuTimes();
  ASSERT_TRUE(a);
  EXPECT_LE(a->idle, a->total);
  std::this_thread::sleep_for(50ms);
  auto b = sys.cpuTimes();
  ASSERT_TRUE(b);
  EXPECT_GE(b->total, a->total);
  SystemControl::CpuTimes base = *a;
  int load = cpuLoadPercent(base, b);
  EXPECT_GE(load, 0);
  EXPECT_LE(load, 100);

  auto mem = sys.memoryLoad();
  ASSERT_TRUE(mem);
  EXPECT_LE(*mem, 100u);
  // Whatever audio the machine has: unreadable, muted or a level.
  int vol = volPercent(sys);
  EXPECT_GE(vol, -1);
  EXPECT_LE(vol, 100);
}

TEST(Win32System, quoteArgument_readBackByTheSystemParser) {
  const wchar_t* cases[] = {L"plain",        L"two words", L"",
                            L"quote\"inside", L"ends with\\", L"back\\\\\"slashes",
                            L"tab\there",     L"C:\\Program Files\\x\\"};
  for (const wchar_t* arg : cases) {
    std::wstring line = L"prog " + quoteArgument(arg);
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(n, 2) << fromWide(arg);
    EXPECT_EQ(std::wstring(argv[1]), arg) << fromWide(arg);
    LocalFree(argv);
  }
}

// Run in a child by the test below: a program that would outlive its time limit.
TEST(Win32System, sleepingChild) {
  if (!std::getenv("SOLVARAY_SLEEPING_CHILD")) GTEST_SKIP() << "started by another test";
  std::this_thread::sleep_for(120s);
}

TEST(Win32System, runHidden_programOverItsLimit_isKilled) {
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  SetEnvironmentVariableW(L"SOLVARAY_SLEEPING_CHILD", L"1");
  auto start = std::chrono::steady_clock::now();
  makeWin32System()->runHidden(fromWide(self), {"--gtest_filter=Win32System.sleepingChild"}, 3s);
  auto took = std::chrono::steady_clock::now() - start;
  SetEnvironmentVariableW(L"SOLVARAY_SLEEPING_CHILD", nullptr);
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 60s);
}

TEST(Win32System, brightnessAndShell_withoutSuchThings_changeNothingAndReturn) {
  auto owned = makeWin32System();
  SystemControl& sys = *owned;
  // No PowerShell and no DDC/CI monitor here: both ways of a step simply do nothing.
  auto start = std::chrono::steady_clock::now();
  setBrightnessWMI(sys, 8);
  setBrightnessDDC(sys, -8);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_FALSE(sys.shellOpen("solvaray-no-such-program-4711"));
}

}  // namespace
