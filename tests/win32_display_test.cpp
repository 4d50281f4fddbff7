// The display topology, the display-required request, and hidden programs whose output is
// kept, through the real calls (under Wine where the tests run).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cast/cast_session.h"
#include "cast/miracast.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_display.h"
#include "platform/win32/win32_system.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"

namespace {

using namespace std::chrono_literals;

std::string self() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fromWide(path);
}

// Run in a child by the tests below, as the environment says.
TEST(Win32Captured, child) {
  // In a normal run the variable is unset and this test skips itself. It does its work only in the
  // process that runCaptured starts.
  const char* what = std::getenv("SOLVARAY_CAPTURED_CHILD");
  if (!what) GTEST_SKIP() << "started by another test";
  std::string w = what;
  if (w == "print") {
    std::printf("Wireless Display Supported: Yes (Graphics Driver: Yes, Wi-Fi Driver: Yes)\n");
    std::fflush(stdout);
  } else if (w == "fail") {
    std::exit(3);
  } else if (w == "sleep") {
    // Far longer than the 4 s limit the parent gives, so the child cannot end by itself in time.
    std::this_thread::sleep_for(120s);
  }
}

// Runs this same test program as the child, filtered to the one test above. Output is expected
// only from a child that ends in time with status 0: "fail" exits with 3, and "sleep" outlasts the
// limit.
TEST(Win32Captured, runCaptured_keepsOutput_failsOnStatusLimitOrMissingProgram) {
  auto sys = makeWin32System();
  struct Case {
    const wchar_t* child;
    bool output;
  } cases[] = {{L"print", true}, {L"fail", false}, {L"sleep", false}};
  for (const Case& c : cases) {
    SetEnvironmentVariableW(L"SOLVARAY_CAPTURED_CHILD", c.child);
    auto start = std::chrono::steady_clock::now();
    auto out = sys->runCaptured(self(), {"--gtest_filter=Win32Captured.child"}, 4s);
    auto took = std::chrono::steady_clock::now() - start;
    // Cleared after every case, or the child test would act instead of skipping if it ran again in
    // this process.
    SetEnvironmentVariableW(L"SOLVARAY_CAPTURED_CHILD", nullptr);
    EXPECT_EQ(out.has_value(), c.output) << fromWide(c.child);
    // Well above the 4 s limit to allow for a slow machine, but below the child's 120 s sleep, so
    // waiting for the child to finish would fail.
    EXPECT_LT(took, 60s) << fromWide(c.child);
    if (out) {
      // The captured text also has GoogleTest's own lines around the printed one, so the parser
      // must find its line among others.
      EXPECT_EQ(parseMiracastSupport(out), (MiracastProbe{true, "line"})) << *out;
    }
  }
  EXPECT_FALSE(sys->runCaptured("solvaray-no-such-program-4711", {}, 4s));
}

TEST(Win32Captured, netsh_givesAVerdictWithItsReason) {
  auto sys = makeWin32System();
  MiracastProbe p = queryMiracastSupport(*sys);
  std::printf("netsh wlan show drivers here: %s (%s)\n", p.supported ? "true" : "false", p.reason.c_str());
  // The verdict depends on the machine, so only the reason is held to the known set.
  EXPECT_TRUE(p.reason == "line" || p.reason == "subflags" || p.reason == "none" || p.reason == "execfail")
      << p.reason;
}

TEST(Win32Display, topology_readsTheActivePaths_noWirelessDisplayHere) {
  auto display = makeWin32Display();
  uint32_t paths = 0, modes = 0;
  // The sizes must be asked for first, as the query takes both counts. It then yields one
  // technology value for each active path.
  ASSERT_EQ(display->activePathBufferSizes(paths, modes), kDisplayOk);
  EXPECT_GE(paths, 1u);
  std::vector<uint32_t> tech;
  ASSERT_EQ(display->queryActivePaths(paths, modes, tech), kDisplayOk);
  EXPECT_EQ(tech.size(), paths);
  FakeClock clock;
  LogCapture log;
  CastSessions sessions(*display, clock, log, {});
  EXPECT_EQ(sessions.miracastPathActive(), std::make_pair(false, true));
}

TEST(Win32Display, displayRequired_setAndClearedOnOneThread) {
  auto display = makeWin32Display();
  // The request is set and cleared on the same thread, which then ends; the test's main thread
  // makes neither call.
  std::thread t([&] {
    EXPECT_TRUE(display->setDisplayRequired(true));
    EXPECT_TRUE(display->setDisplayRequired(false));
  });
  t.join();
}

}  // namespace
