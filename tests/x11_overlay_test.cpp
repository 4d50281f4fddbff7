// The X11 overlay against a real X server (Xvfb) of the test's own, with and without a
// compositing manager (xcompmgr): what the screen shows is read back from the root window,
// and clicks are sent with xdotool to a window of the test's beneath the overlay.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "overlay/overlay.h"
#include "platform/x11/x11_overlay.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/log_capture.h"
// Last: Xlib's macros (None, Bool, True) would break the headers above, and XRender's
// Picture is the overlay renderer's name for something else.
#define Picture XPicture
#include "support/xvfb_display.h"
#undef Picture

namespace {

constexpr int kW = 640, kH = 480;
constexpr char kDimmedLine[] =
    "Overlay: no compositing manager runs on this X display, so the dimmed modes (spotlight, square) cannot be "
    "shown; the pointer, ink, black, white and the timer still are";

// An X server for one test: its display name, and a connection of the test's to read
// the screen and make windows with. The root is painted a known grey.
class TestDisplay {
 public:
  TestDisplay() : server_({.width = kW, .height = kH}) {
    if (!server_.running()) return;
    dpy_ = XOpenDisplay(server_.name().c_str());
    if (!dpy_) return;
    // A wallpaper as desktops set it, which a compositor paints too.
    Pixmap paper = XCreatePixmap(dpy_, root(), 16, 16, static_cast<unsigned>(DefaultDepth(dpy_, 0)));
    GC gc = XCreateGC(dpy_, paper, 0, nullptr);
    XSetForeground(dpy_, gc, kGrey);
    XFillRectangle(dpy_, paper, gc, 0, 0, 16, 16);
    XFreeGC(dpy_, gc);
    XSetWindowBackgroundPixmap(dpy_, root(), paper);
    XChangeProperty(dpy_, root(), XInternAtom(dpy_, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&paper), 1);
    XClearWindow(dpy_, root());
    XSync(dpy_, False);
  }
  ~TestDisplay() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  const std::string& name() const { return server_.name(); }
  XDisplay* dpy() const { return dpy_; }
  XWindow root() const { return DefaultRootWindow(dpy_); }

  // The screen's pixel as 0xRRGGBB.
  uint32_t pixel(int x, int y) const {
    XImage* img = XGetImage(dpy_, root(), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xDEAD;
    uint32_t v = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    return v;
  }

  bool composited() const { return XGetSelectionOwner(dpy_, XInternAtom(dpy_, "_NET_WM_CM_S0", False)) != None; }

  // The whole screen as a PPM, for a person to look at.
  void shoot(const std::string& file) const {
    XImage* img = XGetImage(dpy_, root(), 0, 0, kW, kH, AllPlanes, ZPixmap);
    if (!img) return;
    std::ofstream f(file, std::ios::binary);
    f << "P6\n" << kW << " " << kH << "\n255\n";
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        auto p = static_cast<uint32_t>(XGetPixel(img, x, y));
        char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        f.write(rgb, 3);
      }
    XDestroyImage(img);
  }

  static constexpr uint32_t kGrey = 0xC8C8C8;

 private:
  XvfbDisplay server_;
  XDisplay* dpy_ = nullptr;
};

// Channels within a few steps of each other: compositors round their blends.
bool near(uint32_t a, uint32_t b) {
  for (int s = 0; s < 24; s += 8) {
    int d = static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF);
    if (d < -3 || d > 3) return false;
  }
  return true;
}

void fill(std::span<uint8_t> px, int w, const PixelRect& r, uint8_t b, uint8_t g, uint8_t red, uint8_t a) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      uint8_t* p = px.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
      p[0] = b;
      p[1] = g;
      p[2] = red;
      p[3] = a;
    }
}

