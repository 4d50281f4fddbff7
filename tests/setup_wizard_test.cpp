// The setup wizard: its layout as numbers on the recording canvas at scale 1 and 1.5,
// where clicks go, the step moving on by itself, and the one wizard's life on the
// virtual desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/headless/headless_windows.h"
#include "platform/headless/recording_canvas.h"
#include "tests/support/canvas_checks.h"
#include "tests/support/log_capture.h"
#include "ui/setup_wizard.h"
#include "ui/theme.h"


namespace {

constexpr Color kWhite = rgb(255, 255, 255), kBlue = rgb(61, 91, 255), kGreen = rgb(52, 199, 89);
constexpr Color kPrimary = rgb(48, 73, 224), kSecondary = rgb(22, 26, 42), kLine = rgb(35, 42, 66);
constexpr Color kStrip = rgb(15, 19, 34), kBackdrop = rgb(8, 11, 20), kTitleBar = rgb(29, 34, 54);
constexpr uint32_t kWrapped = kTextParagraph | kTextNoPrefix;
constexpr uint32_t kOneLine = kTextVCenter | kTextSingleLine | kTextNoPrefix;
constexpr uint32_t kCentred = kTextCentered | kTextNoPrefix;

const char* const kStep1Line = "Step 1 of 2  \u00B7  Let your phone reach this PC";
const char* const kStep2Line = "Step 2 of 2  \u00B7  Connect your phone";
const char* const kWaiting = "Waiting for a phone \u2014 this turns green on its own.";
const char* const kAlertCaption = "EXAMPLE  \u00B7  this is what Windows will show you \u2014 do not click here";
const char* const kParagraphs[2][2] = {
    {"The first time Solvaray Host opens its port, Windows asks whether to allow it. Click \"Allow access\".",
     "Clicking Cancel on that box does not mean \"later\" \u2014 it blocks this program for good, and nothing "
     "afterwards says so. Solvaray Host only listens for phones on your Wi-Fi; it never connects to the internet. "
     "If that already happened, repair it below."},
    {"Open Solvaray on your phone and tap this PC in the list. The first time, it asks for a pairing code \u2014 "
     "this PC shows it.",
     "Both devices must be on the same Wi-Fi. Internet is not required \u2014 nothing you type or show ever leaves "
     "your network. If the list stays empty, go back a step and repair firewall access."},
};

struct FillAt {
  UiRect rect;
  Color color;
};

// Index of the first fill with that rectangle and colour; -1 when none.
int indexOfFill(const RecordingCanvas& c, const FillAt& f) {
  for (size_t i = 0; i < c.ops().size(); i++) {
    const CanvasOp& op = c.ops()[i];
    if (op.kind == CanvasOp::Kind::fill && op.rect == f.rect && op.color == f.color) return static_cast<int>(i);
  }
  return -1;
}
void expectFill(const RecordingCanvas& c, const FillAt& f) {
  EXPECT_GE(indexOfFill(c, f), 0) << "no fill " << testing::PrintToString(f.rect) << " colour " << std::hex << f.color;
}
int indexOfText(const RecordingCanvas& c, const std::string& s) {
  for (size_t i = 0; i < c.ops().size(); i++)
    if (c.ops()[i].kind == CanvasOp::Kind::text && c.ops()[i].text == s) return static_cast<int>(i);
  return -1;
}
int fillsOf(const RecordingCanvas& c, Color color) {
  int n = 0;
  for (const CanvasOp& op : c.ops()) n += op.kind == CanvasOp::Kind::fill && op.color == color;
  return n;
}

// No logo is needed: the wizard draws none.
class NoImages final : public Images {
 public:
  std::vector<uint8_t> logoPng() override { return {}; }
  Result<RgbaImage> decodePng(std::span<const uint8_t>) override { return Error("no picture"); }
};

// A wizard model with every hook counted.
struct Scene {
  NoImages images;
  WindowContent content{images};
  LogCapture log;
  std::shared_ptr<std::atomic<int>> step = std::make_shared<std::atomic<int>>(0);
  std::pair<bool, std::string> reached{false, ""};
  Status repairResult;
  int repairs = 0, pairings = 0, repaints = 0;
  SetupWizardModel model{content, log, step,
                         SetupWizardHooks{[this] { return reached; }, [this] { pairings++; },
                                          [this] {
                                            repairs++;
                                            return repairResult;
                                          },
                                          [this] { repaints++; }}};

