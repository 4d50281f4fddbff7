// Pointer, wheel, zoom and media keys, driven through the dispatcher's handlers of a host
// on the virtual desktop.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/conn.h"
#include "wire/msg.h"
#include "input/input_devices.h"
#include "input/input_service.h"
#include "tests/support/fake_clock.h"
#include "tests/support/input_records.h"
#include "tests/support/kept_lines.h"
#include "tests/support/test_host.h"

namespace {

using Route = const char*;

// Feeds pointer, wheel, zoom, media, key and text messages to the handlers a TestHost has
// registered and checks what arrives on its virtual desktop. Rig owns the host and keeps
// references to its desktop and input devices; send looks a handler up by message type and calls
// it directly, so results can be read right after. Injected events show up in the journal, while
// cursor placements are kept apart as warps, and tests often check that one of the two stays
// empty. Table cases get a new host each.
struct Rig {
  Rig() = default;
  // A clock of the test's own lets a long run's spacing pass at once.
  explicit Rig(Clock& clock) : th(0, &clock) {}

  TestHost th;
  KeptConnection phone;
  // This and the next member refer into th, so th has to be declared before them.
  HeadlessInput& desk = th.platform.virtualInput();
  InputDevices& in = th.host->service<InputService>().devices;

  // As the dispatcher would, after the gate.
  void send(Route type, const msg& m) { (*th.host->routes.find(type, 2))(phone.c, m); }
  // Joins the records of all calls into one list and so loses the call boundaries; cases check the
  // number of calls separately.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const InputRecord& r : desk.records()) out.push_back(show(r));
    return out;
  }
};

msg mm(double dx, double dy) {
  msg m;
  m.T = "mm";
  m.Dx = dx;
  m.Dy = dy;
  return m;
}

// The move is cut toward zero, added to the current position and limited to the desktop, whose
// right and bottom edges are exclusive: 1910 + 50 ends on 1919 of a 1920 wide desktop. With a
// monitor on the left the desktop starts at -1280 and is 3200 wide, so its last column is -1280 +
// 3200 - 1 = 1919.
TEST(InputPointer, mouseMove_cases_truncatedAndKeptOnTheDesktop) {
  // Far outside any integer type. Converting such a double with a plain cast is undefined in C++,
  // so it has to be limited before the conversion.
  constexpr double huge = 1e300;
  struct Case {
    const char* name;
    HeadlessInput::Rect desktop;
    Input::Point start;
    double dx, dy;
    Input::Point end;
  } cases[] = {
      {"fractions are lost", {0, 0, 1920, 1080}, {100, 100}, 0.9, -0.9, {100, 100}},
      {"2.7 moves 2", {0, 0, 1920, 1080}, {100, 100}, 2.7, -2.7, {102, 98}},
      {"stops on the last column and row", {0, 0, 1920, 1080}, {1910, 1075}, 50, 50, {1919, 1079}},
      {"stops at the top-left", {0, 0, 1920, 1080}, {5, 5}, -50, -50, {0, 0}},
      {"monitor left of the primary", {-1280, -200, 3200, 1280}, {0, 0}, -5000, -5000, {-1280, -200}},
      {"right edge of the rightmost monitor", {-1280, -200, 3200, 1280}, {1900, 0}, 100, 0, {1919, 0}},
      {"absurd amounts saturate", {0, 0, 1920, 1080}, {10, 10}, huge, -huge, {1919, 0}},
      {"not a number does not move", {0, 0, 1920, 1080}, {10, 10},
       std::numeric_limits<double>::quiet_NaN(), 0, {10, 10}},
  };
  for (const Case& k : cases) {
    Rig rig;
    rig.desk.setVirtualDesktop(k.desktop);
    rig.desk.placeCursor(k.start.x, k.start.y);
    rig.send("mm", mm(k.dx, k.dy));
    EXPECT_EQ(rig.desk.cursor(), k.end) << k.name;
    EXPECT_TRUE(rig.desk.journal().empty()) << k.name;  // a warp, not an injected move
  }
}