// What the tests draw: the whole screen dimmed by half, and an opaque red square.
constexpr PixelRect kSquare{100, 100, 160, 160};
void drawDimAndSquare(OverlaySurface& s) {
  fill(s.pixels(), s.width(), {0, 0, s.width(), s.height()}, 0, 0, 0, 128);
  fill(s.pixels(), s.width(), kSquare, 0, 0, 255, 255);
}
constexpr uint32_t kHalfGrey = 0x646464;  // the grey under black at alpha 128

class X11OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
    display = makeX11Overlay(log, x.name());
  }
  void startCompositor() {
    compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"},
                                                std::map<std::string, std::string>{{"DISPLAY", x.name()}});
    ASSERT_TRUE(eventually([&] { return x.composited(); }));
  }
  // Lets the surface's thread (this one) take in what the X server told it.
  static void serve(OverlaySurface& s) {
    s.wake();
    ASSERT_TRUE(s.waitForWake());
  }
  void shoot(const std::string& name) {
    if (const char* dir = std::getenv("SOLVARAY_OVERLAY_SHOTS")) x.shoot(std::string(dir) + "/" + name + ".ppm");
  }

  TestDisplay x;
  LogCapture log;
  std::unique_ptr<OverlayDisplay> display;
  std::unique_ptr<ChildProcess> compositor;
};

TEST_F(X11OverlayTest, open_sizedToThePrimaryScreen_hiddenUntilPresented) {
  std::unique_ptr<OverlaySurface> s = display->open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width(), kW);
  EXPECT_EQ(s->height(), kH);
  ASSERT_EQ(s->pixels().size(), static_cast<size_t>(kW) * kH * 4);
  fill(s->pixels(), kW, {0, 0, kW, kH}, 0, 0, 0, 255);
  // Drawn but not presented: the screen is untouched.
  XSync(x.dpy(), False);
  EXPECT_EQ(x.pixel(10, 10), TestDisplay::kGrey);
}

TEST_F(X11OverlayTest, withCompositor_translucentPixelsBlendOverTheScreen) {
  startCompositor();
  std::unique_ptr<OverlaySurface> s = display->open();
  ASSERT_TRUE(s);
  drawDimAndSquare(*s);
  s->present({0, 0, kW, kH});
  EXPECT_TRUE(eventually([&] { return near(x.pixel(10, 10), kHalfGrey); })) << std::hex << x.pixel(10, 10);
  EXPECT_TRUE(eventually([&] { return x.pixel(120, 120) == 0xFF0000; })) << std::hex << x.pixel(120, 120);
  shoot("composited");
  EXPECT_FALSE(log.has(kDimmedLine));
  s->hide();
  EXPECT_TRUE(eventually([&] { return x.pixel(10, 10) == TestDisplay::kGrey; }));
}

TEST_F(X11OverlayTest, withoutCompositor_opaquePixelsShow_dimNeverBlackens_saidOnce) {
  std::unique_ptr<OverlaySurface> s = display->open();
  ASSERT_TRUE(s);
  drawDimAndSquare(*s);
  s->present({0, 0, kW, kH});
  XSync(x.dpy(), False);
  EXPECT_EQ(x.pixel(120, 120), 0xFF0000u);
  // The translucent dim is left out rather than drawn black.
  EXPECT_EQ(x.pixel(10, 10), TestDisplay::kGrey);
  EXPECT_EQ(x.pixel(kW - 1, kH - 1), TestDisplay::kGrey);
  shoot("uncomposited");
  s->hide();
  s->present({0, 0, kW, kH});
  EXPECT_EQ(log.count(kDimmedLine), 1u);
}

