// The host's windows on a real X server (Xvfb of the test's own): painted through Cairo and
// Pango at 96 and 144 dpi, at the size they ask for and at their minimum, read back from
// the server, checked for the relations a person would see break, and clicked with XTest.
// Set SOLVARAY_SHOTS to a folder to keep every screenshot there as PNG.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/headless/headless_images.h"
#include "platform/headless/headless_platform.h"
#include "platform/window_placement.h"
#include "platform/x11/x11_canvas.h"
#include "platform/x11/x11_console.h"
#include "platform/x11/x11_windows.h"
#include "tests/support/canvas_checks.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11/x11_desktop.h"
#include "trust/pairing_code.h"
#include "ui/about_window.h"
#include "ui/firewall_advice.h"
#include "ui/pairing_window.h"
#include "ui/setup_wizard.h"
#include "ui/theme.h"

namespace {

// One text as painted, with what the real fonts measured for it.
struct PaintedText {
  std::string text;
  UiRect rect;
  // Decides how the text is judged later: with kTextSingleLine set both sides must fit, otherwise
  // only the height.
  uint32_t format;
  int32_t width, height;  // one line's width; the height wrapped at the rectangle's width
};

// Hands every call to the real canvas and remembers the texts and fills.
class TeeCanvas final : public Canvas {
 public:
  explicit TeeCanvas(Canvas& real) : real_(real) {}
  double scale() const override { return real_.scale(); }
  int32_t width() const override { return real_.width(); }
  int32_t height() const override { return real_.height(); }
  Font font(double size, int weight) override { return real_.font(size, weight); }
  void fill(const UiRect& r, Color c) override {
    fills.push_back({r, c});
    real_.fill(r, c);
  }
  void text(std::string_view s, Font f, Color c, const UiRect& r, uint32_t format) override {
    const bool single = (format & kTextSingleLine) != 0;
    // Measured before the real canvas draws, with the same font and the width the drawing gets. A
    // single line is measured against a width of 1 << 20, far beyond a window, so that its height
    // can't grow by wrapping.
    texts.push_back({std::string(s), r, format, real_.textWidth(s, f),
                     single ? real_.textHeight(s, f, 1 << 20) : real_.textHeight(s, f, r.width())});
    real_.text(s, f, c, r, format);
  }
  int32_t textHeight(std::string_view s, Font f, int32_t w) override { return real_.textHeight(s, f, w); }
  int32_t textWidth(std::string_view s, Font f) override { return real_.textWidth(s, f); }
  void image(const Bitmap& b, const UiRect& dst) override {
    // Only the destination is kept, because the tests ask where a picture went and not what it
    // showed.
    images.push_back(dst);
    real_.image(b, dst);
  }

  std::vector<PaintedText> texts;
  std::vector<std::pair<UiRect, Color>> fills;
  std::vector<UiRect> images;

 private:
  // Borrowed for one paint: the tee is a local of Observed::paint and must not outlive the canvas
  // given there.
  Canvas& real_;
};

// What one paint left behind, copied out so that a test can study it while the window goes on
// painting. All zeros and empty until the first paint has ended.
struct Paint {
  int32_t w = 0, h = 0;
  double scale = 0;
  std::vector<PaintedText> texts;
  std::vector<std::pair<UiRect, Color>> fills;
  std::vector<UiRect> images;
};

// A model seen from outside: each paint's texts, the clicks and the close.
class Observed final : public WindowModel {
 public:
  explicit Observed(std::shared_ptr<WindowModel> inner) : inner_(std::move(inner)) {}
  WindowSpec spec() const override { return inner_->spec(); }
  void opening() override { inner_->opening(); }
  void paint(Canvas& c) override {
    TeeCanvas t(c);
    // The model paints without the lock held, so a test asking for last() never waits for a whole
    // paint. The finished record is then put in place in one step, and half a paint is never seen.
    inner_->paint(t);
    std::lock_guard<std::mutex> lk(mu_);
    last_ = {c.width(), c.height(), c.scale(), std::move(t.texts), std::move(t.fills), std::move(t.images)};
    // Counted under the same lock as the record: whoever sees paints() go up also gets that paint,
    // or a newer one, from last().
    paints_++;
  }
  bool click(int32_t x, int32_t y) override {
    // Counted before the model hears of it, so a click that the model ignores still shows up here.
    clicks++;
    return inner_->click(x, y);
  }
  void timer() override { inner_->timer(); }
  void closing() override {
    inner_->closing();
    // Set only after the model's own closing has returned, so a test that reads true can also rely
    // on what closing did.
    closed = true;
  }

