// The screen view's arithmetic and lens bookkeeping, as tables: zoom to field of view,
// where the lens lies for each follow mode and at the screen's corners, which lens a
// point refers to, and when a state goes out (on a clock the test sets).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "screenview/tv_geometry.h"
#include "screenview/tv_lens.h"

namespace {

using namespace std::chrono_literals;
constexpr Screen::Size kFullHD{1920, 1080};
// The monitor's origin is 0,0, so in these tests a position on the monitor and a position on the
// desktop are the same numbers.
constexpr Monitor kFullHDMonitor{0, 0, 1920, 1080, true};

// Widths and zooms are checked against a field of view that scales with the DPI: 360 pixels at 96,
// 540 at 144.
TEST(TvGeometry, zoomAndFieldOfView_cases) {
  struct Case {
    const char* what;
    int32_t dpi, w;
    double z, wantZoom;
  } cases[] = {
      {"no zoom at 96 dpi, 360 wide: one to one", 96, 360, 0, 1.0},
      {"no zoom, 720 wide: half", 96, 720, 0, 0.5},
      {"no zoom at 144 dpi: the lens widens with the DPI", 144, 360, 0, 1.5},
      {"unknown DPI counts as 96", 0, 360, 0, 1.0},
      {"negative zoom is no zoom", 96, 720, -3, 0.5},
      {"too much", 96, 360, 100, 8.0},
      {"too little", 96, 360, 0.01, 0.2},
      {"one to one on a narrow frame is capped", 96, 64, 0, 5.625},
      {"one to one on a wide frame is floored", 96, 1600, 0, 0.225},
      {"asked zoom kept", 96, 360, 2.5, 2.5},
  };
  // A zoom of zero or less means one to one, the field of view divided by the frame width: 540 /
  // 360 = 1.5 at 144 dpi. A zoom that was asked for is instead held between 0.2 and 8.
  for (const Case& k : cases) EXPECT_DOUBLE_EQ(resolveTVZoom(k.w, k.z, fovPx(k.dpi)), k.wantZoom) << k.what;
  EXPECT_EQ(tvSide(10), 64);
  EXPECT_EQ(tvSide(5000), 1600);
  EXPECT_EQ(tvSide(-1), 64);
  // The limit has to apply to the full 64-bit value. The low 32 bits of this number are all zero,
  // so narrowing it first would end at 64 instead of 1600.
  EXPECT_EQ(tvSide(int64_t{1} << 40), 1600);
  EXPECT_EQ(tvSide(800), 800);
}

// The lens is the field of view divided by the zoom, with the frame's aspect ratio, then shrunk to
// fit the screen and pushed back inside its edges. At zoom 0.2 a square lens would be 1800 wide;
// the height limits it to 1080, so the width becomes 1080 too, and centring on 960 gives a left
// edge of 420.
TEST(TvGeometry, region_followModesCornersAndPins) {
  struct Case {
    const char* what;
    int32_t w, h;
    tvView view;
    // Used only while the view is neither pinned nor full; without a value the lens sits at the
    // screen's centre.
    std::optional<Input::Point> cursor;
    tvRect want;
  } cases[] = {
      {"centred on the cursor", 360, 360, {"auto", false, 1}, Input::Point{960, 540}, {780, 360, 360, 360}},
      {"caret follows the mouse too", 360, 360, {"caret", false, 1}, Input::Point{960, 540}, {780, 360, 360, 360}},
      {"top-left corner: the lens touches it", 360, 360, {"auto", false, 1}, Input::Point{0, 0}, {0, 0, 360, 360}},
      {"bottom-right corner", 360, 360, {"auto", false, 1}, Input::Point{1919, 1079}, {1560, 720, 360, 360}},
      {"right edge only", 360, 180, {"auto", false, 1}, Input::Point{1900, 540}, {1560, 450, 360, 180}},
      {"full screen", 360, 360, {"full", false, 1}, Input::Point{5, 5}, {0, 0, 1920, 1080}},
      {"full screen even when pinned", 360, 360, {"full", true, 1, 0.1, 0.1}, Input::Point{5, 5}, {0, 0, 1920, 1080}},
      {"taller than the screen: cut to its height", 360, 360, {"auto", false, 0.2}, Input::Point{960, 540},
       {420, 0, 1080, 1080}},
      {"wide frame, wide lens", 1600, 900, {"auto", false, 0.2}, Input::Point{960, 540}, {60, 33, 1800, 1013}},
      {"wider than the screen: the screen's width", 1600, 400, {"auto", false, 0.1}, Input::Point{0, 0},
       {0, 0, 1920, 480}},
      {"pinned: the pin, not the cursor", 360, 360, {"auto", true, 1, 0.25, 0.5}, Input::Point{0, 0},
       {300, 360, 360, 360}},
      {"pinned in a corner", 360, 360, {"off", true, 1, 1, 1}, Input::Point{0, 0}, {1560, 720, 360, 360}},
      {"unreadable cursor: the centre", 360, 360, {"auto", false, 1}, std::nullopt, {780, 360, 360, 360}},
      {"zoom 8: 45 pixels", 360, 360, {"auto", false, 8}, Input::Point{100, 100}, {77, 77, 45, 45}},
  };
  // The last argument is the field of view. At zoom 8 the lens is 360 / 8 = 45 wide, and centring
  // it on 100 gives 77.5, which is expected as 77.
  for (const Case& k : cases)
    EXPECT_EQ(tvRegion(kFullHD, k.w, k.h, k.view, k.cursor, 360), k.want) << k.what;
}

TEST(TvGeometry, quality_nativeAndEnlarged85_scaledDown55) {
  struct Case {
    bool native;
    double mag;
    int want;
  } cases[] = {{true, 0.3, 85}, {true, 4, 85},   {false, 0.5, 55}, {false, 0.99, 55},
               {false, 1, 55},  {false, 1.5, 70}, {false, 2, 85}};
  // A native picture gets 85 at either magnification. Otherwise quality rises from 55 at
  // magnification 1 to 85 at 2, with 70 halfway.
  for (const Case& k : cases) EXPECT_EQ(tvQuality(k.native, k.mag), k.want) << k.native << " " << k.mag;
}

// A lens of fixed size on the top edge; only x varies, so a different x is what makes a different
// rectangle.
tvRect at(int32_t x) { return {x, 0, 360, 360}; }

TEST(TvLens, sequence_changesOnlyWithTheRectangle_andEffectiveZoomIsReported) {
  tvLensState s(360, 360, 1, "auto");
  EXPECT_FALSE(s.lensFor(0).ok);  // nothing latched yet
  tvLens a = s.latchLens(at(0), Input::Point{10, 10}, 360);
  EXPECT_EQ(a.seq, 1);
  EXPECT_DOUBLE_EQ(a.zoom, 1.0);
  EXPECT_DOUBLE_EQ(a.mag, 1.0);
  // The cursor moved but the rectangle did not, so the number stays.
  EXPECT_EQ(s.latchLens(at(0), Input::Point{12, 10}, 360).seq, 1);
  EXPECT_EQ(s.latchLens(at(1), Input::Point{12, 10}, 360).seq, 2);
  // A lens capped by the screen reports the zoom it really has, not the one asked.
  tvLens wide = s.latchLens({0, 0, 1080, 1080}, std::nullopt, 360);
  // 360 / 1080: the field of view over the lens's real width, although zoom 1 was asked.
  EXPECT_NEAR(wide.zoom, 1.0 / 3, 1e-9);
  // Magnification is frame width over lens width. It equals the zoom here only because the frame
  // is as wide as the field of view.
  EXPECT_NEAR(wide.mag, 1.0 / 3, 1e-9);
}

TEST(TvLens, pointIntoAnOlderLens_foundWhileItIsAmongTheLastEightDistinct) {
  tvLensState s(360, 360, 1, "auto");
  // Three lenses, each held for many ticks: the first is still known after 60 latches.
  for (int x : {0, 100, 200})
    for (int i = 0; i < 20; i++) s.latchLens(at(x), Input::Point{0, 0}, 360);
  EXPECT_EQ(s.lensFor(1).x, 0);
  EXPECT_EQ(s.lensFor(2).x, 100);
  // Seven more lenses make ten in all, so numbers 3 to 10 remain known.
  for (int x = 300; x < 1000; x += 100) s.latchLens(at(x), Input::Point{0, 0}, 360);  // seq 4..10
  EXPECT_EQ(s.lensFor(3).x, 200);  // the eighth newest
  EXPECT_EQ(s.lensFor(2).x, 900);  // gone: the current lens
  EXPECT_EQ(s.lensFor(0).x, 900);
  EXPECT_EQ(s.lensFor(-5).x, 900);

  // The point lands in the lens asked for and pins the view at that lens's centre.
  auto to = s.point(0.5, 1.5, 3, kFullHDMonitor);
  ASSERT_TRUE(to);
  // Lens 3 starts at x 200, so 200 + 0.5 * 360 = 380.
  EXPECT_EQ(*to, (Input::Point{380, 360}));  // y clamped to 1
  tvView v = s.snapshot();
  EXPECT_TRUE(v.manual);
  // The pin is the centre of lens 3 as a fraction of the monitor, not the point itself: y is 180,
  // while the point went to 360.
  EXPECT_DOUBLE_EQ(v.panX, 380.0 / 1920);
  EXPECT_DOUBLE_EQ(v.panY, 180.0 / 1080);
}

TEST(TvLens, pointBeforeAnyLens_nothing) {
  tvLensState s(360, 360, 1, "auto");
  EXPECT_FALSE(s.point(0.5, 0.5, 0, kFullHDMonitor));
  // A point that found no lens must not pin the view either.
  EXPECT_FALSE(s.snapshot().manual);
}

TEST(TvLens, followReporting_cases) {
  struct Case {
    const char* what;
    std::string follow;  // as tv.follow sets it; empty: as subscribed
    bool pan;
    // The mode as set, and what the lens really does with it. A pin shows as manual in both,
    // except that off stays off.
    const char *f, *fr;
  } cases[] = {
      {"subscribed without f", "", false, "auto", "cursor"},
      {"caret", "caret", false, "caret", "cursor"},
      {"full", "full", false, "full", "full"},
      {"off", "off", false, "off", "off"},
      {"panned while following", "", true, "manual", "manual"},
      {"panned in full", "full", true, "manual", "manual"},
      {"panned while off", "off", true, "off", "off"},
      {"unknown mode follows the mouse, reported as given", "sideways", false, "sideways", "sideways"},
  };
  for (const Case& k : cases) {
    tvLensState s(360, 360, 1, "auto");
    s.latchLens(at(0), Input::Point{0, 0}, 360);
    // This must come before the pan, because choosing a following mode releases a pin.
    if (!k.follow.empty()) s.setFollow(k.follow, kFullHDMonitor, Input::Point{0, 0});
    // Even a pan of zero distance pins the view.
    if (k.pan) s.pan(0, 0, kFullHDMonitor, Input::Point{0, 0});
    // The modes are read from a lens, so another latch is needed to see the steering above.
    tvLens l = s.latchLens(at(0), Input::Point{0, 0}, 360);
    EXPECT_EQ(l.follow, k.f) << k.what;
    EXPECT_EQ(l.resolved, k.fr) << k.what;
  }
}

TEST(TvLens, steering_panPinsAtTheCursorAndMovesOn_offFreezesAtTheLens_followAgainReleases) {
  tvLensState s(360, 360, 1, "auto");
  s.pan(0.1, -0.05, kFullHDMonitor, Input::Point{480, 270});
  tvView v = s.snapshot();
  EXPECT_TRUE(v.manual);
  // The cursor is at 480 / 1920 = 0.25, plus 0.1.
  EXPECT_DOUBLE_EQ(v.panX, 0.35);
  EXPECT_DOUBLE_EQ(v.panY, 0.20);
  s.pan(0.1, 0, kFullHDMonitor, Input::Point{0, 0});  // on from the pin, not the cursor
  EXPECT_DOUBLE_EQ(s.snapshot().panX, 0.45);
  s.pan(5, -5, kFullHDMonitor, std::nullopt);
  v = s.snapshot();
  // Pins are held between 0 and 1 on each axis.
  EXPECT_DOUBLE_EQ(v.panX, 1.0);
  EXPECT_DOUBLE_EQ(v.panY, 0.0);
  s.setFollow("auto", kFullHDMonitor, std::nullopt);
  EXPECT_FALSE(s.snapshot().manual);

  // "off" freezes at the centre of the lens shown (integer halves).
  s.latchLens({101, 51, 45, 45}, Input::Point{0, 0}, 360);
  // The cursor passed here is not used, since a lens is shown: its centre is 101 + 45 / 2 = 123
  // and 51 + 22 = 73.
  s.setFollow("off", kFullHDMonitor, Input::Point{0, 0});
  v = s.snapshot();
  EXPECT_TRUE(v.manual);
  EXPECT_DOUBLE_EQ(v.panX, 123.0 / 1920);
  EXPECT_DOUBLE_EQ(v.panY, 73.0 / 1080);
  // Zoom changes neither state; 0 returns to one to one.
  s.setZoom(0, fovPx(96));
  v = s.snapshot();
  EXPECT_TRUE(v.manual);
  EXPECT_DOUBLE_EQ(v.zoom, 1.0);
}

// With no lens to freeze at, the pin falls back to the cursor: 960 / 1920 and 270 / 1080.
TEST(TvLens, offBeforeAnyLens_pinsAtTheCursor) {
  tvLensState s(360, 360, 1, "auto");
  s.setFollow("off", kFullHDMonitor, Input::Point{960, 270});
  tvView v = s.snapshot();
  EXPECT_DOUBLE_EQ(v.panX, 0.5);
  EXPECT_DOUBLE_EQ(v.panY, 0.25);
}

// All steps share one state, so their order matters: each is judged against the last state that
// went out, not against the step before. States go out at 0, 101, 1102 and 1203 ms.
TEST(TvLens, statePushTiming_steps) {
  using Mono = Clock::Mono;
  struct Step {
    const char* what;
    int atMs;
    tvRect rect;
    Input::Point cursor;
    bool sent;
  } steps[] = {
      {"first latch", 0, at(0), {10, 10}, true},
      {"nothing changed", 33, at(0), {10, 10}, false},
      {"cursor moved one pixel", 66, at(0), {11, 11}, false},
      {"moved two, too soon", 90, at(0), {12, 10}, false},
      {"moved, 100 ms on", 101, at(0), {12, 10}, true},
      {"unchanged for under a second", 1100, at(0), {12, 10}, false},
      {"unchanged, a second on: repeated", 1102, at(0), {12, 10}, true},
      {"lens moved, too soon after a state", 1130, at(40), {50, 10}, false},
      {"lens moved again", 1160, at(60), {70, 10}, false},
      {"the newest lens once 100 ms passed", 1203, at(60), {70, 10}, true},
      {"same lens again", 1236, at(60), {70, 10}, false},
  };
  tvLensState s(360, 360, 1, "auto");
  Mono t0{std::chrono::seconds(100)};
  for (const Step& k : steps) {
    tvLens l = s.latchLens(k.rect, k.cursor, 360);
    // A state that is returned counts as sent and restarts the waits. At 1100 only 999 ms have
    // passed since 101, at 1102 it is 1001.
    EXPECT_EQ(s.stateDue(l, t0 + std::chrono::milliseconds(k.atMs), {}).has_value(), k.sent) << k.what;
  }
  // A new follow mode is not held back.
  s.setFollow("full", kFullHDMonitor, std::nullopt);
  tvLens l = s.latchLens({0, 0, 1920, 1080}, Input::Point{70, 10}, 360);
  // Only 37 ms after the last state, which would be too soon for a mere move.
  auto st = s.stateDue(l, t0 + 1240ms, {});
  ASSERT_TRUE(st);
  // This is the fourth distinct rectangle, after x 0, 40 and 60. The cursor is given relative to
  // the lens, 70 / 1920 and 10 / 1080, and both zoom and magnification are 360 / 1920 = 0.1875.
  EXPECT_EQ(encodeJSON(*st).value_or(""),
            R"({"cx":0.036458333333333336,"cy":0.009259259259259259,"f":"full","fr":"full","m":0.1875,)"
            R"("nat":false,"sq":4,"t":"tv.state","z":0.1875})");
}

TEST(TvLens, stateCursorOutsideTheLens_noCxCy) {
  tvLensState s(360, 360, 1, "auto");
  tvLens l = s.latchLens(at(500), Input::Point{10, 10}, 360);
  auto st = s.stateDue(l, Clock::Mono{std::chrono::seconds(1)}, {});
  ASSERT_TRUE(st);
  // The cursor's x of 10 lies left of a lens that begins at 500, so both keys are left out, even
  // though its y is within the lens.
  EXPECT_EQ(st->count("cx"), 0u);
  EXPECT_EQ(st->count("cy"), 0u);
}

}  // namespace