TEST_F(X11OverlayTest, withoutCompositor_presentedRegion_changesOnlyThere) {
  std::unique_ptr<OverlaySurface> s = display->open();
  ASSERT_TRUE(s);
  fill(s->pixels(), kW, kSquare, 0, 0, 255, 255);
  s->present({0, 0, kW, kH});
  // The square moves: the old place cleared, the new one opaque blue; only that region is
  // presented. A pixel changed outside it is not shown.
  fill(s->pixels(), kW, kSquare, 0, 0, 0, 0);
  fill(s->pixels(), kW, {300, 100, 360, 160}, 255, 0, 0, 255);
  fill(s->pixels(), kW, {500, 400, 510, 410}, 0, 255, 0, 255);
  s->present({100, 100, 360, 160});
  XSync(x.dpy(), False);
  EXPECT_EQ(x.pixel(120, 120), TestDisplay::kGrey);
  EXPECT_EQ(x.pixel(320, 120), 0x0000FFu);
  EXPECT_EQ(x.pixel(505, 405), TestDisplay::kGrey);
  EXPECT_FALSE(log.has(kDimmedLine));
}

TEST_F(X11OverlayTest, compositorStartingLater_showsTheDimFromThen) {
  std::unique_ptr<OverlaySurface> s = display->open();
  ASSERT_TRUE(s);
  drawDimAndSquare(*s);
  s->present({0, 0, kW, kH});
  s->hide();
  startCompositor();
  // The surface hears of the compositor while hidden; shown again, the dim is there.
  serve(*s);
  s->present({0, 0, kW, kH});
  EXPECT_TRUE(eventually([&] { return near(x.pixel(10, 10), kHalfGrey); })) << std::hex << x.pixel(10, 10);
  EXPECT_TRUE(eventually([&] { return x.pixel(120, 120) == 0xFF0000; }));
}

// A window of the test's under the overlay, told of button presses.
struct WindowBelow {
  WindowBelow(XDisplay* d, int x, int y) : dpy(d) {
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, 100, 100, 0, 0, 0x00FF00);
    XSelectInput(dpy, win, ButtonPressMask);
    XMapWindow(dpy, win);
    XSync(dpy, False);
  }
  ~WindowBelow() { XDestroyWindow(dpy, win); }
  bool pressed() {
    XEvent e;
    return XCheckWindowEvent(dpy, win, ButtonPressMask, &e) == True;
  }
  XDisplay* dpy;
  XWindow win;
};

TEST_F(X11OverlayTest, clickAtTheOverlaysPlace_reachesTheWindowBelow) {
  for (bool composited : {false, true}) {
    SCOPED_TRACE(composited ? "with a compositor" : "without a compositor");
    if (composited) startCompositor();
    WindowBelow below(x.dpy(), 80, 80);
    std::unique_ptr<OverlaySurface> s = display->open();
    ASSERT_TRUE(s);
    // Opaque over the window: the click still goes through.
    fill(s->pixels(), kW, {0, 0, kW, kH}, 0, 0, 255, 255);
    s->present({0, 0, kW, kH});
    XSync(x.dpy(), False);
    ASSERT_TRUE(eventually([&] { return x.pixel(120, 120) == 0xFF0000; }));
    ChildProcess click({"xdotool", "mousemove", "120", "120", "click", "1"}, {{"DISPLAY", x.name()}});
    EXPECT_TRUE(eventually([&] { return below.pressed(); }));
  }
}

