// The host windows' layouts as numbers on the recording canvas, at scale 1 and 1.5, and
// the pure arithmetic they share: the logo blend and window placement.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"
#include "platform/headless/recording_canvas.h"
#include "platform/window.h"
#include "platform/window_placement.h"
#include "tests/support/fake_clock.h"
#include "tests/support/canvas_checks.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "trust/pairing_code.h"
#include "ui/about_window.h"
#include "ui/pairing_window.h"
#include "ui/theme.h"

// GoogleTest finds PrintTo through the namespace of its argument, so this stands outside the
// unnamed namespace below. A failed comparison then reads like "(408,30 1104x980)" instead of raw
// bytes.
static void PrintTo(const Placement& p, std::ostream* os) {
  *os << "(" << p.x << "," << p.y << " " << p.width << "x" << p.height << ")";
}

namespace {

using namespace std::chrono_literals;

// The Close button is the next step once a phone is connected.
constexpr Color kCodeBox = clrSunken;
constexpr Color kCloseOpenFill = clrPrimary, kCloseOpenText = clrOnPrimary;
// The pair used while no session is open. Tests find the button by its fill colour, so this colour
// has to differ from the background and from the code box.
constexpr Color kCloseFill = clrRaised, kCloseText = clrFaint;
// Flags for single lines: headings, status, code, countdown and button label.
constexpr uint32_t kCentred = kTextCentered | kTextNoPrefix;
// Flags for text that may wrap, whose rectangle height then depends on the window's width.
constexpr uint32_t kWrapped = kTextParagraph | kTextNoPrefix;

// In drawing order. Tests pair entry i with the i-th expected rectangle, so a reordering here has
// to be made in the tables as well.
const char* const kFooter[] = {
    "Only someone who can see this screen can pair a phone.",
    "After pairing, everything between phone and PC is encrypted.",
    "A phone that is not paired cannot type, click, or read your clipboard.",
};
const char* const kPairedText =
    "This phone can connect from now on without a code. You can remove it from the tray menu at any time.";
// The paragraph under a cancelled pairing, where kNoCodeText stands when there is no code and no
// outcome.
const char* const kStatusText =
    "Nothing was paired. Tap this PC on the phone again, or choose \"Pair a phone\" in the tray menu, for a new "
    "code.";
const char* const kNoCodeText =
    "Codes last ten minutes, and retire after three wrong tries. Choose \"Pair a phone\" in the tray menu for a "
    "new one.";
// Passed in as the phone's reason and expected back unchanged as the title.
const char* const kCancelled = "Pairing was cancelled on phone";
const char* const kTypeThis = "Type this code on the phone, once.";
const char* const kDidNotFinish = "Pairing did not finish.";

// Index of the first operation of that kind and colour (fills) or text; -1 when none.
int indexOfFill(const RecordingCanvas& c, Color color) {
  for (size_t i = 0; i < c.ops().size(); i++)
    if (c.ops()[i].kind == CanvasOp::Kind::fill && c.ops()[i].color == color) return static_cast<int>(i);
  return -1;
}
int indexOfText(const RecordingCanvas& c, const std::string& s) {
  for (size_t i = 0; i < c.ops().size(); i++)
    if (c.ops()[i].kind == CanvasOp::Kind::text && c.ops()[i].text == s) return static_cast<int>(i);
  return -1;
}
// Used to show that nothing is drawn at the code's size. The pointer refers into the canvas's own
// list, so it is good only while that canvas lives.
const CanvasOp* textInFont(const RecordingCanvas& c, int fontPx) {
  for (const CanvasOp& op : c.ops())
    if (op.kind == CanvasOp::Kind::text && op.fontPx == fontPx) return &op;
  return nullptr;
}
int imageCount(const RecordingCanvas& c) {
  int n = 0;
  for (const CanvasOp& op : c.ops()) n += op.kind == CanvasOp::Kind::image;
  return n;
}

// The logo as the program would have it, without decoding a real file.
class FakeImages final : public Images {
 public:
  // The two failures happen at different steps: missing gives no bytes at all, while undecodable
  // gives bytes that decodePng then refuses.
  enum class Mode { logo, undecodable, missing };
  explicit FakeImages(Mode m = Mode::logo) : mode(m) {}

  std::vector<uint8_t> logoPng() override {
    if (mode == Mode::missing) return {};
    return {0x89, 'P', 'N', 'G'};
  }
  // Ignores its input. The picture has the real logo's size, which is what the layout depends on,
  // and its pixels are all zero.
  Result<RgbaImage> decodePng(std::span<const uint8_t>) override {
    if (mode == Mode::undecodable) return Error("png: unreadable");
    RgbaImage img;
    img.width = 420;
    img.height = 101;
    img.rgba.assign(static_cast<size_t>(420 * 101 * 4), 0);
    return img;
  }

  // Open to the tests, so one can make the logo stop decoding between two preparations.
  Mode mode;
};

// --- Text helpers.

TEST(groupCode, keepsLettersAndDigitsInGroupsOfFour) {
  // Dashes already present are dropped before grouping, so "A-B-C-D-E" is read as ABCDE and comes
  // out as "ABCD-E". A dash appears only between groups: "ABCD" gets none at its end.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"7KQ2-M9XD-4TRB", "7KQ2-M9XD-4TRB"},  // the display form comes out unchanged
      {"7KQ2M9XD4TRB", "7KQ2-M9XD-4TRB"},
      {" 7kq2 m9xd_4trb!", "7kq2-m9xd-4trb"},  // case kept, everything else dropped
      {"ABCDEFGHIJ", "ABCD-EFGH-IJ"},          // the last group shorter
      {"ABCDE", "ABCD-E"},
      {"ABCD", "ABCD"},
      {"A-B-C-D-E", "ABCD-E"},
      {"--..--", ""},
      {"", ""},
      {"\xC3\xA9" "AB\xE2\x80\x94" "CD", "ABCD"},  // non-ASCII bytes are not letters
  };
  for (const Case& k : cases) EXPECT_EQ(groupCode(k.in), k.want) << "input: " << k.in;
}