// Without a current position there is no target to warp to, so the move is injected as a relative
// one. It is still cut toward zero: 3.9 becomes 3 and -4.2 becomes -4.
TEST(InputPointer, mouseMove_cursorUnreadable_sendsARelativeMove) {
  Rig rig;
  rig.desk.setCursorUnreadable(true);
  rig.send("mm", mm(3.9, -4.2));
  EXPECT_EQ(rig.records(), (std::vector<std::string>{"move 3,-4"}));
  EXPECT_TRUE(rig.desk.warps().empty());
}

TEST(InputPointer, warp_desktopSizeUnknown_placesUnclamped) {
  Rig rig;
  // An empty rectangle gives no edges to limit to, so 5000 and -7 pass unchanged. The coordinate
  // must still fit 32 bits, which is why 2^40 below ends at the int32_t maximum.
  rig.desk.setVirtualDesktop({0, 0, 0, 0});
  rig.in.warpCursorAbs(5000, -7);
  rig.in.warpCursorAbs(int64_t{1} << 40, 0);
  ASSERT_EQ(rig.desk.warps().size(), 2u);
  EXPECT_EQ(rig.desk.warps()[0], (Input::Point{5000, -7}));
  EXPECT_EQ(rig.desk.warps()[1], (Input::Point{std::numeric_limits<int32_t>::max(), 0}));
}

struct Case {
  const char* name;
  std::function<void(Rig&)> act;
  std::vector<std::string> records;
  size_t calls;
};

// Fields that fill leaves alone keep their defaults. Some cases rely on that: "mb left down with
// Shift" sets no B and still gets the left button.
msg make(const char* t, std::function<void(msg&)> fill) {
  msg m;
  m.T = t;
  fill(m);
  return m;
}

void runCases(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    Rig rig;
    k.act(rig);
    EXPECT_EQ(rig.records(), k.records) << k.name;
    EXPECT_EQ(rig.desk.journal().size(), k.calls) << k.name;
  }
}

TEST(InputPointer, buttonsScrollZoomMedia_cases_recordsInOrder) {
  runCases({
      {"mc b 7 is a left click",
       [](Rig& r) { r.send("mc", make("mc", [](msg& m) { m.B = 7; })); },
       {"btn 0x2", "btn 0x4"}, 2},
      {"mc right with Ctrl around each edge",
       [](Rig& r) { r.send("mc", make("mc", [](msg& m) { m.B = 1; m.Mods = kModCtrl; })); },
       {"vk17v", "btn 0x8", "vk17^", "vk17v", "btn 0x10", "vk17^"}, 6},
      {"mc middle", [](Rig& r) { r.send("mc", make("mc", [](msg& m) { m.B = 2; })); },
       {"btn 0x20", "btn 0x40"}, 2},
      {"mb left down with Shift",
       [](Rig& r) { r.send("mb", make("mb", [](msg& m) { m.Down = true; m.Mods = kModShift; })); },
       {"vk16v", "btn 0x2", "vk16^"}, 3},
      {"mb right down then the phone leaves",
       [](Rig& r) {
         r.send("mb", make("mb", [](msg& m) { m.B = 1; m.Down = true; }));
         // Stands in for the phone leaving. No mb with Down false was sent, so the right button up
         // comes from the tracked state.
         r.in.releaseAllModifiers();
       },
       {"btn 0x8", "btn 0x10"}, 2},
      {"held middle is not released",
       [](Rig& r) {
         // The middle button has no tracked state, so the release below does not know about it and
         // sends nothing.
         r.send("mb", make("mb", [](msg& m) { m.B = 2; m.Down = true; }));
         r.in.releaseAllModifiers();
       },
       {"btn 0x20"}, 1},
      {"sc 1.5 is one notch", [](Rig& r) { r.send("sc", make("sc", [](msg& m) { m.Dy = 1.5; })); },
       {"wheel 120"}, 1},
      {"sc vertical first, then horizontal",
       [](Rig& r) { r.send("sc", make("sc", [](msg& m) { m.Dx = 1; m.Dy = 1; })); },
       {"wheel 120", "hwheel 120"}, 2},
      {"sc negative", [](Rig& r) { r.send("sc", make("sc", [](msg& m) { m.Dx = -2.9; m.Dy = -0.5; })); },
       {"hwheel -240"}, 1},
      {"sc below one notch does nothing",
       [](Rig& r) { r.send("sc", make("sc", [](msg& m) { m.Dx = 0.99; m.Dy = -0.99; })); }, {}, 0},
      {"sc absurd amount turns whole notches as far as the record holds",
       [](Rig& r) { r.send("sc", make("sc", [](msg& m) { m.Dy = 1e18; })); },
       {"wheel " + std::to_string(std::numeric_limits<int32_t>::max() / 120 * 120)}, 1},
      {"zoom -2 is Ctrl around -240",
       [](Rig& r) { r.send("zoom", make("zoom", [](msg& m) { m.D = -2; })); },
       {"vk17v", "wheel -240", "vk17^"}, 3},
      {"zoom with Ctrl latched",
       [](Rig& r) {
         // Ctrl is already down, so zoom neither presses nor releases it. Releasing it would end
         // the user's latch.
         r.in.setModifierHeld(kModCtrl, true);
         r.send("zoom", make("zoom", [](msg& m) { m.D = 1; }));
       },
       {"vk17v", "wheel 120"}, 2},
      {"zoom absurd notches",
       [](Rig& r) { r.send("zoom", make("zoom", [](msg& m) { m.D = std::numeric_limits<int64_t>::min(); })); },
       {"vk17v", "wheel " + std::to_string(-(std::numeric_limits<int32_t>::max() / 120 * 120)), "vk17^"}, 3},
      {"cc playpause", [](Rig& r) { r.send("cc", make("cc", [](msg& m) { m.U = "playpause"; })); },
       {"vk179v", "vk179^"}, 2},
      {"cc voldown", [](Rig& r) { r.send("cc", make("cc", [](msg& m) { m.U = "voldown"; })); },
       {"vk174v", "vk174^"}, 2},
      {"cc Mute is unknown", [](Rig& r) { r.send("cc", make("cc", [](msg& m) { m.U = "Mute"; })); },
       {}, 0},
      {"cc brightness is no key", [](Rig& r) { r.send("cc", make("cc", [](msg& m) { m.U = "brightup"; })); },
       {}, 0},
  });
}

