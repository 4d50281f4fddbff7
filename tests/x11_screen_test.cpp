// The X11 screen: a root window painted in tiles of known colours, read back through the
// capturer at the right places for whole, zoomed and off-grid lenses; the pointer drawn in;
// monitors, the primary's size and DPI from the server; a second monitor as the primary.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/x11/x11_input.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/x11_xlib.h"
#include "tests/support/eventually.h"
#include "tests/support/xvfb_display.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// Reads a tightly packed frame of four bytes a pixel and drops the fourth. In a frame 400 wide,
// (50, 50) starts at byte (50 × 400 + 50) × 4 = 80200. Nothing is bounds-checked, so the point
// must lie inside the frame.
Rgb at(const std::vector<uint8_t>& frame, int32_t fw, int32_t x, int32_t y) {
  size_t i = (static_cast<size_t>(y) * static_cast<size_t>(fw) + static_cast<size_t>(x)) * 4;
  return {frame[i], frame[i + 1], frame[i + 2]};
}

// 4 × 3 tiles of 200 pixels on an 800 × 600 screen, each its own colour.
Rgb tile(int col, int row) {
  // Red tells the column and green the row, so no two tiles match. Over 4 × 3 tiles red runs from
  // 40 to 220, green from 30 to 210 and blue from 70 to 200, all within a byte; a larger grid
  // could wrap.
  return {static_cast<uint8_t>(40 + col * 60), static_cast<uint8_t>(30 + row * 90), static_cast<uint8_t>(200 - col * 30 - row * 20)};
}

class X11ScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new XvfbDisplay({.width = 800, .height = 600}); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(x_->running()) << x_->error();
    painter_ = std::make_unique<XClient>(x_->name());
    ASSERT_TRUE(painter_->ok());
    // Painted anew for each test, and the pointer is parked again below, because the server and
    // whatever a test did to it are shared by the suite.
    for (int row = 0; row < 3; row++)
      for (int col = 0; col < 4; col++) painter_->fill(col * 200, row * 200, 200, 200, tile(col, row));
    // Out of the way of the tiles' middles.
    painter_->pointerTo(799, 599);
    screen_ = makeX11Screen(x_->name());
    ASSERT_NE(screen_, nullptr);
  }
  static XvfbDisplay* x_;
  std::unique_ptr<XClient> painter_;
  std::unique_ptr<Screen> screen_;
};
XvfbDisplay* X11ScreenTest::x_ = nullptr;

TEST_F(X11ScreenTest, lenses_showTheTilesWhereTheyAre) {
  struct Case {
    const char* name;
    int32_t x, y, cw, ch;
    // A frame point and the tile expected there.
    std::vector<std::array<int32_t, 4>> checks;
  };
  constexpr int32_t fw = 400, fh = 300;
  // A frame point maps to the lens corner plus its share of the lens. For the lens across four
  // tiles, (350, 50) is x 100 + 350 × 200 / 400 = 275 and y 100 + 50 × 200 / 300 = 133, which is
  // tile (1, 0). The last lens would reach x 900; moved back to start at 600, its frame column 350
  // shows x 775, in column 3.
  const Case cases[] = {
      {"whole screen", 0, 0, 800, 600, {{50, 50, 0, 0}, {350, 50, 3, 0}, {150, 150, 1, 1}, {250, 250, 2, 2}}},
      {"one tile zoomed", 200, 200, 200, 200, {{5, 5, 1, 1}, {200, 150, 1, 1}, {395, 295, 1, 1}}},
      {"lens across four tiles", 100, 100, 200, 200, {{50, 50, 0, 0}, {350, 50, 1, 0}, {50, 250, 0, 1}, {350, 250, 1, 1}}},
      {"lens past the right edge kept inside", 700, 0, 200, 200, {{50, 50, 3, 0}, {350, 150, 3, 0}}},
  };
  std::unique_ptr<ScreenCapturer> cap = screen_->newCapturer(fw, fh);
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->width(), fw);
  EXPECT_EQ(cap->height(), fh);
  std::vector<uint8_t> frame(cap->frameBytes());
  for (const Case& c : cases) {
    ASSERT_TRUE(cap->grab(c.x, c.y, c.cw, c.ch, frame)) << c.name;
    for (const auto& k : c.checks) EXPECT_EQ(at(frame, fw, k[0], k[1]), tile(k[2], k[3])) << c.name << " at " << k[0] << "," << k[1];
    EXPECT_EQ(frame[3], 255) << c.name;
  }
  // An empty lens is refused, and so is a buffer smaller than frameBytes().
  EXPECT_FALSE(cap->grab(0, 0, 0, 100, frame));
  std::vector<uint8_t> small(10);
  EXPECT_FALSE(cap->grab(0, 0, 100, 100, small));
}

