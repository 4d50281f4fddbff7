// The X11 desktop's keyboard and pointer, read back by an X client of the test's own: a
// focused window that hears keys and buttons, and the pointer from XQueryPointer.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/x11_input.h"
#include "platform/x11/x11_xlib.h"
#include "tests/support/eventually.h"
#include "tests/support/xvfb_display.h"

namespace {

// Sets neither type nor scan code, so key records rest on InputRecord's defaults; only mouseRec
// sets a type. The extra bits are or'ed into the flags beside the key-up bit.
InputRecord vkRec(uint16_t vk, bool up, uint32_t extra = 0) {
  InputRecord r;
  r.wVk = vk;
  r.dwFlags = (up ? kKeyUp : 0) | extra;
  return r;
}
// Carries one UTF-16 unit in the scan field, with the virtual key left at its default. A character
// beyond the BMP therefore takes two of these for its press and two for its release.
InputRecord unitRec(char16_t u, bool up) {
  InputRecord r;
  r.wScan = u;
  r.dwFlags = kKeyUnicode | (up ? kKeyUp : 0);
  return r;
}
InputRecord mouseRec(uint32_t flags, int32_t dx = 0, int32_t dy = 0, int32_t data = 0) {
  InputRecord r;
  r.type = InputRecord::kMouse;
  r.dwFlags = flags;
  r.dx = dx;
  r.dy = dy;
  r.mouseData = data;
  return r;
}

// What the test's window heard: key presses as the keysym the client's map gives them
// (with Shift's level where Shift was held), and button presses.
struct Heard {
  std::vector<unsigned long> keys;
  std::vector<unsigned> buttons;
};

class X11InputTest : public ::testing::Test {
 protected:
  // One server serves the whole suite, so the pointer's place, held keys and the keyboard map
  // outlast a single test.
  static void SetUpTestSuite() { x_ = new XvfbDisplay({.width = 800, .height = 600}); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(x_->running()) << x_->error();
    client_ = std::make_unique<XClient>(x_->name());
    ASSERT_TRUE(client_->ok());
    d_ = client_->display();
    XWindow root = DefaultRootWindow(d_);
    // The pointer moves as far as it is told: no acceleration.
    XChangePointerControl(d_, True, True, 1, 1, 0);
    // The window covers the full 800 × 600 screen, so a button press lands in it wherever an
    // earlier test left the pointer.
    win_ = XCreateSimpleWindow(d_, root, 0, 0, 800, 600, 0, 0, 0);
    // Releases are not selected: the up records a test sends add nothing to what the window hears.
    XSelectInput(d_, win_, KeyPressMask | ButtonPressMask | StructureNotifyMask | FocusChangeMask);
    XMapWindow(d_, win_);
    // The X server refuses focus to a window that is not yet viewable, so the map must have
    // happened before XSetInputFocus.
    waitFor([](const XEvent& e) { return e.type == MapNotify; });
    XSetInputFocus(d_, win_, RevertToParent, CurrentTime);
    // Key events follow the focus; keys sent before it arrives would miss this window.
    waitFor([](const XEvent& e) { return e.type == FocusIn; });
    input_ = makeX11Input(x_->name());
    ASSERT_NE(input_, nullptr);
  }
  void TearDown() override {
    input_.reset();
    client_.reset();
  }

