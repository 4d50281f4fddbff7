// Which desktop the native program drives, and the test's own X server.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/x11_choice.h"
#include "platform/x11/x11_xlib.h"
#include "tests/support/xvfb_display.h"

namespace {
using Kind = DesktopChoice::Kind;

TEST(DesktopChoice, argsAndEnvironment_pickTheDesktopAndSayWhy) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    DesktopEnv env;
    bool answers;
    Kind kind;
    std::vector<std::string> notes;
  };
  const std::string x0 = ":0";
  // An environment's fields are the X display, the Wayland display and the session type, in that
  // order; {} leaves one unset, which the rows keep apart from an empty string.
  const Case cases[] = {
      {"no DISPLAY", {}, {}, true, Kind::headless, {}},
      {"empty DISPLAY", {}, {"", {}, {}}, true, Kind::headless, {}},
      {"X answers", {}, {x0, {}, {}}, true, Kind::x11, {}},
      {"--headless wins", {"--headless"}, {x0, {}, {}}, true, Kind::headless, {}},
      {"--headless among others", {"-v", "--headless"}, {x0, "wayland-0", {}}, true, Kind::headless, {}},
      {"X does not answer", {}, {x0, {}, {}}, false, Kind::headless, {noDisplayNote(x0)}},
      {"XWayland by WAYLAND_DISPLAY", {}, {x0, "wayland-0", {}}, true, Kind::x11, {kWaylandNote}},
      {"XWayland by session type", {}, {x0, {}, "wayland"}, true, Kind::x11, {kWaylandNote}},
      {"an X session", {}, {x0, "", "x11"}, true, Kind::x11, {}},
      {"Wayland without X", {}, {{}, "wayland-0", "wayland"}, true, Kind::headless, {}},
  };
  for (const Case& c : cases) {
    // Records each display the probe is asked for, so that a needless connection attempt shows up
    // as well as a wrong choice.
    std::vector<std::string> asked;
    DesktopChoice got = chooseDesktop(c.args, c.env, [&](const std::string& d) {
      asked.push_back(d);
      return c.answers;
    });
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.notes, c.notes) << c.name;
    // The display is tried only when it would be used.
    bool tried = c.env.display && !c.env.display->empty() && c.args.empty();
    // Either one probe of exactly the given display or none at all. Testing for empty arguments is
    // enough because each row that has arguments includes --headless.
    EXPECT_EQ(asked, tried ? std::vector<std::string>{*c.env.display} : std::vector<std::string>{}) << c.name;
  }
}

TEST(XvfbDisplay, twoMonitors_sideBySideFirstPrimary) {
  XvfbDisplay x({.width = 640, .height = 480, .secondWidth = 320, .secondHeight = 200});
  ASSERT_TRUE(x.running()) << x.error();
  XDisplay* d = XOpenDisplay(x.name().c_str());
  ASSERT_NE(d, nullptr);
  // The screen spans both monitors: 640 + 320 = 960 wide, and as high as the taller one, 480.
  EXPECT_EQ(DisplayWidth(d, DefaultScreen(d)), 960);
  EXPECT_EQ(DisplayHeight(d, DefaultScreen(d)), 480);
  int n = 0;
  XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
  // Must stop the test on a mismatch, since the lines below index both entries.
  ASSERT_EQ(n, 2);
  EXPECT_TRUE(m[0].primary);
  EXPECT_EQ(m[0].x, 0);
  EXPECT_EQ(m[0].width, 640);
  EXPECT_EQ(m[1].x, 640);
  EXPECT_EQ(m[1].height, 200);
  XRRFreeMonitors(m);
  XCloseDisplay(d);
}

TEST(XvfbDisplay, eachHelper_getsItsOwnDisplay) {
  // Both servers are alive at the same time, so a display name cannot simply be reused after the
  // first ends.
  XvfbDisplay a, b;
  ASSERT_TRUE(a.running()) << a.error();
  ASSERT_TRUE(b.running()) << b.error();
  EXPECT_NE(a.name(), b.name());
}
}  // namespace