// Minutes do not roll over into hours: 3600 seconds is "60:00". 65 seconds is one minute and 5,
// padded to "1:05".
TEST(formatCountdown, minutesAndTwoDigitSeconds_expiredAtZeroOrBelow) {
  struct Case {
    int64_t seconds;
    const char* want;
  } cases[] = {
      {600, "Valid for 10:00"}, {65, "Valid for 1:05"}, {59, "Valid for 0:59"}, {1, "Valid for 0:01"},
      {60, "Valid for 1:00"},   {599, "Valid for 9:59"}, {3600, "Valid for 60:00"},
      {0, "Expired"},           {-1, "Expired"},         {-600, "Expired"},
  };
  for (const Case& k : cases) EXPECT_EQ(formatCountdown(k.seconds), k.want) << k.seconds;
}

// --- The pairing window's paint.

enum class State { live, paired, cancelled, noCode, expired, pairedThenCancelled };

// A pairing window model over a real pairing code on a fake clock.
struct PairingScene {
  // The order of these members matters: the platform uses the directory, the code uses platform,
  // clock and log, and the model uses the code. Destruction runs the other way round, so nothing
  // outlives what it refers to.
  TempDir dir;
  HeadlessPlatform platform{HeadlessOptions{dir.str(), std::string("pc")}};
  FakeClock clock;
  LogCapture log;
  pairingCode code{platform, clock, log};
  // Whether a phone is connected, and its name. The model gets it through the callback below, so a
  // test can set it before painting.
  std::pair<bool, std::string> session{false, ""};
  // The callback holds this scene's address, so a scene has to stay where it was built.
  PairingWindowModel model{code, [this] { return session; }};

  // Brings the pairing code into a state through its own calls, so the window is painted from real
  // state. Call it once on a fresh scene, before paint.
  void enter(State s) {
    switch (s) {
      case State::live:
        code.show();
        break;
      case State::paired:
        code.show();
        code.noteSuccess("Pixel 9");
        break;
      case State::cancelled:
        code.show();
        code.endedByPhone(kCancelled, "cancelled on the phone");
        break;
      // A fresh code that was never shown is already in this state.
      case State::noCode:
        break;
      case State::expired:
        code.show();
        // Codes last 600 seconds; one second more puts this one past its end.
        clock.advance(601s);
        break;
      case State::pairedThenCancelled:
        // Another phone gives up after this one paired.
        code.show();
        code.noteSuccess("Pixel 9");
        code.endedByPhone(kCancelled, "cancelled on the phone");
        break;
    }
  }
  // Besides recording the drawing, painting is what tells the model where its Close button is;
  // closeButton() and click() depend on it.
  RecordingCanvas paint(int32_t w, int32_t h, double scale) {
    RecordingCanvas c(w, h, scale);
    model.paint(c);
    return c;
  }
};