  // Takes events off the queue until one satisfies the predicate, dropping the others, and gives
  // up after ten seconds. What is heard is recorded before the predicate runs, so the matching
  // event is itself in the record.
  template <class Pred>
  bool waitFor(Pred want, Heard* heard = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        // Xlib keeps its own copy of the keyboard map. Without this refresh, a spare key that was
        // just given a new keysym would still be looked up under its old one.
        if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
        if (heard && e.type == KeyPress) {
          // An event's state is the one before the event, so the press of Shift itself is looked
          // up at level 0 and gives XK_Shift_L, while a key pressed after it is looked up at level
          // 1.
          int level = (e.xkey.state & ShiftMask) ? 1 : 0;
          heard->keys.push_back(XLookupKeysym(&e.xkey, level));
        }
        if (heard && e.type == ButtonPress) heard->buttons.push_back(e.xbutton.button);
        if (want(e)) return true;
      }
      // XPending has already flushed the requests and emptied the queue, so only new bytes on the
      // socket matter here. The 50 ms limit lets the loop look at its deadline again.
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 50);
    }
    return false;
  }

  // Sends the records, then a marker key (F12) the window hears last, and returns what it heard before it.
  Heard send(std::vector<InputRecord> records) {
    records.push_back(vkRec(0x7B, false));
    // The window does not hear this release, but without it F12 would stay down on the server the
    // tests share.
    records.push_back(vkRec(0x7B, true));
    EXPECT_EQ(input_->sendInput(records), records.size());
    Heard h;
    EXPECT_TRUE(waitFor([](const XEvent& e) { return e.type == KeyPress && XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0) == XK_F12; }, &h));
    // The marker was recorded as the last key before the wait ended, so it is taken off again. The
    // check keeps pop_back from an empty list when the wait timed out with nothing heard.
    if (!h.keys.empty()) h.keys.pop_back();
    return h;
  }

  std::vector<KeySym> spareRowNow(unsigned kc) {
    int per = 0;
    KeySym* s = XGetKeyboardMapping(d_, static_cast<KeyCode>(kc), 1, &per);
    std::vector<KeySym> v(s, s + per);
    XFree(s);
    return v;
  }

  static XvfbDisplay* x_;
  std::unique_ptr<XClient> client_;
  // Borrowed from client_, which closes it; valid only from SetUp until client_ is reset in
  // TearDown.
  XDisplay* d_ = nullptr;
  XWindow win_ = 0;
  std::unique_ptr<Input> input_;
};
XvfbDisplay* X11InputTest::x_ = nullptr;

TEST(X11Keys, virtualKeys_mapToUsKeysymsAndBack) {
  struct Case {
    uint16_t vk;
    bool extended;
    uint32_t sym;
  };
  const Case cases[] = {
      {'A', false, XK_a}, {'Z', false, XK_z}, {'0', false, XK_0}, {0x0D, false, XK_Return},
      {0x0D, true, XK_KP_Enter}, {0x11, false, XK_Control_L}, {0x11, true, XK_Control_R},
      {0x12, true, XK_Alt_R}, {0x70, false, XK_F1}, {0x87, false, XK_F24}, {0x60, false, XK_KP_0},
      {0x25, false, XK_Left}, {0xBA, false, XK_semicolon}, {0xDE, false, XK_apostrophe},
      {0xAD, false, XF86XK_AudioMute}, {0xAF, false, XF86XK_AudioRaiseVolume}, {0xB3, false, XF86XK_AudioPlay},
      {0xB0, false, XF86XK_AudioNext}, {0x5B, false, XK_Super_L},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keysymForVk(c.vk, c.extended), c.sym) << c.vk;
    // The way back yields a code without the extended flag: Return and KP_Enter both come from
    // 0x0D, so only plain rows can make the round trip. Control and Alt are left out of it as
    // well.
    if (!c.extended && c.vk != 0x11 && c.vk != 0x12) {
      EXPECT_EQ(vkForKeysym(c.sym), c.vk) << c.vk;
    }
  }
  EXPECT_EQ(keysymForVk(0xFF, false), 0u);
  // Latin-1 characters are their own keysyms; above them the keysym is 0x1000000 plus the code
  // point, so 0x20AC gives 0x10020AC. A control character such as 0x07 has none and gives 0.
  EXPECT_EQ(keysymForCodePoint('a'), uint32_t{'a'});
  EXPECT_EQ(keysymForCodePoint(0xE9), 0xE9u);
  EXPECT_EQ(keysymForCodePoint(0x20AC), 0x10020ACu);
  EXPECT_EQ(keysymForCodePoint(0x1F600), 0x101F600u);
  EXPECT_EQ(keysymForCodePoint(0x07), 0u);
}