  RecordingCanvas paint(int32_t w, int32_t h, double scale) {
    RecordingCanvas c(w, h, scale);
    model.paint(c);
    return c;
  }
};

TEST(SetupWizardLayout, window_classTitleSizesAndTimer) {
  Scene s;
  WindowSpec w = s.model.spec();
  EXPECT_EQ(w.className, "SolvaraySetupWnd");
  EXPECT_EQ(w.title, "Set up Solvaray Host");
  EXPECT_EQ(std::make_pair(w.clientWidth, w.clientHeight), std::make_pair(720, 660));
  EXPECT_EQ(std::make_pair(w.minWidth, w.minHeight), std::make_pair(640, 620));
  EXPECT_EQ(w.timerMs, 700u);
  EXPECT_FALSE(w.fitAfterSizing);
  EXPECT_FALSE(w.raiseOnOpen);
}

TEST(SetupWizardLayout, chrome_bothStepsAtScale1And15) {
  struct Case {
    int32_t w, h;
    double scale;
    std::vector<std::pair<int, int>> fonts;  // heading, button, body, small
    UiRect heading, stepLine, divider, left, right, strip, dot, status, first, second;
  } cases[] = {
      {720, 660, 1.0, {{27, 700}, {17, 700}, {16, 400}, {14, 400}}, {36, 30, 684, 68}, {36, 72, 684, 96},
       {36, 110, 684, 111}, {36, 578, 296, 624}, {534, 578, 684, 624}, {36, 556, 684, 616}, {56, 580, 68, 592},
       {84, 556, 684, 616}, {36, 415, 684, 459}, {36, 473, 684, 530}},
      {1080, 990, 1.5, {{41, 700}, {26, 700}, {24, 400}, {21, 400}}, {54, 45, 1026, 102}, {54, 108, 1026, 144},
       {54, 165, 1026, 167}, {54, 867, 444, 936}, {801, 867, 1026, 936}, {54, 834, 1026, 924}, {84, 870, 102, 888},
       {126, 834, 1026, 924}, {54, 626, 1026, 690}, {54, 711, 1026, 795}},
  };
  // Both steps share every position; the texts differ.
  for (const Case& k : cases) {
    for (int step : {0, 1}) {
      SCOPED_TRACE("scale " + std::to_string(k.scale) + " step " + std::to_string(step));
      Scene s;
      s.step->store(step);
      RecordingCanvas c = s.paint(k.w, k.h, k.scale);
      const int heading = k.fonts[0].first, button = k.fonts[1].first, body = k.fonts[2].first,
                small = k.fonts[3].first;
      ASSERT_FALSE(c.ops().empty());
      EXPECT_EQ(c.ops()[0].rect, (UiRect{0, 0, k.w, k.h}));
      EXPECT_EQ(c.ops()[0].color, clrBackground);
      EXPECT_EQ(c.fonts(), k.fonts);

      expectText(c, {"Set up Solvaray Host", k.heading, heading, kWeightBold, clrText, kWrapped});
      expectText(c, {step == 0 ? kStep1Line : kStep2Line, k.stepLine, small, kWeightRegular, clrMuted, kWrapped});
      EXPECT_EQ(c.findText(step == 0 ? kStep2Line : kStep1Line), nullptr);
      expectFill(c, {k.divider, kLine});

      const char* leftLabel = step == 0 ? "Repair firewall access" : "Show a pairing code";
      const char* rightLabel = step == 0 ? "Next" : "Done";
      expectFill(c, {k.left, kPrimary});
      expectText(c, {leftLabel, k.left, button, kWeightBold, kWhite, kCentred});
      expectFill(c, {k.right, kSecondary});
      expectText(c, {rightLabel, k.right, button, kWeightBold, clrText, kCentred});
      EXPECT_EQ(s.model.leftButton(), k.left);
      EXPECT_EQ(s.model.rightButton(), k.right);

      expectFill(c, {k.strip, kStrip});
      expectFill(c, {k.dot, kBlue});
      EXPECT_LT(indexOfFill(c, {k.strip, kStrip}), indexOfFill(c, {k.dot, kBlue}));
      expectText(c, {kWaiting, k.status, body, kWeightRegular, clrText, kOneLine});

      expectText(c, {kParagraphs[step][0], k.first, body, kWeightRegular, clrText, kWrapped});
      expectText(c, {kParagraphs[step][1], k.second, small, kWeightRegular, clrMuted, kWrapped});
      // The picture goes under nothing: it is painted before the paragraphs.
      int backdrop = -1;
      for (size_t i = 0; i < c.ops().size() && backdrop < 0; i++)
        if (c.ops()[i].kind == CanvasOp::Kind::fill && c.ops()[i].color == kBackdrop)
          backdrop = static_cast<int>(i);
      ASSERT_GE(backdrop, 0);
      EXPECT_LT(backdrop, indexOfText(c, kParagraphs[step][0]));
    }
  }
}

TEST(SetupWizardLayout, statusStrip_dotAndTextFollowThePhone) {
  struct Case {
    bool reached;
    std::string name;
    Color dot;
    std::string text;
  } cases[] = {
      {false, "", kBlue, kWaiting},
      {false, "Pixel 9", kBlue, kWaiting},
      {true, "", kGreen, "A phone reached this PC \u2014 the network is fine."},
      {true, "Pixel 9", kGreen, "Pixel 9 reached this PC \u2014 the network is fine."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    Scene s;
    s.reached = {k.reached, k.name};
    RecordingCanvas c = s.paint(720, 660, 1.0);
    expectFill(c, {{56, 580, 68, 592}, k.dot});
    EXPECT_EQ(indexOfFill(c, {{56, 580, 68, 592}, k.dot == kBlue ? kGreen : kBlue}), -1);
    expectText(c, {k.text, {84, 556, 684, 616}, 16, kWeightRegular, clrText, kOneLine});
    int statusTexts = 0;
    for (const std::string& t : c.texts()) statusTexts += t.find("this turns green") != std::string::npos ||
                                                          t.find("reached this PC") != std::string::npos;
    EXPECT_EQ(statusTexts, 1);
  }
}

// The paragraphs hang above the strip; on a short window they stop at the body's top
// (138 at scale 1, 207 at 1.5) and the picture goes.
TEST(SetupWizardLayout, paragraphs_aboveTheStrip_neverAboveTheBody) {
  struct Case {
    int32_t w, h;
    double scale;
    int32_t firstTop, secondTop;
  } cases[] = {
      {720, 660, 1.0, 415, 473}, {720, 400, 1.0, 155, 213}, {720, 384, 1.0, 139, 197},
      {720, 383, 1.0, 138, 196}, {720, 300, 1.0, 138, 196}, {1080, 990, 1.5, 626, 711},
      {1080, 450, 1.5, 207, 292},
  };
  for (int step : {0, 1}) {
    for (const Case& k : cases) {
      SCOPED_TRACE("step " + std::to_string(step) + ", " + std::to_string(k.w) + "x" + std::to_string(k.h));
      Scene s;
      s.step->store(step);
      RecordingCanvas c = s.paint(k.w, k.h, k.scale);
      const CanvasOp* first = c.findText(kParagraphs[step][0]);
      const CanvasOp* second = c.findText(kParagraphs[step][1]);
      ASSERT_NE(first, nullptr);
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(first->rect.top, k.firstTop);
      EXPECT_EQ(second->rect.top, k.secondTop);
    }
  }
}

// The space runs from the body's top to 26 above the first paragraph; a picture needs
// more than 190 logical pixels of it (285 device pixels at 1.5).
TEST(SetupWizardLayout, picture_onlyWhenTallerThan190) {
  struct Case {
    int32_t w, h;
    double scale;
    bool picture;
  } cases[] = {
      {720, 660, 1.0, true},   {720, 600, 1.0, true},    {720, 599, 1.0, false},
      {1080, 896, 1.5, true},  {1080, 895, 1.5, false},  {720, 300, 1.0, false},
  };
  for (int step : {0, 1}) {
    for (const Case& k : cases) {
      SCOPED_TRACE("step " + std::to_string(step) + ", " + std::to_string(k.w) + "x" + std::to_string(k.h));
      Scene s;
      s.step->store(step);
      RecordingCanvas c = s.paint(k.w, k.h, k.scale);
      EXPECT_EQ(fillsOf(c, kBackdrop), k.picture ? 1 : 0);
      const char* mark = step == 0 ? kAlertCaption : "Not connected yet";
      EXPECT_EQ(c.findText(mark) != nullptr, k.picture);
      // Never both pictures.
      EXPECT_EQ(c.findText(step == 0 ? "Not connected yet" : kAlertCaption), nullptr);
    }
  }
}

TEST(SetupWizardLayout, securityAlertMock_keyRectangles) {
  struct Case {
    int32_t w, h;
    double scale;
    std::vector<FillAt> fills;  // backdrop, dialog, bar, tag, two ticks, cancel, highlight, allow
    std::vector<TextAt> texts;
  } cases[] = {
      {720, 660, 1.0,
       {{{36, 172, 684, 389}, kBackdrop}, {{70, 186, 650, 375}, kSecondary}, {{70, 186, 650, 220}, kTitleBar},
        {{562, 193, 636, 213}, kBlue}, {{92, 275, 108, 291}, kGreen}, {{92, 305, 108, 321}, kGreen},
        {{508, 317, 628, 355}, kLine}, {{328, 313, 496, 359}, kBlue}, {{332, 317, 492, 355}, kPrimary}},
       {{kAlertCaption, {36, 138, 684, 164}, 14, kWeightRegular, rgb(106, 114, 140), kOneLine},
        {"Windows Security Alert", {84, 186, 562, 220}, 14, kWeightRegular, clrMuted, kOneLine},
        {"EXAMPLE", {562, 193, 636, 213}, 14, kWeightRegular, kWhite, kCentred},
        {"Allow Solvaray Host to communicate on these networks?", {92, 238, 628, 264}, 16, kWeightRegular, clrText,
         kOneLine},
        {"Private networks (home or work)", {118, 272, 628, 296}, 14, kWeightRegular, clrMuted, kOneLine},
        {"Public networks", {118, 302, 628, 326}, 14, kWeightRegular, clrMuted, kOneLine},
        {"Cancel", {508, 317, 628, 355}, 16, kWeightRegular, clrMuted, kCentred},
        {"Allow access", {332, 317, 492, 355}, 17, kWeightBold, kWhite, kCentred}}},
      {1080, 990, 1.5,
       {{{54, 258, 1026, 587}, kBackdrop}, {{105, 279, 975, 566}, kSecondary}, {{105, 279, 975, 330}, kTitleBar},
        {{843, 289, 954, 319}, kBlue}, {{138, 413, 162, 437}, kGreen}, {{138, 458, 162, 482}, kGreen},
        {{762, 479, 942, 536}, kLine}, {{492, 473, 744, 542}, kBlue}, {{498, 479, 738, 536}, kPrimary}},
       {{kAlertCaption, {54, 207, 1026, 246}, 21, kWeightRegular, rgb(106, 114, 140), kOneLine},
        {"Windows Security Alert", {126, 279, 843, 330}, 21, kWeightRegular, clrMuted, kOneLine},
        {"EXAMPLE", {843, 289, 954, 319}, 21, kWeightRegular, kWhite, kCentred},
        {"Allow Solvaray Host to communicate on these networks?", {138, 357, 942, 396}, 24, kWeightRegular, clrText,
         kOneLine},
        {"Public networks", {177, 453, 942, 489}, 21, kWeightRegular, clrMuted, kOneLine},
        {"Cancel", {762, 479, 942, 536}, 24, kWeightRegular, clrMuted, kCentred},
        {"Allow access", {498, 479, 738, 536}, 26, kWeightBold, kWhite, kCentred}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("scale " + std::to_string(k.scale));
    Scene s;
    RecordingCanvas c = s.paint(k.w, k.h, k.scale);
    for (const FillAt& f : k.fills) expectFill(c, f);
    for (const TextAt& t : k.texts) expectText(c, t);
    // The highlight frame lies under the Allow button, the tag's fill under its text.
    EXPECT_LT(indexOfFill(c, k.fills[7]), indexOfFill(c, k.fills[8]));
    EXPECT_LT(indexOfFill(c, k.fills[3]), indexOfText(c, "EXAMPLE"));
  }
}

TEST(SetupWizardLayout, phoneLinkMock_keyRectangles_linkGreenOnceReached) {
  struct Case {
    int32_t w, h;
    double scale;
    bool reached;
    std::vector<FillAt> fills;  // backdrop, panel, phone, its screen, monitor, its screen, stand, link
    TextAt caption;
  } cases[] = {
      {720, 660, 1.0, false,
       {{{36, 138, 684, 389}, kBackdrop}, {{70, 152, 650, 375}, kSecondary}, {{140, 201, 216, 325}, clrBackground},
        {{147, 213, 209, 313}, kBlue}, {{434, 209, 580, 299}, clrBackground}, {{444, 219, 570, 289}, kTitleBar},
        {{475, 299, 539, 311}, clrBackground}, {{234, 260, 416, 266}, kLine}},
       {"Not connected yet", {70, 333, 650, 363}, 16, kWeightRegular, clrMuted, kCentred}},
      {720, 660, 1.0, true,
       {{{234, 260, 416, 266}, kGreen}},
       {"Connected", {70, 333, 650, 363}, 16, kWeightRegular, clrMuted, kCentred}},
      {1080, 990, 1.5, false,
       {{{54, 207, 1026, 587}, kBackdrop}, {{105, 228, 975, 566}, kSecondary}, {{210, 304, 324, 490}, clrBackground},
        {{221, 322, 313, 472}, kBlue}, {{651, 316, 870, 451}, clrBackground}, {{666, 331, 855, 436}, kTitleBar},
        {{712, 451, 808, 469}, clrBackground}, {{351, 392, 624, 402}, kLine}},
       {"Not connected yet", {105, 503, 975, 548}, 24, kWeightRegular, clrMuted, kCentred}},
      {1080, 990, 1.5, true,
       {{{351, 392, 624, 402}, kGreen}},
       {"Connected", {105, 503, 975, 548}, 24, kWeightRegular, clrMuted, kCentred}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("scale " + std::to_string(k.scale) + (k.reached ? ", reached" : ""));
    Scene s;
    s.step->store(1);
    s.reached = {k.reached, ""};
    RecordingCanvas c = s.paint(k.w, k.h, k.scale);
    for (const FillAt& f : k.fills) expectFill(c, f);
    expectText(c, k.caption);
    EXPECT_EQ(c.findText(k.reached ? "Not connected yet" : "Connected"), nullptr);
    // The link is one bar in one colour.
    UiRect link = k.fills.back().rect;
    EXPECT_EQ(indexOfFill(c, {link, k.reached ? kLine : kGreen}), -1);
  }
}

// --- Clicks and the timer, on the model painted at 720 x 660.

TEST(SetupWizardInput, clicks_routedByStepAndButton_edgesInside) {
  // Left button {36,578,296,624}, right button {534,578,684,624}.
  struct Case {
    const char* name;
    int step;
    int32_t x, y;
    int repairs, pairings, stepAfter, repaints;
    bool closes;
  } cases[] = {
      {"repair, top left corner", 0, 36, 578, 1, 0, 0, 0, false},
      {"repair, bottom right corner", 0, 296, 624, 1, 0, 0, 0, false},
      {"left of repair", 0, 35, 600, 0, 0, 0, 0, false},
      {"right of repair", 0, 297, 600, 0, 0, 0, 0, false},
      {"above repair", 0, 100, 577, 0, 0, 0, 0, false},
      {"below repair", 0, 100, 625, 0, 0, 0, 0, false},
      {"next, top left corner", 0, 534, 578, 0, 0, 1, 1, false},
      {"next, bottom right corner", 0, 684, 624, 0, 0, 1, 1, false},
      {"left of next", 0, 533, 600, 0, 0, 0, 0, false},
      {"right of next", 0, 685, 600, 0, 0, 0, 0, false},
      {"the strip", 0, 300, 580, 0, 0, 0, 0, false},
      {"pairing code", 1, 36, 578, 0, 1, 1, 0, false},
      {"pairing code, far corner", 1, 296, 624, 0, 1, 1, 0, false},
      {"below pairing code", 1, 36, 625, 0, 0, 1, 0, false},
      {"done, top left corner", 1, 534, 578, 0, 0, 1, 0, true},
      {"done, bottom right corner", 1, 684, 624, 0, 0, 1, 0, true},
      {"above done", 1, 600, 577, 0, 0, 1, 0, false},
      {"right of done", 1, 685, 624, 0, 0, 1, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Scene s;
    s.step->store(k.step);
    (void)s.paint(720, 660, 1.0);
    EXPECT_EQ(s.model.click(k.x, k.y), k.closes);
    EXPECT_EQ(s.repairs, k.repairs);
    EXPECT_EQ(s.pairings, k.pairings);
    EXPECT_EQ(s.step->load(), k.stepAfter);
    EXPECT_EQ(s.repaints, k.repaints);
    EXPECT_TRUE(s.log.lines().empty());
  }
}

TEST(SetupWizardInput, repairError_loggedWithItsText_successSilent) {
  struct Case {
    Status result;
    std::vector<std::string> lines;
  } cases[] = {
      {Error("elevation was refused"), {"firewall repair could not start: elevation was refused"}},
      {Status::ok(), {}},
  };
  for (const Case& k : cases) {
    Scene s;
    s.repairResult = k.result;
    (void)s.paint(720, 660, 1.0);
    EXPECT_FALSE(s.model.click(100, 600));
    EXPECT_EQ(s.repairs, 1);
    EXPECT_EQ(s.log.lines(), k.lines);
    EXPECT_EQ(s.step->load(), 0);
  }
}

TEST(SetupWizardInput, timer_movesToStepTwoOnlyOnceAPhoneReached_neverBack) {
  struct Case {
    int step;
    bool reached;
    int after;
  } cases[] = {{0, false, 0}, {0, true, 1}, {1, false, 1}, {1, true, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.step) + (k.reached ? " reached" : ""));
    Scene s;
    s.step->store(k.step);
    s.reached = {k.reached, ""};
    s.model.timer();
    EXPECT_EQ(s.step->load(), k.after);
  }
}

// --- The service on the virtual desktop.

struct Rig {
  HeadlessWindowHost host{false, false};
  NoImages images;
  WindowContent content{images};
  LogCapture log;
  std::mutex mu;
  std::pair<bool, std::string> reached{false, ""};
  std::function<void()> onChange;
  int registrations = 0, clears = 0, pairings = 0;
  std::optional<SetupWizard> wizard;

  Rig() { make(); }
  void make() {
    wizard.emplace(
        host, content, log,
        [this] {
          std::lock_guard<std::mutex> lk(mu);
          return reached;
        },
        [this](std::function<void()> cb) {
          std::lock_guard<std::mutex> lk(mu);
          (cb ? registrations : clears)++;
          onChange = std::move(cb);
        },
        [this] {
          std::lock_guard<std::mutex> lk(mu);
          pairings++;
        },
        [] { return Status::ok(); });
  }
  void reach(std::string name) {
    std::lock_guard<std::mutex> lk(mu);
    reached = {true, std::move(name)};
  }
  // The notes changed: their callback, taken out and called with no lock held.
  void notesChanged() {
    std::function<void()> cb;
    {
      std::lock_guard<std::mutex> lk(mu);
      cb = onChange;
    }
    if (cb) cb();
  }
  std::shared_ptr<HeadlessWindow> window() {
    auto all = host.openWindows("Set up Solvaray Host");
    return all.size() == 1 ? all[0] : nullptr;
  }
  // Waits until the window has handled everything posted before, without painting.
  static void settle(HeadlessWindow& w) { w.click(0, 0); }
  static void clickOn(HeadlessWindow& w, const std::string& label) {
    RecordingCanvas c = w.lastPaint();
    const CanvasOp* op = c.findText(label);
    ASSERT_NE(op, nullptr) << label;
    w.click(op->rect.left, op->rect.top);
  }
};

TEST(SetupWizard, showTwice_oneWindow_focusedOnce) {
  Rig r;
  EXPECT_FALSE(r.wizard->isOpen());
  r.wizard->show();
  r.wizard->show();
  auto w = r.window();
  ASSERT_NE(w, nullptr);
  Rig::settle(*w);
  EXPECT_EQ(r.host.opened(), 1);
  EXPECT_EQ(w->focuses(), 1);
  EXPECT_EQ(w->raises(), 0);
  EXPECT_EQ(w->clientSize(), std::make_pair(720, 660));
  EXPECT_TRUE(r.wizard->isOpen());
}

TEST(SetupWizard, stepSurvivesClosing_reopenedWizardStartsOnStepTwo) {
  Rig r;
  r.wizard->show();
  auto first = r.window();
  ASSERT_NE(first, nullptr);
  first->tick();
  EXPECT_EQ(r.wizard->step(), 0);
  const int paints = first->paints();
  ASSERT_NO_FATAL_FAILURE(Rig::clickOn(*first, "Next"));
  Rig::settle(*first);
  EXPECT_EQ(r.wizard->step(), 1);
  EXPECT_EQ(first->paints(), paints + 1);  // "Next" repaints by itself
  EXPECT_NE(first->lastPaint().findText(kStep2Line), nullptr);

  first->close();  // the close box
  EXPECT_FALSE(r.wizard->isOpen());
  EXPECT_EQ(r.wizard->step(), 1);

  r.wizard->show();
  auto second = r.window();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(r.host.opened(), 2);
  second->tick();
  EXPECT_NE(second->lastPaint().findText(kStep2Line), nullptr);
  ASSERT_NO_FATAL_FAILURE(Rig::clickOn(*second, "Show a pairing code"));
  EXPECT_EQ(r.pairings, 1);
  ASSERT_NO_FATAL_FAILURE(Rig::clickOn(*second, "Done"));
  EXPECT_FALSE(second->isOpen());
  EXPECT_FALSE(r.wizard->isOpen());
  EXPECT_EQ(r.wizard->step(), 1);
}

TEST(SetupWizard, timerTick_movesOnOnlyAfterAPhoneReached) {
  Rig r;
  r.wizard->show();
  auto w = r.window();
  ASSERT_NE(w, nullptr);
  w->tick();
  EXPECT_EQ(r.wizard->step(), 0);
  EXPECT_NE(w->lastPaint().findText(kStep1Line), nullptr);
  r.reach("");
  w->tick();
  EXPECT_EQ(r.wizard->step(), 1);
  EXPECT_NE(w->lastPaint().findText(kStep2Line), nullptr);
  EXPECT_NE(w->lastPaint().findText("Connected"), nullptr);
}

TEST(SetupWizard, notesCallback_repaintsWhileOpen_clearedOnCloseAndDestruction) {
  Rig r;
  r.wizard->show();
  auto w = r.window();
  ASSERT_NE(w, nullptr);
  Rig::settle(*w);
  EXPECT_EQ(r.registrations, 1);
  ASSERT_TRUE(r.onChange);

  const int paints = w->paints();
  r.reach("Pixel 9");
  r.notesChanged();
  Rig::settle(*w);
  EXPECT_EQ(w->paints(), paints + 1);
  RecordingCanvas c = w->lastPaint();
  EXPECT_NE(c.findText("Pixel 9 reached this PC \u2014 the network is fine."), nullptr);
  EXPECT_GE(indexOfFill(c, {{56, 580, 68, 592}, kGreen}), 0);

  r.wizard->close();
  EXPECT_FALSE(w->isOpen());
  EXPECT_EQ(r.clears, 1);
  EXPECT_FALSE(r.onChange);

  // Reopened, then the wizard goes away with the host: a callback the notes still hold
  // does nothing.
  r.wizard->show();
  std::function<void()> kept = r.onChange;
  ASSERT_TRUE(kept);
  r.wizard.reset();
  EXPECT_EQ(r.clears, 2);
  EXPECT_FALSE(r.onChange);
  kept();
  EXPECT_EQ(r.host.openWindows().size(), 0u);
}

}  // namespace