// The presenter overlay itself on this surface, driven as a phone drives it.
TEST_F(X11OverlayTest, presenterModes_showWhatCanBeShown_neverABlackScreenByMistake) {
  auto dark = [](uint32_t p) { return (p & 0xFF) < 0x90 && ((p >> 8) & 0xFF) < 0x90 && (p >> 16) < 0x90; };
  for (bool composited : {false, true}) {
    SCOPED_TRACE(composited ? "with a compositor" : "without a compositor");
    if (composited) startCompositor();
    SystemClock clock;
    Overlay ovl(*display, clock);
    ovl.start();
    // The laser dot at a quarter of the screen: opaque at its heart, so shown either way.
    ovl.SetMode({.mode = "pointer", .rf = 0.12, .dim = 0, .col = ""});
    ovl.Move(0.25, 0.25);
    EXPECT_TRUE(eventually([&] { return x.pixel(kW / 4, kH / 4) != TestDisplay::kGrey; }));
    EXPECT_EQ(x.pixel(kW - 5, kH - 5), TestDisplay::kGrey);
    // The spotlight dims the corners only where a compositor can show it.
    ovl.SetMode({.mode = "spotlight", .rf = 0.12, .dim = 60, .col = ""});
    if (composited) {
      EXPECT_TRUE(eventually([&] { return dark(x.pixel(5, 5)); })) << std::hex << x.pixel(5, 5);
    } else {
      EXPECT_TRUE(eventually([&] { return log.has(kDimmedLine); }));
      EXPECT_EQ(x.pixel(5, 5), TestDisplay::kGrey);
    }
    shoot(composited ? "spotlight-composited" : "spotlight-uncomposited");
    // Black with the timer over it: both are opaque.
    ovl.SetMode({.mode = "black", .rf = 0.12, .dim = 0, .col = ""});
    ovl.SetTimer(true, 754, false);
    EXPECT_TRUE(eventually([&] { return x.pixel(5, 5) == 0; })) << std::hex << x.pixel(5, 5);
    shoot(composited ? "black-timer-composited" : "black-timer-uncomposited");
    ovl.SetMode({.mode = "white", .rf = 0.12, .dim = 0, .col = ""});
    EXPECT_TRUE(eventually([&] { return x.pixel(5, 5) == 0xFFFFFF; })) << std::hex << x.pixel(5, 5);
    shoot(composited ? "white-timer-composited" : "white-timer-uncomposited");
    // Off: the desktop as it was.
    ovl.SetMode({.mode = "off", .rf = 0.12, .dim = 0, .col = ""});
    EXPECT_TRUE(eventually([&] { return x.pixel(5, 5) == TestDisplay::kGrey; }));
    ovl.stop();
  }
  EXPECT_EQ(log.count(kDimmedLine), 1u);
}

TEST_F(X11OverlayTest, wake_fromAnotherThread_endsTheWait) {
  std::unique_ptr<OverlaySurface> s = display->open();
  ASSERT_TRUE(s);
  std::thread waker([&] { s->wake(); });
  EXPECT_TRUE(s->waitForWake());
  waker.join();
}

TEST_F(X11OverlayTest, open_withoutAnXServer_givesNothingAndSaysSo) {
  auto none = makeX11Overlay(log, ":999");
  EXPECT_FALSE(none->open());
  EXPECT_TRUE(log.has("Overlay: the X display cannot be opened; the overlay is not shown"));
}

TEST(X11OverlayServerGone, theWaitEnds_andTheHostCarriesOn) {
  ChildProcess server({"Xvfb", "-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp"});
  std::optional<std::string> n = server.readLine();
  ASSERT_TRUE(n) << "Xvfb could not be started";
  LogCapture log;
  auto display = makeX11Overlay(log, ":" + *n);
  std::unique_ptr<OverlaySurface> s = display->open();
  ASSERT_TRUE(s);
  fill(s->pixels(), s->width(), {0, 0, s->width(), s->height()}, 0, 0, 255, 255);
  s->present({0, 0, s->width(), s->height()});
  server.stop();
  EXPECT_FALSE(s->waitForWake());
  // Drawing on after the loss changes nothing and ends nothing.
  s->present({0, 0, 10, 10});
  s->hide();
  EXPECT_FALSE(s->waitForWake());
  s.reset();
}

TEST(X11OverlayShape, opaqueBits_onlyFullyOpaquePixelsCount) {
  // One row of five pixels with these alphas.
  struct Case {
    uint8_t alphas[5];
    uint8_t bits;
    uint64_t translucent;
  } cases[] = {
      {{0, 0, 0, 0, 0}, 0b00000, 0},
      {{255, 255, 255, 255, 255}, 0b11111, 0},
      {{255, 254, 1, 0, 255}, 0b10001, 2},
      {{128, 128, 128, 128, 128}, 0b00000, 5},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> px(5 * 4, 0);
    for (int i = 0; i < 5; ++i) px[static_cast<size_t>(i) * 4 + 3] = c.alphas[i];
    ShapeBits b = opaqueBits(px.data(), 5, 1, {0, 0, 5, 1});
    ASSERT_EQ(b.bits.size(), 1u);
    EXPECT_EQ(b.bits[0], c.bits);
    EXPECT_EQ(b.translucent, c.translucent);
  }
}