TEST_F(X11InputTest, keysAndShift_reachTheFocusedWindow) {
  Heard h = send({vkRec('H', false), vkRec('H', true), vkRec(0x10, false), vkRec('1', false), vkRec('1', true),
                  vkRec(0x10, true), vkRec(0x0D, false), vkRec(0x0D, true), vkRec(0xB3, false), vkRec(0xB3, true),
                  vkRec(0xAF, false), vkRec(0xAF, true)});
  // Twelve records make six presses. A virtual key names a key and not a character, so 'H' without
  // Shift is heard as a small h, and '1' under Shift as an exclamation mark.
  std::vector<unsigned long> want = {XK_h, XK_Shift_L, XK_exclam, XK_Return, XF86XK_AudioPlay,
                                     XF86XK_AudioRaiseVolume};
  EXPECT_EQ(h.keys, want);
}

TEST_F(X11InputTest, keyScan_answersFromTheServersMap) {
  EXPECT_EQ(input_->vkKeyScan(u'a'), uint16_t{'A'});
  // The need for Shift is a flag or'ed onto the key's code, so 'a' and 'A' differ in that flag
  // alone.
  EXPECT_EQ(input_->vkKeyScan(u'A'), uint16_t{kScanShift | 'A'});
  EXPECT_EQ(input_->vkKeyScan(u'!'), uint16_t{kScanShift | '1'});
  EXPECT_EQ(input_->vkKeyScan(u';'), uint16_t{0xBA});
  // The euro sign is on no key of this server's map, and 0xD83D is half a surrogate pair and no
  // character by itself; both give the "none" answer.
  EXPECT_EQ(input_->vkKeyScan(u'\u20AC'), kScanNone);
  EXPECT_EQ(input_->vkKeyScan(0xD83D), kScanNone);
  // Mode 0 goes from virtual key to scan code and mode 1 goes back, so the result of the first is
  // fed to the second.
  uint32_t scanA = input_->mapVirtualKey('A', 0);
  EXPECT_EQ(scanA, 0x1Eu);  // the PC keyboard's scan code of A
  EXPECT_EQ(input_->mapVirtualKey(scanA, 1), uint32_t{'A'});
  EXPECT_EQ(input_->mapVirtualKey(0x01, 1), 0x1Bu);  // Escape
  EXPECT_EQ(input_->mapVirtualKey('A', 2), 0u);
}

TEST_F(X11InputTest, unicodeOutsideTheMap_typedThroughASpareKeyAndTheMapRestored) {
  int minKc = 0, maxKc = 0;
  XDisplayKeycodes(d_, &minKc, &maxKc);
  int per = 0;
  // The reply holds one row of per keysyms for each keycode, so keycodes 8 to 255 would give 248
  // rows; the copy's length is that product.
  KeySym* before = XGetKeyboardMapping(d_, static_cast<KeyCode>(minKc), maxKc - minKc + 1, &per);
  std::vector<KeySym> mapBefore(before, before + per * (maxKc - minKc + 1));
  XFree(before);

  // "é€😀": one Latin-1 character, one in no key, one outside the BMP as a surrogate pair.
  Heard h = send({unitRec(0xE9, false), unitRec(0xE9, true), unitRec(0x20AC, false), unitRec(0x20AC, true),
                  unitRec(0xD83D, false), unitRec(0xDE00, false), unitRec(0xD83D, true), unitRec(0xDE00, true),
                  unitRec(u'q', false), unitRec(u'q', true)});
  // The pair D83D DE00 joins to 0x1F600 and must arrive as one press, although its two down units
  // come before its two up units. The letter q, which the map has, follows to show that ordinary
  // typing still works.
  std::vector<unsigned long> want = {0xE9, 0x10020AC, 0x101F600, XK_q};
  EXPECT_EQ(h.keys, want);

  // Polled, since the map may be put back after the last key is heard. per is read anew each time,
  // so a map left with wider rows differs in length and fails too.
  EXPECT_TRUE(eventually([&] {
    KeySym* after = XGetKeyboardMapping(d_, static_cast<KeyCode>(minKc), maxKc - minKc + 1, &per);
    std::vector<KeySym> mapAfter(after, after + per * (maxKc - minKc + 1));
    XFree(after);
    return mapAfter == mapBefore;
  }));
}