// Brightness has no virtual key, so these names go to a callback, in steps of 8 up or down. Names
// are case sensitive, so "Brightup" reaches neither path, and "mute" is an ordinary key tap that
// leaves the callback alone.
TEST(InputPointer, consumer_brightness_stepsGoToTheBrightnessSeam) {
  Rig rig;
  std::vector<int> steps;
  rig.in.adjustBrightness = [&](int step) { steps.push_back(step); };
  for (const char* u : {"brightup", "brightdown", "Brightup", "mute"})
    rig.send("cc", make("cc", [&](msg& m) { m.U = u; }));
  EXPECT_EQ(steps, (std::vector<int>{8, -8}));
  EXPECT_EQ(rig.records(), (std::vector<std::string>{"vk173v", "vk173^"}));
}

// Left and right are tracked apart from each other: releasing one leaves the other held.
TEST(InputPointer, buttonState_tracksLeftAndRightOnly) {
  Rig rig;
  rig.in.mouseButton(0, true);
  rig.in.mouseButton(1, true);
  EXPECT_TRUE(rig.in.leftHeld());
  EXPECT_TRUE(rig.in.rightHeld());
  rig.in.mouseButton(-3, false);  // any other value is the left button
  EXPECT_FALSE(rig.in.leftHeld());
  EXPECT_TRUE(rig.in.rightHeld());
}

// Each fraction is limited to 0..1, multiplied by the primary screen's size and cut: 0.3339 of
// 1000 is 333. A fraction of 1 gives the size itself, so 1920 is one column past the last. A
// screen with no width places nothing, even though its height is known.
TEST(InputPointer, overlayCursor_cases_fractionsOfThePrimaryScreen) {
  struct CursorCase {
    const char* name;
    int32_t width, height;
    double x, y;
    std::vector<Input::Point> warps;
  } cases[] = {
      {"middle", 1920, 1080, 0.5, 0.5, {{960, 540}}},
      {"truncated", 1000, 1000, 0.3339, 0.9999, {{333, 999}}},
      {"limited to 0..1: one past the right edge", 1920, 1080, 1.5, -1, {{1920, 0}}},
      {"not a number is 0", 1920, 1080, std::numeric_limits<double>::quiet_NaN(), 1, {{0, 1080}}},
      {"no primary screen size: nothing", 0, 1080, 0.5, 0.5, {}},
  };
  for (const CursorCase& k : cases) {
    Rig rig;
    rig.desk.setPrimaryScreen(k.width, k.height);
    rig.send("ovl.cursor", make("ovl.cursor", [&](msg& m) { m.X = k.x; m.Y = k.y; }));
    // Warps hold the positions asked for, before the desktop limits them. The check after the loop
    // reads the resulting cursor instead, where 1920 has become 1919.
    EXPECT_EQ(rig.desk.warps(), k.warps) << k.name;
  }
  Rig rig;
  rig.send("ovl.cursor", make("ovl.cursor", [](msg& m) { m.X = 1.5; m.Y = -1; }));
  EXPECT_EQ(rig.desk.cursor(), (Input::Point{1919, 0}));  // the desktop keeps it on screen
}