TEST(PairingLayout, liveCode_everyElementAtScale1And15) {
  struct Case {
    int32_t w, h;
    double scale;
    // Pixel size and weight. Sizes scale and round to the nearest pixel: at 1.5, 30 becomes 45, 62
    // becomes 93, 19 becomes 29 (from 28.5) and 16 becomes 24.
    std::vector<std::pair<int, int>> fonts;  // heading, code, body, small
    // Text runs between side margins of 38 logical pixels: 38 to 760 - 38 = 722. The button is 180
    // x 46, centred and 38 above the bottom edge: left (760 - 180) / 2 = 290, bottom 620 - 38 =
    // 582. At 1.5 it is 270 x 69, so left (1140 - 270) / 2 = 435 and bottom 930 - 57 = 873.
    UiRect heading, status, box, countdown, close;
    std::vector<UiRect> footer;
  } cases[] = {
      {760, 620, 1.0, {{30, 700}, {62, 700}, {19, 400}, {16, 400}},
       {38, 34, 722, 72}, {38, 80, 722, 108}, {38, 128, 722, 260}, {38, 274, 722, 298}, {290, 536, 470, 582},
       {{38, 312, 722, 334}, {38, 346, 722, 368}, {38, 380, 722, 402}}},
      {1140, 930, 1.5, {{45, 700}, {93, 700}, {29, 400}, {24, 400}},
       {57, 51, 1083, 108}, {57, 120, 1083, 162}, {57, 192, 1083, 390}, {57, 411, 1083, 447}, {435, 804, 705, 873},
       {{57, 468, 1083, 500}, {57, 518, 1083, 550}, {57, 568, 1083, 600}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("scale " + std::to_string(k.scale));
    PairingScene s;
    s.enter(State::live);
    RecordingCanvas c = s.paint(k.w, k.h, k.scale);
    const int heading = k.fonts[0].first, code = k.fonts[1].first, body = k.fonts[2].first,
              small = k.fonts[3].first;

    // The background must be the first operation and cover the whole window, or it would paint
    // over what came before it.
    ASSERT_FALSE(c.ops().empty());
    EXPECT_EQ(c.ops()[0].kind, CanvasOp::Kind::fill);
    EXPECT_EQ(c.ops()[0].rect, (UiRect{0, 0, k.w, k.h}));
    EXPECT_EQ(c.ops()[0].color, clrBackground);
    EXPECT_EQ(c.fonts(), k.fonts);

    expectText(c, {"Pair a phone", k.heading, heading, kWeightBold, clrText, kCentred});
    expectText(c, {kTypeThis, k.status, body, kWeightRegular, clrMuted, kCentred});

    // The box spans the text margins and lies under the code.
    int box = indexOfFill(c, kCodeBox);
    ASSERT_GE(box, 0);
    EXPECT_EQ(c.ops()[static_cast<size_t>(box)].rect, k.box);
    // The code is generated, so the expected text is asked of the pairing code itself.
    std::string live = s.code.live();
    expectText(c, {live, k.box, code, kWeightBold, clrText, kCentred});
    // Operations paint in order, so a box drawn after the code would cover it.
    EXPECT_LT(box, indexOfText(c, live));
    expectText(c, {"Valid for 10:00", k.countdown, small, kWeightRegular, clrMuted, kCentred});

    int closeFill = indexOfFill(c, kCloseFill);
    ASSERT_GE(closeFill, 0);
    EXPECT_EQ(c.ops()[static_cast<size_t>(closeFill)].rect, k.close);
    expectText(c, {"Close", k.close, body, kWeightRegular, kCloseText, kCentred});
    EXPECT_LT(closeFill, indexOfText(c, "Close"));
    // The clickable area is the painted one.
    EXPECT_EQ(s.model.closeButton(), k.close);

    ASSERT_EQ(k.footer.size(), 3u);
    for (size_t i = 0; i < 3; i++) expectText(c, {kFooter[i], k.footer[i], small, kWeightRegular, clrMuted, kWrapped});
  }
}

// Gives the model a page address, which PairingScene does not, so the scene's parts are built here
// by hand. The extra line has to fit at the smallest sizes too, where there is least room.
TEST(PairingLayout, pageAddress_underTheCountdown_apartFromEverything_atEachScaleAndSize) {
  const std::string address = "http://192.168.1.23:50808";
  const std::string line = "On your phone's browser: " + address;
  struct Case {
    int32_t w, h;
    double scale;
  } cases[] = {{760, 620, 1.0}, {620, 520, 1.0}, {1140, 930, 1.5}, {930, 780, 1.5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " at " + std::to_string(k.scale));
    TempDir dir;
    HeadlessPlatform platform{HeadlessOptions{dir.str(), std::string("pc")}};
    FakeClock clock;
    LogCapture log;
    pairingCode code{platform, clock, log};
    PairingWindowModel model{code, [] { return std::pair<bool, std::string>{false, ""}; }, address};
    code.show();
    RecordingCanvas c(k.w, k.h, k.scale);
    model.paint(c);
    const CanvasOp* shown = c.findText(line);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->fontPx, c.px(19));
    // The line's width is worked out from the canvas's character advance, so the address must fit
    // on one line without being cut.
    EXPECT_LE(RecordingCanvas::advance(shown->fontPx) * static_cast<int>(line.size()), shown->rect.width());
    const CanvasOp* countdown = c.findText("Valid for 10:00");
    ASSERT_NE(countdown, nullptr);
    EXPECT_GE(shown->rect.top, countdown->rect.bottom);
    Regions regions = {{"code box", c.ops()[static_cast<size_t>(indexOfFill(c, kCodeBox))].rect},
                       {"countdown", countdown->rect},
                       {"address", shown->rect},
                       {"close", model.closeButton()}};
    // A small window may leave footer sentences out, so only those actually drawn are checked for
    // overlap.
    for (const char* sentence : kFooter)
      if (const CanvasOp* f = c.findText(sentence)) regions.push_back({sentence, f->rect});
    expectApartInside(regions, UiRect{0, 0, k.w, k.h}, "the window");
  }
}

TEST(PairingLayout, code_shrinksOnlyWhenItWouldOverflowItsBox) {
  // With the stand-in metrics the 14-character code is 14 * advance(px) wide; the room is
  // the box less 16 logical pixels each side.
  struct Case {
    // The box is the width less 38 logical pixels each side. For 480 that is 404, less 2 x 16
    // makes a room of 372, and 62 * 372 / 434 = 53.1 gives 53. For 720 at 1.5 it is 720 - 114 - 48
    // = 558, and 93 * 558 / 658 = 78.9 gives 78.
    int32_t w;
    double scale;
    int fontPx;
  } cases[] = {
      {620, 1.0, 62},  // the smallest window the user can make: 434 in a room of 512
      {480, 1.0, 53},  // room 372: 62 * 372 / 434, whole pixels down
      {400, 1.0, 41},  // room 292
      {720, 1.5, 78},  // room 558 for 658 at 93 pixels
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("width " + std::to_string(k.w));
    PairingScene s;
    s.enter(State::live);
    RecordingCanvas c = s.paint(k.w, 620, k.scale);
    const CanvasOp* code = c.findText(s.code.live());
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->fontPx, k.fontPx);
    // Checks the result apart from the table: all 14 characters, dashes included, must fit the
    // rectangle.
    EXPECT_LE(RecordingCanvas::advance(code->fontPx) * 14, code->rect.width());
  }
}