TEST_F(X11InputTest, pointer_movesRelativeAndAbsolute) {
  ASSERT_TRUE(input_->setCursorPos(100, 200));
  EXPECT_TRUE(eventually([&] { return input_->cursorPos() == Input::Point{100, 200}; }));
  InputRecord move = mouseRec(kMouseMove, 37, -15);
  input_->sendInput({&move, 1});
  // Asks the server through the test's own connection, so the input's report of the pointer is
  // checked against an independent one.
  auto xpos = [&] {
    auto [x, y] = client_->pointer();
    return Input::Point{x, y};
  };
  // The relative step starts from the place awaited above: 100 + 37 = 137 and 200 - 15 = 185, with
  // y growing downwards.
  EXPECT_TRUE(eventually([&] { return xpos() == Input::Point{137, 185}; })) << xpos().x << "," << xpos().y;
  EXPECT_EQ(input_->cursorPos(), xpos());
  EXPECT_EQ(input_->systemMetric(kMetricPrimaryWidth), 800);
  EXPECT_EQ(input_->systemMetric(kMetricPrimaryHeight), 600);
  EXPECT_EQ(input_->systemMetric(kMetricDesktopWidth), 800);
}

TEST_F(X11InputTest, buttonsAndWheels_becomeButtonPresses) {
  Heard h = send({mouseRec(kMouseLeftDown), mouseRec(kMouseLeftUp), mouseRec(kMouseRightDown), mouseRec(kMouseRightUp),
                  mouseRec(kMouseMiddleDown), mouseRec(kMouseMiddleUp), mouseRec(kMouseWheel, 0, 0, 2 * kWheelDelta),
                  mouseRec(kMouseWheel, 0, 0, -kWheelDelta), mouseRec(kMouseHWheel, 0, 0, kWheelDelta),
                  mouseRec(kMouseHWheel, 0, 0, -kWheelDelta),
                  // Two half notches make one.
                  mouseRec(kMouseWheel, 0, 0, kWheelDelta / 2), mouseRec(kMouseWheel, 0, 0, kWheelDelta / 2)});
  // Left, right and middle are buttons 1, 3 and 2. Two notches up give 4 twice, one down gives 5,
  // the horizontal wheel gives 7 for positive and 6 for negative, and the last 4 is the two halves
  // added up.
  std::vector<unsigned> want = {1, 3, 2, 4, 4, 5, 7, 6, 4};
  EXPECT_EQ(h.buttons, want);
}

}  // namespace

namespace {

// The primary monitor moves while the input runs (a second screen made primary): the
// seam's (0, 0) follows it, for placing the pointer and for the desktop's corner.
TEST(X11InputMonitors, primaryMovedWhileRunning_placementFollows) {
  XvfbDisplay x({.width = 800, .height = 600, .secondWidth = 800, .secondHeight = 600});
  ASSERT_TRUE(x.running()) << x.error();
  std::unique_ptr<Input> input = makeX11Input(x.name());
  ASSERT_NE(input, nullptr);
  XClient client(x.name());
  ASSERT_TRUE(client.ok());
  auto xpos = [&] {
    auto [px, py] = client.pointer();
    return Input::Point{px, py};
  };
  ASSERT_TRUE(input->setCursorPos(10, 20));
  EXPECT_TRUE(eventually([&] { return xpos() == Input::Point{10, 20}; }));
  EXPECT_EQ(input->systemMetric(kMetricDesktopLeft), 0);

  // Both monitors go; the right-hand one comes back with the output, and with it the
  // primary, the left one as a plain monitor.
  ASSERT_TRUE(client.movePrimaryRight(800, 600, 200, /*keepLeft=*/true));

  EXPECT_TRUE(eventually([&] {
    // Placed again on every try: a call made before the input has learnt of the new layout would
    // still measure from the old corner.
    input->setCursorPos(10, 20);
    return xpos() == Input::Point{810, 20};
  })) << xpos().x << "," << xpos().y;
  // The left monitor now lies 800 pixels left of the primary's corner. The pointer's root x of 810
  // is likewise reported as 10.
  EXPECT_EQ(input->systemMetric(kMetricDesktopLeft), -800);
  EXPECT_EQ(input->cursorPos(), (Input::Point{10, 20}));
}

}  // namespace