TEST_F(X11ScreenTest, cursor_drawnAtTheLensScale) {
  std::unique_ptr<ScreenCapturer> cap = screen_->newCapturer(400, 300);
  ASSERT_NE(cap, nullptr);
  std::vector<uint8_t> frame(cap->frameBytes());
  // Counts the pixels in a square around a frame point that differ from tile (2, 1). The square
  // must stay inside that tile's part of the frame, or neighbouring tiles would be counted as
  // cursor.
  auto changedNear = [&](int32_t fx, int32_t fy, int32_t r) {
    int changed = 0;
    for (int32_t y = fy - r; y <= fy + r; y++)
      for (int32_t x = fx - r; x <= fx + r; x++)
        if (at(frame, 400, x, y) != tile(2, 1)) changed++;
    return changed;
  };
  ASSERT_TRUE(cap->grab(0, 0, 800, 600, frame));
  // The pointer is still parked in the corner, so a count of zero here shows that later
  // differences come from the cursor alone.
  EXPECT_EQ(changedNear(250, 150, 20), 0);
  painter_->pointerTo(500, 300);
  ASSERT_TRUE(cap->grab(0, 0, 800, 600, frame));
  // The whole screen is shown at half size, so the pointer at (500, 300) appears at frame point
  // (250, 150).
  int halfScale = changedNear(250, 150, 20);
  EXPECT_GT(halfScale, 0);
  // Zoomed in twice as far, the same cursor covers about four times the frame pixels.
  ASSERT_TRUE(cap->grab(400, 200, 200, 150, frame));
  // This lens shows 200 pixels across 400, so the pointer lies at ((500 - 400) × 2, (300 - 200) ×
  // 2) = (200, 200), and the searched square grows with the cursor.
  int doubleScale = changedNear(200, 200, 60);
  // From half size to double size is four times per side, or about sixteen times the area; asking
  // for more than eight leaves room for rounding at the cursor's edges.
  EXPECT_GT(doubleScale, 8 * halfScale);
}

TEST_F(X11ScreenTest, sizesAndDpi_fromTheServer) {
  EXPECT_EQ(screen_->primarySize(), (Screen::Size{800, 600}));
  EXPECT_EQ(screen_->monitors(), (std::vector<Monitor>{{0, 0, 800, 600, true}}));
  painter_->setResources("Xft.antialias:\t1\nXft.dpi:\t144\n");
  EXPECT_EQ(screen_->dpi(), 144);
  // With no Xft.dpi in the resources, the DPI comes from the screen's width in pixels and
  // millimetres: 800 pixels on 203 mm would give 100. The width is checked first because it is
  // divided by.
  painter_->setResources("Xcursor.size:\t24\n");
  int32_t mm = DisplayWidthMM(painter_->display(), 0);
  ASSERT_GT(mm, 0);
  EXPECT_EQ(screen_->dpi(), static_cast<int32_t>(std::lround(800 * 25.4 / mm)));
}

