// The volume figure and the brightness steps: what each reading gives, the exact
// PowerShell command, the DDC/CI arithmetic, and the four-place queue.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "input/volume_brightness.h"
#include "vitals/vitals.h"
#include "platform/headless/headless_system.h"
#include "tests/support/eventually.h"
#include "tests/support/test_host.h"

namespace {

using namespace std::chrono_literals;
using Volume = SystemControl::Volume;

// The figure is the level times 100, rounded and held to 0..100: 0.505 gives 50.5 and so 51, while
// 1.7 gives 100. Minus one means there is nothing to show, either because there is no device or
// because the level can't be read. An unreadable mute state counts as not muted, so the level
// still decides.
TEST(VolPercent, readings_giveTheVitalsFigure) {
  struct Case {
    const char* what;
    Volume v;
    int want;
  } cases[] = {
      {"no audio device", {false, std::nullopt, std::nullopt}, -1},
      {"muted wins over the level", {true, true, 0.8f}, 0},
      {"0.505 rounds up", {true, false, 0.505f}, 51},
      {"0.504 rounds down", {true, false, 0.504f}, 50},
      {"full", {true, false, 1.0f}, 100},
      {"silent but not muted", {true, false, 0.0f}, 0},
      {"mute unreadable, level read", {true, std::nullopt, 0.3f}, 30},
      {"level unreadable", {true, false, std::nullopt}, -1},
      {"out of range above", {true, false, 1.7f}, 100},
      {"out of range below", {true, false, -0.2f}, 0},
  };
  for (const Case& k : cases) {
    HeadlessSystem sys;
    sys.setVolume(k.v);
    EXPECT_EQ(volPercent(sys), k.want) << k.what;
  }
}

TEST(Brightness, wmiStep_runsHiddenPowerShellWithTheStepInItsScript) {
  HeadlessSystem sys;
  setBrightnessWMI(sys, 8);
  setBrightnessWMI(sys, -8);
  auto runs = sys.hiddenRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].program, "powershell");
  // The limit bounds how long one step can hold up its caller if PowerShell hangs.
  EXPECT_EQ(runs[0].limit, 5s);
  ASSERT_EQ(runs[0].args.size(), 4u);
  EXPECT_EQ(runs[0].args[0], "-NoProfile");
  EXPECT_EQ(runs[0].args[1], "-NonInteractive");
  EXPECT_EQ(runs[0].args[2], "-Command");
  EXPECT_EQ(runs[0].args[3],
            "$c=(Get-CimInstance -Namespace root/wmi -ClassName WmiMonitorBrightness -EA "
            "Stop).CurrentBrightness;$n=[Math]::Max(0,[Math]::Min(100,[int]$c+(8)));(Get-"
            "CimInstance -Namespace root/wmi -ClassName WmiMonitorBrightnessMethods)|Invoke-"
            "CimMethod -MethodName WmiSetBrightness -Arguments "
            "@{Timeout=1;Brightness=[byte]$n}|Out-Null");
  EXPECT_NE(runs[1].args[3].find("[int]$c+(-8)));"), std::string::npos);
}

TEST(Brightness, ddcStep_movesOnlyTheMonitorsAtTheOriginWithinTheirRange) {
  struct Case {
    const char* what;
    // The flags say whether the monitor is at the origin and whether it can be read; the range is
    // minimum, current, maximum.
    HeadlessSystem::Monitor m;
    int step;
    uint32_t want;
  } cases[] = {
      {"up", {true, true, {0, 50, 100}}, 8, 58},
      {"up stops at the maximum", {true, true, {0, 95, 100}}, 8, 100},
      {"down to zero, not below", {true, true, {0, 4, 100}}, -8, 0},
      {"down stops at a raised minimum", {true, true, {20, 25, 100}}, -8, 20},
      {"a range of its own", {true, true, {10, 240, 250}}, 8, 248},
      {"another display is left alone", {false, true, {0, 50, 100}}, 8, 50},
      {"an unreadable monitor is skipped", {true, false, {0, 50, 100}}, 8, 50},
  };
  // The step is added in the monitor's own units and not scaled to its range: 240 + 8 is 248 in a
  // range of 10 to 250, where 8 percent of that span would have run into the maximum. Going down
  // from 4 by 8 must end at 0, although the values are unsigned and a plain subtraction would
  // wrap.
  for (const Case& k : cases) {
    HeadlessSystem sys;
    sys.addMonitor(7, k.m);
    setBrightnessDDC(sys, k.step);
    EXPECT_EQ(sys.monitor(7)->range.current, k.want) << k.what;
    // The monitor list has to be given back on each path, including the cases where no monitor is
    // changed.
    EXPECT_EQ(sys.outstandingMonitorLists(), 0) << k.what;
  }
}

// Clamping is done per monitor: 99 + 8 stops at 100 on the first, and that doesn't hold back the
// second, which goes from 10 to 18.
TEST(Brightness, ddcStep_everyMonitorOfTheDisplay_eachInItsRange) {
  HeadlessSystem sys;
  sys.addMonitor(1, {true, true, {0, 99, 100}});
  sys.addMonitor(2, {true, true, {0, 10, 100}});
  setBrightnessDDC(sys, 8);
  EXPECT_EQ(sys.monitor(1)->range.current, 100u);
  EXPECT_EQ(sys.monitor(2)->range.current, 18u);
}

// Ten presses lead to five steps: one is running, four wait and the other five are dropped. It is
// the late presses that are lost. The queue keeps up, down, up, down from the start of the loop,
// whereas keeping the last four would give down, up, down, up.
TEST(Brightness, tenQuickPresses_atMostTheRunningOnePlusFourQueued) {
  TestHost th;
  // The brightness worker runs from the input service's start (the host starts it when
  // it serves).
  th.host->service<InputService>().start();
  HeadlessSystem& sys = th.platform.virtualSystem();
  sys.addMonitor(1, {true, true, {0, 50, 100}});
  // Holding the runs keeps the worker busy with the first step, so the queue can't drain while the
  // remaining presses arrive.
  sys.holdHiddenRuns(true);
  th.host->service<InputService>().devices.consumer("brightup");
  // The first step is being applied (its PowerShell still running) before the rest come.
  ASSERT_TRUE(sys.waitForRuns(1, 5s));
  for (int i = 0; i < 9; i++) th.host->service<InputService>().devices.consumer(i % 2 ? "brightdown" : "brightup");
  sys.holdHiddenRuns(false);
  // Five steps reach both methods: +8, then the four queued (+8 -8 +8 -8).
  ASSERT_TRUE(sys.waitForRuns(5, 5s));
  // The level goes 58, 66, 58, 66, 58, so 58 is also reached on the way. The number of runs and
  // the level are therefore checked again after the worker is stopped.
  EXPECT_TRUE(eventually([&] { return sys.monitor(1)->range.current == 58; }));
  th.host->service<InputService>().brightness.stop();
  auto runs = sys.hiddenRuns();
  ASSERT_EQ(runs.size(), 5u);
  const char* signs[] = {"+(8)", "+(8)", "+(-8)", "+(8)", "+(-8)"};
  for (size_t i = 0; i < runs.size(); i++)
    EXPECT_NE(runs[i].args[3].find(signs[i]), std::string::npos) << i;
  EXPECT_EQ(sys.monitor(1)->range.current, 58u);
}

}  // namespace