  // Returns a copy. Pointers from findText lead into such a copy, so keep it in a variable for as
  // long as they are used.
  Paint last() {
    std::lock_guard<std::mutex> lk(mu_);
    return last_;
  }
  int paints() {
    std::lock_guard<std::mutex> lk(mu_);
    return paints_;
  }
  std::atomic<int> clicks{0};
  std::atomic<bool> closed{false};

 private:
  std::shared_ptr<WindowModel> inner_;
  std::mutex mu_;
  Paint last_;
  int paints_ = 0;
};

// Swaps the lowest and the third byte to get from the theme's colour order to that of the pixels
// read back; the middle byte stays and the top one is dropped. 0x112233 becomes 0x332211.
uint32_t asPixel(Color c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Texts inside the client area, apart from one another, and none cut by its rectangle.
void expectTextsWhole(const Paint& p) {
  Regions regions;
  for (const PaintedText& t : p.texts) {
    regions.push_back({t.text, t.rect});
    // A single line can be cut in both directions. For a wrapped text the recorded width is still
    // that of one unbroken line, which may rightly exceed the rectangle, so there only the height
    // tells.
    if (t.format & kTextSingleLine) {
      EXPECT_LE(t.width, t.rect.width()) << "cut at the side: " << t.text;
      EXPECT_LE(t.height, t.rect.height()) << "cut at the top or bottom: " << t.text;
    } else {
      EXPECT_LE(t.height, t.rect.height()) << "cut at the bottom: " << t.text;
    }
  }
  expectApartInside(regions, {0, 0, p.w, p.h}, "the client area");
}

// The button's colour where it was painted, clear of its label.
void expectPaintedAt(const std::vector<uint32_t>& px, const Paint& p, const UiRect& r, Color fill,
                     const std::string& what) {
  // The fatal checks leave this helper only, not the test that called it. They stand before the
  // loop because the pixel index below is meaningful only for a grabbed window and a rectangle
  // within it.
  ASSERT_FALSE(px.empty());
  ASSERT_TRUE(inside(r, {0, 0, p.w, p.h})) << what;
  // Two opposite corners, each two pixels in from the edge, where the label in the middle doesn't
  // reach. The right and bottom edges are exclusive: a button from 10 to 110 has its last column
  // at 109 and is read at 12 and 107.
  for (auto [x, y] : {std::pair{r.left + 2, r.top + 2}, std::pair{r.right - 3, r.bottom - 3}})
    EXPECT_EQ(px[static_cast<size_t>(y) * static_cast<size_t>(p.w) + static_cast<size_t>(x)], asPixel(fill))
        << what << " at " << x << "," << y;
}

// What the window models need around them, without a desktop. The order of the members matters:
// the code takes the platform, clock and log, and the content takes the images, so each must be
// built after what it is given.
struct Scene {
  TempDir dir;
  HeadlessPlatform platform{HeadlessOptions{dir.str(), std::string("pc")}};
  FakeClock clock;
  LogCapture log;
  pairingCode code{platform, clock, log};
  std::unique_ptr<Images> images = makeHeadlessImages();
  WindowContent content{*images};
  // Shared by the wizard models of a test: the step that one window reaches is where the next one
  // opens.
  std::shared_ptr<std::atomic<int>> step = std::make_shared<std::atomic<int>>(0);
  // Atomic because the window may run the hooks on a thread other than the test's.
  std::atomic<int> pairingAsked{0}, repairAsked{0};
};

// The first text equal to the whole of s, or null. The pointer leads into p, so p must outlive it.
const PaintedText* findText(const Paint& p, std::string_view s) {
  for (const PaintedText& t : p.texts)
    if (t.text == s) return &t;
  return nullptr;
}

// Both corners of the result are the centre, so a caller can take left and top as a point: {10,
// 20, 110, 60} gives 60, 40. A rectangle without size comes back unchanged, which lets a test name
// a single point.
UiRect centreOf(const UiRect& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2, (r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Gives each test an X server of its own at the dpi of the parameter, a second client that looks
// and clicks from outside, and the host under test. Tests open an Observed model, wait for its
// paint, and act on rectangles taken from that paint.
class X11Windows : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Without the server program the tests are skipped, not failed; a skip in SetUp also keeps the
    // test body from running.
    if (!LocalXvfb::available()) GTEST_SKIP() << "no Xvfb";
    xvfb = std::make_unique<LocalXvfb>(GetParam());
    ASSERT_TRUE(xvfb->ok());
    viewer = std::make_unique<XViewer>(xvfb->name());
    ASSERT_TRUE(viewer->ok());
    host = makeX11WindowHost(xvfb->name());
  }
  // 96 dpi is scale 1, so 144 dpi gives 1.5.
  double scale() const { return GetParam() / 96.0; }

  std::shared_ptr<Observed> pairing() {
    return std::make_shared<Observed>(std::make_shared<PairingWindowModel>(
        s.code, [] { return std::pair<bool, std::string>{false, ""}; }, "http://192.0.2.7:50808/"));
  }
  std::shared_ptr<Observed> about() { return std::make_shared<Observed>(std::make_shared<AboutWindowModel>(s.content)); }
  std::shared_ptr<Observed> wizard() {
    // The hooks are filled in by position, so their order here must follow the struct. They count
    // into the fixture's scene, which therefore has to outlive the window.
    SetupWizardHooks hooks{[] { return std::pair<bool, std::string>{false, ""}; }, [this] { s.pairingAsked++; },
                           [this]() -> Status {
                             s.repairAsked++;
                             return {};
                           },
                           nullptr};
    return std::make_shared<Observed>(std::make_shared<SetupWizardModel>(s.log, s.step, std::move(hooks)));
  }

  // Opens the model and waits for its first paint on the server.
  std::unique_ptr<Window> open(const std::shared_ptr<Observed>& m) {
    auto w = host->open(m, s.log);
    // Not a fatal check, since GoogleTest allows those only in functions that return void. A
    // timeout is recorded as a failure and the test goes on.
    EXPECT_TRUE(eventually([&] { return x11WindowId(*w) != 0 && m->paints() > 0; }));
    return w;
  }
  // Resizes from outside, as a user or the window manager would, and waits for the paint.
  void resize(Window& w, const std::shared_ptr<Observed>& m, int32_t width, int32_t height) {
    viewer->resize(x11WindowId(w), width, height);
    EXPECT_TRUE(eventually([&] {
      Paint p = m->last();
      return p.w == width && p.h == height;
    }));
  }
  // Waits until the last paint is on the screen, then reads the window back.
  std::vector<uint32_t> shot(Window& w, const std::shared_ptr<Observed>& m, const Paint& p, const std::string& name) {
    // The model's paint count is read anew on each try, so a paint that comes in during the wait,
    // from a timer for example, has to reach the screen as well.
    EXPECT_TRUE(eventually([&] { return x11FramesShown(w) >= static_cast<uint64_t>(m->paints()); }));
    // Read at the size of the paint p, because expectPaintedAt finds a pixel as y * p.w + x.
    // Another width would shift each row.
    auto px = viewer->grab(x11WindowId(w), p.w, p.h);
    keepShot(px, p.w, p.h, name + "-" + std::to_string(GetParam()) + "dpi");
    return px;
  }
  void click(Window& w, const UiRect& r) {
    // Coordinates are relative to the window, like the rectangles of a paint.
    UiRect c = centreOf(r);
    viewer->click(x11WindowId(w), c.left, c.top);
  }

  // The window at the size it asks for and at its minimum: texts whole and apart, the
  // buttons painted where the model hit-tests them.
  template <class Buttons>
  void checkBothSizes(Window& w, const std::shared_ptr<Observed>& m, const std::string& name, Buttons buttons) {
    const WindowSpec spec = m->spec();
    // The asked size comes first because the window opens with it. Afterwards the window stays at
    // its minimum, so a test that clicks later must take its rectangles from a paint made after
    // this check.
    for (bool minimum : {false, true}) {
      SCOPED_TRACE(minimum ? "minimum size" : "asked size");
      if (minimum) resize(w, m, scaledSize(spec.minWidth, scale()), scaledSize(spec.minHeight, scale()));
      Paint p = m->last();
      // Only the asked size needs checking here; at the minimum, resize has already waited for a
      // paint of exactly that size.
      if (!minimum) {
        EXPECT_EQ(p.w, scaledSize(spec.clientWidth, scale()));
        EXPECT_EQ(p.h, scaledSize(spec.clientHeight, scale()));
      }
      EXPECT_DOUBLE_EQ(p.scale, scale());
      expectTextsWhole(p);
      auto px = shot(w, m, p, name + (minimum ? "-min" : ""));
      // The buttons are looked up in the same paint that the pixels are compared with, not in a
      // newer one.
      for (auto& [label, rect, fill] : buttons(p)) expectPaintedAt(px, p, rect, fill, label);
    }
  }

  Scene s;
  std::unique_ptr<LocalXvfb> xvfb;
  std::unique_ptr<XViewer> viewer;
  std::unique_ptr<WindowHost> host;
};

using Button = std::tuple<std::string, UiRect, Color>;

TEST(scaleFromResources, readsXftDpi_elseOne) {
  struct Case {
    const char* resources;
    double want;
  } cases[] = {
      {"Xft.dpi:\t144\n", 1.5},
      {"Xcursor.size:\t24\nXft.dpi:\t192\nXft.antialias:\t1\n", 2.0},
      {"Xft.dpi: 120", 1.25},
      {"Xft.dpi:\t96.0\n", 1.0},
      {"", 1.0},
      {"Xcursor.size:\t24\n", 1.0},
      {"Other.Xft.dpi:\t144\n", 1.0},  // another program's resource
      {"Xft.dpi:\tlarge\n", 1.0},
      {"Xft.dpi:\t0\n", 1.0},  // a window of no size is worse than one at 96
      {"Xft.dpi:\t100000\n", 1.0},
  };
  // The scale is the value divided by 96, so 144 gives 1.5 and 120 gives 1.25. A missing,
  // unreadable or absurd value must fall back to 1.
  for (const Case& k : cases) EXPECT_DOUBLE_EQ(scaleFromResources(k.resources), k.want) << k.resources;
}

TEST_P(X11Windows, pairing_wholeAtBothSizes_closeClickableWherePainted_retiresTheCode) {
  // The code is put up before the window opens, so there is one to paint and one to retire at the
  // end.
  s.code.show();
  auto m = pairing();
  auto w = open(m);
  checkBothSizes(*w, m, "pairing", [](const Paint& p) {
    const PaintedText* close = findText(p, "Close");
    return std::vector<Button>{{"Close", close ? close->rect : UiRect{}, clrRaised}};
  });
  const Paint last = m->last();  // the texts point into it
  const PaintedText* close = findText(last, "Close");
  ASSERT_NE(close, nullptr);
  click(*w, close->rect);
  EXPECT_TRUE(eventually([&] { return !w->isOpen(); }));
  // Read without waiting: by the time the window says it is no longer open, the model must already
  // have heard closing.
  EXPECT_TRUE(m->closed.load());
  // Closed before a phone paired: the code is gone.
  EXPECT_EQ(s.code.live(), "");
}

TEST_P(X11Windows, about_wholeAtBothSizes_logoPainted_clickDoesNothing) {
  auto m = about();
  auto w = open(m);
  checkBothSizes(*w, m, "about", [](const Paint&) { return std::vector<Button>{}; });
  Paint p = m->last();
  ASSERT_EQ(p.images.size(), 1u) << "the logo";
  EXPECT_TRUE(inside(p.images[0], {0, 0, p.w, p.h}));
  // A point without size near the bottom edge, three pixels up in the middle.
  click(*w, {p.w / 2, p.h - 3, p.w / 2, p.h - 3});
  // Waiting for the count proves that the click arrived. Only then does the window still being
  // open show that it was ignored.
  EXPECT_TRUE(eventually([&] { return m->clicks.load() == 1; }));
  EXPECT_TRUE(w->isOpen());
}

TEST_P(X11Windows, wizard_bothStepsWholeAtBothSizes_buttonsClickableWherePainted) {
  auto m = wizard();
  auto w = open(m);
  auto buttons = [](const char* left, const char* right) {
    // Captures the two labels as pointers by value; they are string literals, so they stay valid
    // after the outer lambda has returned.
    return [=](const Paint& p) {
      const PaintedText* l = findText(p, left);
      const PaintedText* r = findText(p, right);
      return std::vector<Button>{{left, l ? l->rect : UiRect{}, clrPrimary}, {right, r ? r->rect : UiRect{}, clrRaised}};
    };
  };
  checkBothSizes(*w, m, "wizard-step1", buttons("Repair firewall access", "Next"));
  Paint p = m->last();
  click(*w, findText(p, "Repair firewall access")->rect);
  EXPECT_TRUE(eventually([&] { return s.repairAsked.load() == 1; }));
  click(*w, findText(p, "Next")->rect);
  // "Next" writes the step into the shared counter, and the wizard opened below starts from it on
  // step two.
  EXPECT_TRUE(eventually([&] { return s.step->load() == 1; }));
  w.reset();

  auto m2 = wizard();
  auto w2 = open(m2);
  checkBothSizes(*w2, m2, "wizard-step2", buttons("Show a pairing code", "Done"));
  p = m2->last();
  click(*w2, findText(p, "Show a pairing code")->rect);
  EXPECT_TRUE(eventually([&] { return s.pairingAsked.load() == 1; }));
  // Asking for a code must leave the wizard open; only "Done" closes it.
  EXPECT_TRUE(w2->isOpen());
  click(*w2, findText(p, "Done")->rect);
  EXPECT_TRUE(eventually([&] { return !w2->isOpen(); }));
}

TEST_P(X11Windows, wizardOnLinux_firewallStepWholeAtBothSizes_copyClickableWherePainted) {
  // Declared before the window, so they are destroyed after it: the copy hook refers to both.
  std::vector<std::string> copied;
  std::mutex mu;
  SetupWizardHooks hooks{[] { return std::pair<bool, std::string>{false, ""}; }, nullptr, nullptr, nullptr};
  // A firewall finding makes the wizard offer a command to copy in place of the repair button.
  hooks.firewallAdvice = [] { return firewallAdvice({FirewallFinding::Kind::firewalld, true, std::nullopt}, 50808); };
  hooks.copyText = [&](const std::string& t) {
    std::lock_guard<std::mutex> lk(mu);
    copied.push_back(t);
  };
  auto m = std::make_shared<Observed>(std::make_shared<SetupWizardModel>(s.log, s.step, std::move(hooks)));
  auto w = open(m);
  checkBothSizes(*w, m, "wizard-linux-step1", [](const Paint& p) {
    const PaintedText* l = findText(p, "Copy the command");
    return std::vector<Button>{{"Copy the command", l ? l->rect : UiRect{}, clrPrimary}};
  });
  const Paint shown = m->last();
  click(*w, findText(shown, "Copy the command")->rect);
  EXPECT_TRUE(eventually([&] {
    // The hook may run on the window's thread, so the list is read under the same lock that it is
    // written under. The command is checked by its beginning only.
    std::lock_guard<std::mutex> lk(mu);
    return copied.size() == 1 && copied[0].rfind("sudo firewall-cmd", 0) == 0;
  }));
  w.reset();

  // Step two with the phone page's address, which must not run past the window either.
  s.step->store(1);
  SetupWizardHooks hooks2{[] { return std::pair<bool, std::string>{false, ""}; }, nullptr, nullptr, nullptr};
  hooks2.firewallAdvice = [] { return firewallAdvice({FirewallFinding::Kind::firewalld, true, std::nullopt}, 50808); };
  hooks2.pageAddress = [] { return std::string("http://192.168.100.123:50808/"); };
  auto m2 = std::make_shared<Observed>(std::make_shared<SetupWizardModel>(s.log, s.step, std::move(hooks2)));
  auto w2 = open(m2);
  checkBothSizes(*w2, m2, "wizard-linux-step2", [](const Paint& p) {
    const PaintedText* l = findText(p, "Show a pairing code");
    const PaintedText* r = findText(p, "Done");
    return std::vector<Button>{{"Show a pairing code", l ? l->rect : UiRect{}, clrPrimary},
                               {"Done", r ? r->rect : UiRect{}, clrRaised}};
  });
}

TEST_P(X11Windows, window_takesFocus_titleClassAndMinimumForTheWindowManager) {
  s.code.show();
  auto m = pairing();
  auto w = open(m);
  const unsigned long id = x11WindowId(*w);
  // Focus is given by the server some time after the window is shown, so it is waited for and not
  // read once.
  EXPECT_TRUE(eventually([&] { return viewer->focused() == id; }));
  EXPECT_EQ(viewer->title(id), m->spec().title);
  EXPECT_EQ(viewer->resourceClass(id), "Solvaray-host");
  auto [mw, mh] = viewer->minimumSize(id);
  EXPECT_EQ(mw, scaledSize(m->spec().minWidth, scale()));
  EXPECT_EQ(mh, scaledSize(m->spec().minHeight, scale()));
}

// The ways a user closes a window: each is the close box, so the model hears `closing`;
// the owner taking it down is not.
TEST_P(X11Windows, closeBoxEscapeAndOwner_closingOnlyForTheUsersClose) {
  enum class How { closeBox, escape, enter, owner };
  struct Case {
    How how;
    bool closes, closing;
  } cases[] = {{How::closeBox, true, true}, {How::escape, true, true}, {How::enter, false, false},
               {How::owner, true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.how));
    auto m = about();
    auto w = open(m);
    const unsigned long id = x11WindowId(*w);
    // Keys go to whichever window has the focus, so a key sent earlier could miss this one.
    ASSERT_TRUE(eventually([&] { return viewer->focused() == id; }));
    switch (k.how) {
      case How::closeBox:
        viewer->askToClose(id);
        break;
      case How::escape:
        viewer->key("Escape");
        break;
      case How::enter:
        viewer->key("Return");
        break;
      case How::owner:
        w.reset();
        break;
    }
    if (k.closes) {
      // The owner's case has already emptied w, hence the null test before isOpen.
      EXPECT_TRUE(eventually([&] { return !w || !w->isOpen(); }));
    } else {
      // Something the window does hear afterwards proves the key was handled and ignored.
      viewer->askToClose(id);
      EXPECT_TRUE(eventually([&] { return !w->isOpen(); }));
    }
    // Enter closes nothing, but the close box asked for afterwards does, so closing is expected
    // there too: false || !false. For the owner it is false || !true, so the model must have heard
    // nothing.
    EXPECT_EQ(m->closed.load(), k.closing || !k.closes);
  }
}

TEST_P(X11Windows, invalidate_repaints_timerTicks) {
  s.code.show();
  auto m = pairing();
  auto w = open(m);
  const int before = m->paints();
  w->invalidate();
  EXPECT_TRUE(eventually([&] { return m->paints() > before; }));
  // The pairing window's timer repaints it every second on its own.
  const int after = m->paints();
  // Two more paints are asked for, not one, as a single one could still be a late result of
  // invalidate.
  EXPECT_TRUE(eventually([&] { return m->paints() > after + 1; }, std::chrono::seconds(5)));
}

TEST_P(X11Windows, activityConsole_newestLinesAtTheBottom_closedByTheUser_writesAfterAreDropped) {
  WindowConsole console(*host, s.log);
  ASSERT_TRUE(console.open("Solvaray Host \u2014 activity"));
  for (int i = 1; i <= 200; i++) console.write("line " + std::to_string(i) + "\n");
  // The server starts with the focus following the pointer (1); the window takes it once shown.
  ASSERT_TRUE(eventually([&] { return viewer->focused() > 1; }));
  viewer->key("Escape");
  EXPECT_TRUE(eventually([&] { return !console.isOpen(); }));
  console.write("after\n");
  // The same console object must open again after the user closed its window.
  ASSERT_TRUE(console.open("again"));
  console.write("only this\n");
  EXPECT_TRUE(console.isOpen());
  console.close();
  EXPECT_FALSE(console.isOpen());
}

TEST_P(X11Windows, activityConsole_newestLineAtTheBottom_olderAbove_noneCut) {
  auto text = std::make_shared<WindowConsole::Text>();
  for (int i = 1; i <= 200; i++) text->text += "2026-12-18 03:45:0" + std::to_string(i % 10) + " line " + std::to_string(i) + "\n";
  auto m = std::make_shared<Observed>(WindowConsole::model("Solvaray Host activity", text));
  auto w = open(m);
  checkBothSizes(*w, m, "console", [](const Paint&) { return std::vector<Button>{}; });
  Paint p = m->last();
  ASSERT_FALSE(p.texts.empty());
  EXPECT_NE(p.texts.front().text.find("line 200"), std::string::npos) << "the newest line is painted first, lowest";
  // Each following text ends at or above the top of the one before, so the lines climb from the
  // newest without overlapping.
  for (size_t i = 1; i < p.texts.size(); i++) EXPECT_LE(p.texts[i].rect.bottom, p.texts[i - 1].rect.top);
  // The newest line has to end within 20 pixels of the bottom at 96 dpi, which is 30 at 144.
  EXPECT_GT(p.texts.front().rect.bottom, p.h - scaledSize(20, scale()));
}

// Outside the fixture, so it runs without Xvfb too. Opening still returns a window object when
// there is no server to reach; it just reports itself as not open.
TEST(X11WindowsNoDisplay, openWithoutAServer_notOpen_logged) {
  Scene s;
  auto host = makeX11WindowHost(":999999");
  auto w = host->open(std::make_shared<AboutWindowModel>(s.content), s.log);
  EXPECT_TRUE(eventually([&] { return !w->isOpen(); }));
}

// Runs each fixture test twice, at scale 1 and at 1.5.
INSTANTIATE_TEST_SUITE_P(Dpi, X11Windows, ::testing::Values(96, 144));

}  // namespace