TEST(X11Dpi, xftDpi_readsOnlyThatResource) {
  struct Case {
    const char* text;
    std::optional<int32_t> want;
  };
  // The value is rounded (120.4 gives 120) and needs no newline after it. A longer name that
  // merely ends in Xft.dpi does not count, and zero, a word or empty text give no value.
  const Case cases[] = {
      {"Xft.dpi:\t96\n", 96},       {"a: 1\nXft.dpi: 120.4\n", 120}, {"Xft.dpi:\t192", 192},
      {"XXft.dpi:\t96\n", {}},      {"Xft.dpi:\tlots\n", {}},        {"", {}},
      {"Xft.dpi:\t0\n", {}},        {"Xft.antialias: 1\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(xftDpi(c.text), c.want) << c.text;
}

TEST(X11Monitors, secondMonitorPrimary_lensAndPointerMeasuredFromIt) {
  XvfbDisplay x({.width = 640, .height = 480, .secondWidth = 320, .secondHeight = 200, .secondPrimary = true});
  ASSERT_TRUE(x.running()) << x.error();
  XClient p(x.name());
  ASSERT_TRUE(p.ok());
  // Blue on the left monitor and red on the right, so one pixel tells which monitor a lens looked
  // at.
  p.fill(0, 0, 640, 480, {0, 0, 255});
  p.fill(640, 0, 320, 480, {255, 0, 0});
  std::unique_ptr<Screen> screen = makeX11Screen(x.name());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->primarySize(), (Screen::Size{320, 200}));
  // RandR lists the primary first.
  EXPECT_EQ(screen->monitors(), (std::vector<Monitor>{{0, 0, 320, 200, true}, {-640, 0, 640, 480, false}}));
  p.pointerTo(100, 400);  // on the other monitor, out of the frame
  std::unique_ptr<ScreenCapturer> cap = screen->newCapturer(160, 100);
  ASSERT_NE(cap, nullptr);
  std::vector<uint8_t> frame(cap->frameBytes());
  ASSERT_TRUE(cap->grab(0, 0, 320, 200, frame));
  for (auto [fx, fy] : {std::pair{0, 0}, {159, 0}, {80, 50}, {159, 99}}) EXPECT_EQ(at(frame, 160, fx, fy), (Rgb{255, 0, 0}));
  // Lens coordinates start at the primary's corner, which is root x 640; -640 is therefore the
  // left edge of the other monitor.
  ASSERT_TRUE(cap->grab(-640, 0, 320, 200, frame));
  EXPECT_EQ(at(frame, 160, 80, 50), (Rgb{0, 0, 255}));

  std::unique_ptr<Input> input = makeX11Input(x.name());
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(input->setCursorPos(10, 20));
  EXPECT_TRUE(eventually([&] { return input->cursorPos() == Input::Point{10, 20}; }));
  // The client reads root coordinates: 640 + 10 = 650, while the input reports the same place as
  // (10, 20).
  EXPECT_EQ(p.pointer(), (std::pair{650, 20}));
  EXPECT_EQ(input->systemMetric(kMetricPrimaryWidth), 320);
  EXPECT_EQ(input->systemMetric(kMetricDesktopLeft), -640);
  EXPECT_EQ(input->systemMetric(kMetricDesktopWidth), 960);
}

// The primary monitor moves while a capturer runs: its lens follows without a new capturer.
TEST(X11Monitors, primaryMovedWhileGrabbing_lensFollows) {
  XvfbDisplay x({.width = 320, .height = 200, .secondWidth = 320, .secondHeight = 200});
  ASSERT_TRUE(x.running()) << x.error();
  XClient p(x.name());
  ASSERT_TRUE(p.ok());
  p.fill(0, 0, 320, 200, {0, 0, 255});
  p.fill(320, 0, 320, 200, {255, 0, 0});
  std::unique_ptr<Screen> screen = makeX11Screen(x.name());
  ASSERT_NE(screen, nullptr);
  std::unique_ptr<ScreenCapturer> cap = screen->newCapturer(160, 100);
  ASSERT_NE(cap, nullptr);
  std::vector<uint8_t> frame(cap->frameBytes());
  ASSERT_TRUE(cap->grab(0, 0, 320, 200, frame));
  EXPECT_EQ(at(frame, 160, 80, 50), (Rgb{0, 0, 255}));

  // Both monitors go; the right-hand one comes back with the output and the primary.
  ASSERT_TRUE(p.movePrimaryRight(320, 200, 100, /*keepLeft=*/false));
  // Tries again with the same capturer, as the change may take a while to reach it; a grab that
  // fails meanwhile only counts as not yet.
  EXPECT_TRUE(eventually([&] { return cap->grab(0, 0, 320, 200, frame) && at(frame, 160, 80, 50) == Rgb{255, 0, 0}; }));
}

}  // namespace