// With both c and k set, c wins and k is ignored. In a text message the backspaces come first,
// each as two calls, and the text follows in one: del 1 with "ok" makes 3 calls.
TEST(InputPointer, keyAndText_cases_routedAsTheMessagesSay) {
  runCases({
      {"key with c and k types only c",
       [](Rig& r) { r.send("key", make("key", [](msg& m) { m.C = "x"; m.K = "enter"; })); },
       {"U+0078v", "U+0078^"}, 1},
      {"key with k", [](Rig& r) { r.send("key", make("key", [](msg& m) { m.K = "enter"; m.Mods = kModShift; })); },
       {"vk16v", "vk13v", "vk13^", "vk16^"}, 4},
      {"key with neither", [](Rig& r) { r.send("key", make("key", [](msg& m) { m.Mods = kModCtrl; })); }, {}, 0},
      {"mod then key with the same modifier",
       [](Rig& r) {
         // For "mod", B is a modifier bit, not a button number as in "mb" and "mc".
         r.send("mod", make("mod", [](msg& m) { m.B = kModCtrl; m.Down = true; }));
         r.send("key", make("key", [](msg& m) { m.C = "v"; m.Mods = kModCtrl; }));
       },
       {"vk17v", "vk86v", "vk86^"}, 3},
      {"mod b 3 does nothing", [](Rig& r) { r.send("mod", make("mod", [](msg& m) { m.B = 3; m.Down = true; })); },
       {}, 0},
      {"text del 3 and nothing to type",
       [](Rig& r) { r.send("text", make("text", [](msg& m) { m.Del = 3; })); },
       {"vk8v", "vk8^", "vk8v", "vk8^", "vk8v", "vk8^"}, 6},
      {"text del then text",
       [](Rig& r) { r.send("text", make("text", [](msg& m) { m.Del = 1; m.S = "ok"; })); },
       {"vk8v", "vk8^", "U+006Fv", "U+006F^", "U+006Bv", "U+006B^"}, 3},
      {"negative del taps nothing",
       [](Rig& r) { r.send("text", make("text", [](msg& m) { m.Del = -4; m.S = "a"; })); },
       {"U+0061v", "U+0061^"}, 1},
  });
}

TEST(InputPointer, text_absurdBackspaceCount_isBounded) {
  // Lets the pauses inside the long run pass without real waiting. It is declared before the rig,
  // which uses it, so it is destroyed after it.
  FakeClock clock;
  Rig rig(clock);
  rig.send("text", make("text", [](msg& m) { m.Del = std::numeric_limits<int64_t>::max(); }));
  // The count is cut to 65,536 taps, each a down call and an up call, which makes 131,072. The
  // total call count is used here because the journal keeps only its newest entries.
  EXPECT_EQ(rig.desk.callCount(), 2u * 65'536u);
  EXPECT_EQ(rig.in.heldMods(), 0);
}

// Cuts toward zero, so -0.9 is 0 and not -1. Values out of range stop at the int32_t limits and
// NaN becomes 0.
TEST(InputPointer, wholeUnits_cases) {
  struct U {
    double in;
    int32_t out;
  } cases[] = {{0.9, 0},  {-0.9, 0}, {2.7, 2}, {-2.7, -2}, {1e300, std::numeric_limits<int32_t>::max()},
               {-1e300, std::numeric_limits<int32_t>::min()}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const U& k : cases) EXPECT_EQ(wholeUnits(k.in), k.out) << k.in;
}

}  // namespace