// With no live code, a title and a paragraph take the place of the box and countdown. A known
// outcome picks the texts; a missing and an expired code look the same.
TEST(PairingLayout, outcomes_chooseTextsAndPositions) {
  struct Case {
    const char* name;
    State state;
    int32_t w, h;
    double scale;
    std::string statusLine;
    UiRect statusRect;
    std::string title;
    UiRect titleRect;
    const char* paragraph;
    UiRect paragraphRect;
    // The footer starts 24 logical pixels under the paragraph. Two lines of 26 end at 178 + 52 =
    // 230, giving 254; three lines end at 256, giving 280. The title row is 40 high for an outcome
    // but 38 for "no longer valid", which moves that case up by 2 to 252. At 1.5 the gap is 36:
    // 345 + 36 = 381.
    int32_t footerTop;  // where the first footer sentence starts
  } cases[] = {
      {"paired", State::paired, 760, 620, 1.0, kTypeThis, {38, 80, 722, 108},
       "Paired with Pixel 9", {38, 128, 722, 168}, kPairedText, {38, 178, 722, 230}, 254},
      {"cancelled", State::cancelled, 760, 620, 1.0, kDidNotFinish, {38, 80, 722, 108},
       kCancelled, {38, 128, 722, 168}, kStatusText, {38, 178, 722, 230}, 254},
      {"no code", State::noCode, 760, 620, 1.0, kTypeThis, {38, 80, 722, 108},
       "That code is no longer valid", {38, 128, 722, 166}, kNoCodeText, {38, 176, 722, 228}, 252},
      {"expired", State::expired, 760, 620, 1.0, kTypeThis, {38, 80, 722, 108},
       "That code is no longer valid", {38, 128, 722, 166}, kNoCodeText, {38, 176, 722, 228}, 252},
      // The paired name goes first; the status line still reports the later failure.
      {"paired, then another phone cancelled", State::pairedThenCancelled, 760, 620, 1.0, kDidNotFinish,
       {38, 80, 722, 108}, "Paired with Pixel 9", {38, 128, 722, 168}, kPairedText, {38, 178, 722, 230}, 254},
      // Narrow: the paragraph wraps to three lines and pushes the footer down.
      {"cancelled, narrow", State::cancelled, 620, 520, 1.0, kDidNotFinish, {38, 80, 582, 108},
       kCancelled, {38, 128, 582, 168}, kStatusText, {38, 178, 582, 256}, 280},
      {"paired 1.5", State::paired, 1140, 930, 1.5, kTypeThis, {57, 120, 1083, 162},
       "Paired with Pixel 9", {57, 192, 1083, 252}, kPairedText, {57, 267, 1083, 345}, 381},
      {"cancelled 1.5", State::cancelled, 1140, 930, 1.5, kDidNotFinish, {57, 120, 1083, 162},
       kCancelled, {57, 192, 1083, 252}, kStatusText, {57, 267, 1083, 345}, 381},
      {"no code 1.5", State::noCode, 1140, 930, 1.5, kTypeThis, {57, 120, 1083, 162},
       "That code is no longer valid", {57, 192, 1083, 249}, kNoCodeText, {57, 264, 1083, 342}, 378},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PairingScene s;
    s.enter(k.state);
    RecordingCanvas c = s.paint(k.w, k.h, k.scale);
    // The sizes come from the canvas's own scaling here, as the live-code test already fixes their
    // values.
    const int heading = c.px(30), body = c.px(19), small = c.px(16);
    expectText(c, {k.statusLine, k.statusRect, body, kWeightRegular, clrMuted, kCentred});
    expectText(c, {k.title, k.titleRect, heading, kWeightBold, clrText, kCentred});
    expectText(c, {k.paragraph, k.paragraphRect, body, kWeightRegular, clrMuted, kWrapped});
    // No code, no box, no countdown.
    EXPECT_EQ(textInFont(c, c.px(62)), nullptr);
    EXPECT_EQ(indexOfFill(c, kCodeBox), -1);
    // An expired code does not show a countdown reading "Expired" either: the whole countdown line
    // is gone, not just its numbers.
    for (const std::string& t : c.texts()) {
      EXPECT_NE(t.rfind("Valid for", 0), 0u) << t;
      EXPECT_NE(t, "Expired");
    }
    const CanvasOp* first = c.findText(kFooter[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rect.top, k.footerTop);
    EXPECT_EQ(first->fontPx, small);
  }
}

// An open session decides the status line and both button colours, even after a cancelled pairing.
// Without one, the line follows the outcome and the button keeps its quiet colours, also for a
// phone that has just paired.
TEST(PairingLayout, statusLineAndCloseColours_followSessionAndOutcome) {
  struct Case {
    const char* name;
    bool open;
    // May be empty for a connected phone; the line then ends after "successfully", without a dash.
    std::string phone;
    State state;
    std::string line;
    Color lineColour, closeFill, closeText;
  } cases[] = {
      {"session open", true, "Pixel 9", State::live, "Connected successfully \u2014 Pixel 9", clrSuccess, kCloseOpenFill,
       kCloseOpenText},
      {"session open, no name", true, "", State::live, "Connected successfully", clrSuccess, kCloseOpenFill,
       kCloseOpenText},
      {"session open wins over a status", true, "Pixel 9", State::cancelled, "Connected successfully \u2014 Pixel 9",
       clrSuccess, kCloseOpenFill, kCloseOpenText},
      {"status text", false, "", State::cancelled, kDidNotFinish, clrMuted, kCloseFill, kCloseText},
      {"live code", false, "", State::live, kTypeThis, clrMuted, kCloseFill, kCloseText},
      {"paired", false, "", State::paired, kTypeThis, clrMuted, kCloseFill, kCloseText},
      {"no code", false, "", State::noCode, kTypeThis, clrMuted, kCloseFill, kCloseText},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PairingScene s;
    s.session = {k.open, k.phone};
    s.enter(k.state);
    RecordingCanvas c = s.paint(760, 620, 1.0);
    expectText(c, {k.line, {38, 80, 722, 108}, 19, kWeightRegular, k.lineColour, kCentred});
    // Only one status line may be drawn, so the other fixed texts must be absent.
    for (const char* other : {kTypeThis, kDidNotFinish, "Connected successfully"}) {
      if (k.line != other) {
        EXPECT_EQ(c.findText(other), nullptr) << other;
      }
    }
    // Looks the button up by the expected colour, so a wrong fill fails here as not found.
    int fill = indexOfFill(c, k.closeFill);
    ASSERT_GE(fill, 0);
    EXPECT_EQ(c.ops()[static_cast<size_t>(fill)].rect, (UiRect{290, 536, 470, 582}));
    expectText(c, {"Close", {290, 536, 470, 582}, 19, kWeightRegular, k.closeText, kCentred});
  }
}

// Sentences stop at the first that would reach into the gap above the Close button.
TEST(PairingLayout, footer_dropsSentencesFromTheFirstThatDoesNotFit) {
  // The limit lies 16 logical pixels above the button. In a window 520 high the button's top is
  // 520 - 38 - 46 = 436, so the limit is 420. At 1.5 and 780 high it is 780 - 57 - 69 - 24 = 630,
  // and a third sentence of two lines would end at 568 + 64 = 632.
  struct Case {
    const char* name;
    State state;
    int32_t w, h;
    double scale;
    // As many rectangles as sentences that fit. Since drawing stops at the first that does not,
    // these belong to the first sentences of kFooter.
    std::vector<UiRect> drawn;
  } cases[] = {
      {"full size", State::live, 760, 620, 1.0, {{38, 312, 722, 334}, {38, 346, 722, 368}, {38, 380, 722, 402}}},
      // The third sentence wraps to two lines at the smallest size and would end at 424,
      // below the limit of 420.
      {"smallest window", State::live, 620, 520, 1.0, {{38, 312, 582, 334}, {38, 346, 582, 368}}},
      {"smallest window 1.5", State::live, 930, 780, 1.5, {{57, 468, 873, 500}, {57, 518, 873, 550}}},
      // The limit is 368: a sentence ending exactly there is drawn, one pixel less is not.
      {"ends on the limit", State::live, 760, 468, 1.0, {{38, 312, 722, 334}, {38, 346, 722, 368}}},
      {"one pixel over", State::live, 760, 467, 1.0, {{38, 312, 722, 334}}},
      {"short", State::live, 760, 400, 1.0, {}},
      {"short, paired", State::paired, 760, 400, 1.0, {{38, 254, 722, 276}}},
      {"narrow, cancelled", State::cancelled, 620, 520, 1.0,
       {{38, 280, 582, 302}, {38, 314, 582, 336}, {38, 348, 582, 392}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PairingScene s;
    s.enter(k.state);
    RecordingCanvas c = s.paint(k.w, k.h, k.scale);
    const int small = c.px(16);
    // A sentence without a rectangle must be missing altogether, not drawn cut off or under the
    // button.
    for (size_t i = 0; i < 3; i++) {
      if (i < k.drawn.size())
        expectText(c, {kFooter[i], k.drawn[i], small, kWeightRegular, clrMuted, kWrapped});
      else
        EXPECT_EQ(c.findText(kFooter[i]), nullptr) << kFooter[i];
    }
  }
}

// Whatever the window shows, at scale 1, 1.5 and 2, from its smallest size to a large
// one: every text band and the Close button apart and inside the window, and the button
// clicks where it is painted.
TEST(PairingLayout, everyStateAndSize_partsApartAndInside_closeClickableWherePainted) {
  struct Size {
    int32_t w, h;  // logical
  } sizes[] = {{620, 520}, {760, 620}, {700, 560}, {1000, 800}};
  // Four states at three scales and four sizes make 48 paints. No positions are written down here;
  // only the rules that hold for all of them are checked.
  for (State state : {State::live, State::paired, State::cancelled, State::noCode}) {
    for (double scale : {1.0, 1.5, 2.0}) {
      for (const Size& z : sizes) {
        PairingScene s;
        s.enter(state);
        // Scaled to the nearest whole pixel, as a real window of that logical size would be: 620
        // at 1.5 is 930.
        const int32_t W = static_cast<int32_t>(z.w * scale + 0.5), H = static_cast<int32_t>(z.h * scale + 0.5);
        SCOPED_TRACE("state " + std::to_string(static_cast<int>(state)) + ", " + std::to_string(W) + "x" +
                     std::to_string(H) + " at " + std::to_string(scale));
        RecordingCanvas c = s.paint(W, H, scale);
        Regions regions;
        for (const CanvasOp& op : c.ops()) {
          // The code is drawn inside its box; the box stands for both.
          if (op.kind == CanvasOp::Kind::text && op.text != "Close" && op.text != s.code.live())
            regions.push_back({op.text, op.rect});
          if (op.kind == CanvasOp::Kind::fill && op.color == kCodeBox) regions.push_back({"code box", op.rect});
        }
        const CanvasOp* label = c.findText("Close");
        ASSERT_NE(label, nullptr);
        // The button is taken from its label's rectangle, which must equal the clickable one
        // below.
        regions.push_back({"Close", label->rect});
        expectApartInside(regions, {0, 0, W, H}, "the client area");
        EXPECT_EQ(s.model.closeButton(), label->rect);
        // Stops at the first failing combination, so one layout mistake does not fill the output
        // with dozens of reports.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(PairingLayout, closeButton_edgesCountAsInside) {
  // The right and bottom edges count as well: with the button at {290, 536, 470, 582}, x = 470
  // hits and 471 misses. At the odd width 761 the left edge is (761 - 180) / 2 = 290.5, cut to
  // 290.
  struct Case {
    double scale;
    int32_t w, h;
    int32_t x, y;
    bool hit;
  } cases[] = {
      // Button {290, 536, 470, 582}.
      {1.0, 760, 620, 290, 536, true}, {1.0, 760, 620, 470, 536, true}, {1.0, 760, 620, 290, 582, true},
      {1.0, 760, 620, 470, 582, true}, {1.0, 760, 620, 290, 560, true}, {1.0, 760, 620, 470, 560, true},
      {1.0, 760, 620, 380, 536, true}, {1.0, 760, 620, 380, 582, true}, {1.0, 760, 620, 380, 560, true},
      {1.0, 760, 620, 289, 560, false}, {1.0, 760, 620, 471, 560, false}, {1.0, 760, 620, 380, 535, false},
      {1.0, 760, 620, 380, 583, false}, {1.0, 760, 620, 289, 535, false}, {1.0, 760, 620, 471, 583, false},
      // Button {435, 804, 705, 873}.
      {1.5, 1140, 930, 435, 804, true}, {1.5, 1140, 930, 705, 873, true}, {1.5, 1140, 930, 435, 873, true},
      {1.5, 1140, 930, 705, 804, true}, {1.5, 1140, 930, 434, 804, false}, {1.5, 1140, 930, 706, 873, false},
      {1.5, 1140, 930, 435, 803, false}, {1.5, 1140, 930, 705, 874, false},
      // An odd width: the halves round toward zero, to {290, 536, 470, 582}.
      {1.0, 761, 620, 290, 560, true}, {1.0, 761, 620, 470, 560, true}, {1.0, 761, 620, 471, 560, false},
      // The scale-1 corner is nowhere near the larger button.
      {1.5, 1140, 930, 290, 536, false},
  };
  for (const Case& k : cases) {
    PairingScene s;
    s.enter(State::live);
    // The paint comes first because click() compares with the rectangle of the last paint.
    s.paint(k.w, k.h, k.scale);
    EXPECT_EQ(s.model.click(k.x, k.y), k.hit) << "scale " << k.scale << " at " << k.x << "," << k.y;
  }
  // Before the first paint there is no button to hit.
  PairingScene fresh;
  // With edges counted as inside, an all-zero rectangle would be hit at 0,0 and one of negative
  // marks at its own corner. The state before a paint must therefore miss at such points too.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{-1, -1}, std::pair{-2, -2}, std::pair{380, 560}})
    EXPECT_FALSE(fresh.model.click(x, y)) << x << "," << y;
}

// --- The About window's paint.

TEST(AboutLayout, logoAndSevenLines_atScale1And15_narrow_andWithoutLogo) {
  // The logo is 320 logical pixels wide, or the window less 80 if that is smaller, and its height
  // is cut to whole pixels: 101 * 320 / 420 = 76, so it runs from 38 to 114. The title starts 34
  // below it, at 148.
  struct Case {
    const char* name;
    FakeImages::Mode images;
    int32_t w;
    double scale;
    // Empty when no logo can be drawn. The lines then close up instead of leaving a hole: at scale
    // 1 each moves up by 78, the title from 148 to 70.
    std::optional<UiRect> logo;
    std::vector<UiRect> lines;  // the seven lines in order
    // Title, body and small, as size and weight. At 1.5 they are 39, 26 (from 25.5) and 23 (from
    // 22.5).
    std::vector<std::pair<int, int>> fonts;
  } cases[] = {
      {"scale 1", FakeImages::Mode::logo, 560, 1.0, UiRect{120, 38, 440, 114},
       {{24, 148, 536, 184}, {24, 190, 536, 216}, {24, 238, 536, 266}, {24, 276, 536, 300}, {24, 304, 536, 332},
        {24, 344, 536, 368}, {24, 370, 536, 394}},
       {{26, 700}, {17, 400}, {15, 400}}},
      {"scale 1.5", FakeImages::Mode::logo, 840, 1.5, UiRect{180, 57, 660, 172},
       {{36, 223, 804, 277}, {36, 286, 804, 325}, {36, 358, 804, 400}, {36, 415, 804, 451}, {36, 457, 804, 499},
        {36, 517, 804, 553}, {36, 556, 804, 592}},
       {{39, 700}, {26, 400}, {23, 400}}},
      // An odd width: the logo's left edge rounds toward zero.
      {"odd width", FakeImages::Mode::logo, 561, 1.0, UiRect{120, 38, 440, 114},
       {{24, 148, 537, 184}, {24, 190, 537, 216}, {24, 238, 537, 266}, {24, 276, 537, 300}, {24, 304, 537, 332},
        {24, 344, 537, 368}, {24, 370, 537, 394}},
       {{26, 700}, {17, 400}, {15, 400}}},
      // W - px(80) below px(320): the logo is 300 wide and 101 * 300 / 420 = 72 high.
      {"narrow", FakeImages::Mode::logo, 380, 1.0, UiRect{40, 38, 340, 110},
       {{24, 144, 356, 180}, {24, 186, 356, 212}, {24, 234, 356, 262}, {24, 272, 356, 296}, {24, 300, 356, 328},
        {24, 340, 356, 364}, {24, 366, 356, 390}},
       {{26, 700}, {17, 400}, {15, 400}}},
      {"narrow 1.5", FakeImages::Mode::logo, 570, 1.5, UiRect{60, 57, 510, 165},
       {{36, 216, 534, 270}, {36, 279, 534, 318}, {36, 351, 534, 393}, {36, 408, 534, 444}, {36, 450, 534, 492},
        {36, 510, 534, 546}, {36, 549, 534, 585}},
       {{39, 700}, {26, 400}, {23, 400}}},
      {"undecodable logo", FakeImages::Mode::undecodable, 560, 1.0, std::nullopt,
       {{24, 70, 536, 106}, {24, 112, 536, 138}, {24, 160, 536, 188}, {24, 198, 536, 222}, {24, 226, 536, 254},
        {24, 266, 536, 290}, {24, 292, 536, 316}},
       {{26, 700}, {17, 400}, {15, 400}}},
      {"missing logo 1.5", FakeImages::Mode::missing, 840, 1.5, std::nullopt,
       {{36, 105, 804, 159}, {36, 168, 804, 207}, {36, 240, 804, 282}, {36, 297, 804, 333}, {36, 339, 804, 381},
        {36, 399, 804, 435}, {36, 438, 804, 474}},
       {{39, 700}, {26, 400}, {23, 400}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeImages images(k.images);
    WindowContent content(images);
    AboutWindowModel model(content);
    // Has to come before the paint: a new WindowContent has no logo until its content is prepared.
    model.opening();
    int32_t h = static_cast<int32_t>(520 * k.scale);
    RecordingCanvas c(k.w, h, k.scale);
    model.paint(c);

    ASSERT_FALSE(c.ops().empty());
    EXPECT_EQ(c.ops()[0].kind, CanvasOp::Kind::fill);
    EXPECT_EQ(c.ops()[0].rect, (UiRect{0, 0, k.w, h}));
    EXPECT_EQ(c.ops()[0].color, clrBackground);
    EXPECT_EQ(c.fonts(), k.fonts);
    if (k.logo) {
      ASSERT_EQ(imageCount(c), 1);
      // The logo comes straight after the background, ahead of the texts.
      EXPECT_EQ(c.ops()[1].kind, CanvasOp::Kind::image);
      EXPECT_EQ(c.ops()[1].rect, *k.logo);
      EXPECT_EQ(c.ops()[1].text, "420x101");  // the whole logo, scaled into the rectangle
    } else {
      EXPECT_EQ(imageCount(c), 0);
    }

    const int title = k.fonts[0].first, body = k.fonts[1].first, small = k.fonts[2].first;
    // In drawing order, top to bottom. The title is bold, and the support address stands out by
    // its accent colour.
    const TextAt want[] = {
        {"Solvaray Host", k.lines[0], title, kWeightBold, clrText, kCentred},
        {"Version 1.1.2  \u00B7  Released October 2026", k.lines[1], small, kWeightRegular, clrMuted, kCentred},
        {"Developed by Kelderan", k.lines[2], body, kWeightRegular, clrText, kCentred},
        {"Contact us at:", k.lines[3], small, kWeightRegular, clrMuted, kCentred},
        {kSupportAddress, k.lines[4], body, kWeightRegular, clrAccent, kCentred},
        {"Wi-Fi: required  \u00B7  Internet: never", k.lines[5], small, kWeightRegular, clrMuted, kCentred},
        {"Solvaray Host talks only to devices on your network.", k.lines[6], small, kWeightRegular, clrMuted,
         kCentred},
    };
    std::vector<std::string> order;
    for (const TextAt& t : want) {
      expectText(c, t);
      order.push_back(t.text);
    }
    // Comparing the whole list also catches a line too many or out of order, which the single
    // checks above would let pass.
    EXPECT_EQ(c.texts(), order);
  }
}

// Each preparation replaces the logo as a whole. A failed decode leaves an empty logo rather than
// the previous one.
TEST(WindowContent, logoRebuiltOnEachPrep_emptyWhenItStopsDecoding) {
  FakeImages images;
  WindowContent content(images);
  EXPECT_TRUE(content.logo()->empty());  // nothing before the first prep
  content.prepAboutContent();
  // Kept across the next preparation on purpose, to show below that replacing the logo does not
  // change a copy already handed out.
  auto logo = content.logo();
  EXPECT_EQ(logo->width, 420);
  EXPECT_EQ(logo->height, 101);
  EXPECT_EQ(logo->bgra.size(), 420u * 101u * 4u);
  images.mode = FakeImages::Mode::undecodable;
  content.prepAboutContent();
  EXPECT_TRUE(content.logo()->empty());
  EXPECT_EQ(logo->width, 420);  // a paint holding the old logo keeps it
}

// --- The logo blend.

TEST(blendOntoBackground, integerBlendOntoBackground_bgraWithOpaqueFourthByte) {
  // The background is blue 26, green 14, red 11. For {240, 120, 30} at alpha 100, blue is (30 *
  // 100 + 26 * 155) / 255 = 7030 / 255 = 27.6, cut to 27; green is 14170 / 255, cut to 55; red is
  // 25705 / 255, cut to 100.
  struct Case {
    uint8_t r, g, b, a;
    // In the order of the output bytes, blue first, while the input above is red first.
    uint8_t wantB, wantG, wantR;
  } cases[] = {
      {200, 100, 50, 0, 0x1A, 0x0E, 0x0B},    // transparent: exactly the background
      {50, 100, 200, 255, 200, 100, 50},      // opaque: exactly the colour
      {240, 120, 30, 100, 27, 55, 100},       // (c*a + bg*(255-a)) / 255, per channel
      {255, 255, 255, 128, 140, 134, 133},
      {0, 0, 0, 1, 25, 13, 10},               // truncated, not rounded (25.9 -> 25)
      {255, 255, 255, 254, 254, 254, 254},
  };
  // One picture of 3 x 2 pixels, so a swapped width and height or row order shows too.
  RgbaImage img;
  img.width = 3;
  img.height = 2;
  // Case i becomes pixel i, so the six cases have to fill the 3 x 2 picture exactly.
  for (const Case& k : cases) img.rgba.insert(img.rgba.end(), {k.r, k.g, k.b, k.a});
  Bitmap out = blendOntoBackground(img);
  EXPECT_EQ(out.width, 3);
  EXPECT_EQ(out.height, 2);
  // Four bytes for each of six pixels, with no padding at the row ends. Fatal, because the loop
  // below points into this buffer.
  ASSERT_EQ(out.bgra.size(), 24u);
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& k = cases[i];
    const uint8_t* p = &out.bgra[i * 4];
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{k.wantB, k.wantG, k.wantR, 255}))
        << "pixel " << i << " rgba " << int(k.r) << "," << int(k.g) << "," << int(k.b) << "," << int(k.a);
  }
  // A picture without pixels gives an empty bitmap, which is how the window content reports that
  // there is no logo.
  EXPECT_TRUE(blendOntoBackground(RgbaImage{}).empty());
}

// --- Window placement.

TEST(WindowPlacement, scaledClientSizes) {
  // Rounds to the nearest pixel with halves going up, unlike the centring below, which cuts halves
  // off.
  struct Case {
    int32_t logical;
    double scale;
    int32_t want;
  } cases[] = {
      {720, 1.5, 1080}, {660, 1.5, 990}, {760, 1.5, 1140}, {620, 1.5, 930}, {560, 1.0, 560},
      {19, 1.5, 29},  // 28.5 rounds up
      {38, 1.5, 57},    {560, 1.25, 700}, {470, 2.0, 940},
  };
  for (const Case& k : cases) EXPECT_EQ(scaledSize(k.logical, k.scale), k.want) << k.logical << " x " << k.scale;
}

// The margin is 40 logical pixels over both sides together. The outer size is first cut to the
// work area less that margin, then centred in the work area, and last kept from going below 0 in
// either direction.
TEST(WindowPlacement, centreInWorkArea_shrinksToTheWorkAreaLessTheMargin) {
  struct Case {
    const char* name;
    // The whole window with its frame, already in physical pixels; the scale is applied only to
    // the margin.
    int32_t outerW, outerH;
    UiRect work;
    double scale;
    Placement want;
  } cases[] = {
      // 1080 x 990 of client plus a frame of 24 x 57 at 144 DPI: the height is cut to the
      // work area less 60.
      {"720 x 660 at 1.5", 1080 + 24, 990 + 57, {0, 0, 1920, 1040}, 1.5, {408, 30, 1104, 980}},
      {"fits: centred, halves toward zero", 776, 659, {0, 0, 1920, 1040}, 1.0, {572, 190, 776, 659}},
      {"larger than the work area", 2000, 1500, {100, 50, 1380, 1010}, 1.0, {120, 70, 1240, 920}},
      {"larger than the work area at 1.5", 4000, 3000, {0, 0, 2560, 1400}, 1.5, {30, 30, 2500, 1340}},
      // 40 x 1.5625 = 62.5: the margin is truncated to 62.
      {"margin truncated", 2000, 2000, {0, 0, 1000, 800}, 1.5625, {31, 31, 938, 738}},
      {"never left of or above 0", 800, 600, {-1600, -200, 0, 700}, 1.0, {0, 0, 800, 600}},
  };
  for (const Case& k : cases)
    EXPECT_EQ(centreInWorkArea(k.outerW, k.outerH, k.work, k.scale), k.want) << k.name;
}

// Unlike centring, this moves a window no further than needed and keeps no margin. One 800 wide at
// x = 1500 comes back to 1920 - 800 = 1120. One larger than the work area takes its size and its
// top left corner.
TEST(WindowPlacement, fitInto_pullsBackAndShrinks_leavesAFittingWindowAlone) {
  struct Case {
    const char* name;
    // Both are given by their edges, while the result is a position and a size: {100, 100, 900,
    // 700} is 800 x 600 at 100,100.
    UiRect window, work;
    Placement want;
  } cases[] = {
      {"fits", {100, 100, 900, 700}, {0, 0, 1920, 1040}, {100, 100, 800, 600}},
      {"touches the right and bottom edges", {1120, 440, 1920, 1040}, {0, 0, 1920, 1040}, {1120, 440, 800, 600}},
      {"out to the right and bottom", {1500, 800, 2300, 1400}, {0, 0, 1920, 1040}, {1120, 440, 800, 600}},
      {"out to the left and top", {-50, -30, 750, 570}, {0, 0, 1920, 1040}, {0, 0, 800, 600}},
      {"under a taskbar at the top", {10, 0, 810, 600}, {0, 40, 1920, 1080}, {10, 40, 800, 600}},
      {"larger than the work area", {500, 300, 3000, 2000}, {0, 0, 1920, 1040}, {0, 0, 1920, 1040}},
      {"larger, work area offset", {-100, -100, 2500, 1500}, {0, 40, 1920, 1080}, {0, 40, 1920, 1040}},
  };
  for (const Case& k : cases) EXPECT_EQ(fitInto(k.window, k.work), k.want) << k.name;
}

// --- The real logo.

TEST(Logo, builtInLogoDecodesTo420x101) {
  // Uses the platform's own images in place of FakeImages, so the 420 x 101 that the layout tests
  // assume is checked against the built-in picture.
  TempDir dir;
  HeadlessPlatform platform{HeadlessOptions{dir.str(), std::string("pc")}};
  std::vector<uint8_t> png = platform.images().logoPng();
#ifdef _WIN32
  // The Windows test program carries no logo resource.
  if (png.empty()) GTEST_SKIP() << "no logo resource in this program";
#endif
  ASSERT_FALSE(png.empty());
  Result<RgbaImage> img = platform.images().decodePng(png);
  // Prints the decoder's message on failure and stops, as the picture is read right after.
  ASSERT_TRUE(img) << img.error().text;
  EXPECT_EQ(img->width, 420);
  EXPECT_EQ(img->height, 101);
  EXPECT_EQ(img->rgba.size(), 420u * 101u * 4u);
  // Through the window content it becomes the opaque pre-blended bitmap windows copy.
  WindowContent content(platform.images());
  content.prepAboutContent();
  auto logo = content.logo();
  EXPECT_EQ(logo->width, 420);
  EXPECT_EQ(logo->height, 101);
  EXPECT_EQ(logo->bgra.size(), 420u * 101u * 4u);
}

}  // namespace