TEST(X11OverlayShape, opaqueBits_rectangleClippedAndRowsPadded) {
  // A 10 × 3 picture, opaque at column 9 of every row; the rectangle runs past the right
  // edge and starts at column 1, so each row of 9 bits takes two bytes with bit 8 set.
  std::vector<uint8_t> px(10 * 3 * 4, 0);
  for (int y = 0; y < 3; ++y) px[(static_cast<size_t>(y) * 10 + 9) * 4 + 3] = 255;
  ShapeBits b = opaqueBits(px.data(), 10, 3, {1, 1, 40, 3});
  EXPECT_EQ(b.bytesPerRow, 2);
  ASSERT_EQ(b.bits.size(), 4u);
  EXPECT_EQ(b.bits, (std::vector<uint8_t>{0, 1, 0, 1}));
  EXPECT_TRUE(opaqueBits(px.data(), 10, 3, {20, 0, 30, 3}).bits.empty());
}

// The bounding box of what the coverage marks.
struct Inked {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int maxCoverage = 0;
};
Inked inked(const std::vector<uint8_t>& m, int w) {
  Inked k;
  for (size_t i = 0; i < m.size(); ++i)
    if (m[i] > 0) {
      int x = static_cast<int>(i) % w, y = static_cast<int>(i) / w;
      k.left = std::min(k.left, x);
      k.right = std::max(k.right, x + 1);
      k.top = std::min(k.top, y);
      k.bottom = std::max(k.bottom, y + 1);
      k.maxCoverage = std::max<int>(k.maxCoverage, m[i]);
    }
  return k;
}

TEST(X11OverlayText, coverage_boldLineCentredOrFromTheLeft) {
  constexpr int w = 400, h = 100, font = 48;
  std::vector<uint8_t> centred = pangoTextCoverage("12:34", w, h, font, 700, true);
  std::vector<uint8_t> left = pangoTextCoverage("12:34", w, h, font, 700, false);
  ASSERT_EQ(centred.size(), static_cast<size_t>(w) * h);
  Inked c = inked(centred, w), l = inked(left, w);
  EXPECT_EQ(c.maxCoverage, 255);
  // The glyphs fill most of the cell height, vertically centred.
  EXPECT_GT(c.bottom - c.top, font / 2);
  EXPECT_LE(c.bottom - c.top, font);
  EXPECT_NEAR(c.top, h - c.bottom, 12);
  // Centred: as much room either side; from the left: starting at the box's edge.
  EXPECT_NEAR(c.left, w - c.right, 4);
  EXPECT_LT(l.left, 8);
  EXPECT_EQ(l.bottom - l.top, c.bottom - c.top);
  // Bold covers more than regular.
  std::vector<uint8_t> regular = pangoTextCoverage("12:34", w, h, font, 400, true);
  auto sum = [](const std::vector<uint8_t>& m) {
    uint64_t s = 0;
    for (uint8_t v : m) s += v;
    return s;
  };
  EXPECT_GT(sum(centred), sum(regular));
}

TEST(X11OverlayText, coverage_emptyBoxOrTextGivesNothingOrBlank) {
  EXPECT_TRUE(pangoTextCoverage("x", 0, 10, 10, 700, true).empty());
  EXPECT_TRUE(pangoTextCoverage("x", 10, 0, 10, 700, true).empty());
  std::vector<uint8_t> blank = pangoTextCoverage("", 20, 10, 10, 700, true);
  ASSERT_EQ(blank.size(), 200u);
  EXPECT_EQ(inked(blank, 20).right, -1);
}

}  // namespace
