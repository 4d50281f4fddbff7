// The setup wizard: its layout as numbers on the recording canvas — the few positions
// that matter, and the relations a person would see break (parts lying over each other,
// off the window, off the margin, a button that does not click where it is painted) at
// every scale and size — where clicks go, the step moving on by itself, and the one
// wizard's life on the virtual desktop.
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

// The flag sets the expected texts carry: wrapped for the heading and the paragraphs, a single
// vertically centred line for the status and the dialog's rows, and centred for buttons, the tag
// and the caption under the phone picture.
constexpr uint32_t kWrapped = kTextParagraph | kTextNoPrefix;
constexpr uint32_t kOneLine = kTextVCenter | kTextSingleLine | kTextNoPrefix;
constexpr uint32_t kCentred = kTextCentered | kTextNoPrefix;

// These tables are indexed by the model's step, which counts from 0, while the captions count from
// 1: index 0 is "Step 1 of 2". In kParagraphs the second index picks the upper paragraph (0) or
// the smaller, muted one below it (1).
const char* const kStepLines[2] = {"Step 1 of 2  \u00B7  Let your phone reach this PC",
                                   "Step 2 of 2  \u00B7  Connect your phone"};
const char* const kLeftLabels[2] = {"Repair firewall access", "Show a pairing code"};
const char* const kRightLabels[2] = {"Next", "Done"};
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

// Matches the whole string and gives the first operation that drew it, or -1. Operations are kept
// in painting order, so comparing two indexes tells which part was painted over which.
int indexOfText(const RecordingCanvas& c, const std::string& s) {
  for (size_t i = 0; i < c.ops().size(); i++)
    if (c.ops()[i].kind == CanvasOp::Kind::text && c.ops()[i].text == s) return static_cast<int>(i);
  return -1;
}
// The fills of a colour from operation `from` on, in painting order.
std::vector<UiRect> fillsOf(const RecordingCanvas& c, Color color, int from = 0) {
  // The clamp lets callers pass the -1 of a failed search: the scan then starts at the first
  // operation, where a plain cast would turn -1 into a huge index and find nothing.
  std::vector<UiRect> out;
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < c.ops().size(); i++)
    if (c.ops()[i].kind == CanvasOp::Kind::fill && c.ops()[i].color == color) out.push_back(c.ops()[i].rect);
  return out;
}
// Gives the first fill of the colour, which is enough for the strip and the backdrop, since each
// has a colour of its own. The result also serves as the starting point for fillsOf.
int indexOfFill(const RecordingCanvas& c, Color color) {
  for (size_t i = 0; i < c.ops().size(); i++)
    if (c.ops()[i].kind == CanvasOp::Kind::fill && c.ops()[i].color == color) return static_cast<int>(i);
  return -1;
}

// A wizard model with every hook counted.
struct Scene {
  // The model is built from log and step and its hooks read the members between, so those are
  // declared above it. The hooks capture this, so a Scene has to stay where it was made.
  LogCapture log;
  std::shared_ptr<std::atomic<int>> step = std::make_shared<std::atomic<int>>(0);
  std::pair<bool, std::string> reached{false, ""};
  Status repairResult;
  int repairs = 0, pairings = 0, repaints = 0;
  // The hooks read the scene when they are called, not when the model is made. A test can
  // therefore set reached or repairResult after construction and the next paint, click or timer
  // call sees it.
  SetupWizardModel model{log, step,
                         SetupWizardHooks{[this] { return reached; }, [this] { pairings++; },
                                          [this] {
                                            // Counted before the result is returned, so a repair
                                            // that fails counts as one attempt as well.
                                            repairs++;
                                            return repairResult;
                                          },
                                          [this] { repaints++; }}};

  // Gives each paint a canvas of its own, so the operations of an earlier paint never mix with
  // those of a later one.
  RecordingCanvas paint(int32_t w, int32_t h, double scale) {
    RecordingCanvas c(w, h, scale);
    model.paint(c);
    return c;
  }
};

// What a person sees of the wizard, found in a paint by its texts and colours.
struct Seen {
  // A part that was not found stays an empty rectangle. The search records the failure for the
  // parts that must be there, and the remaining parts are still looked up.
  UiRect heading, stepLine, divider, left, right, strip, dot, status, first, second;
  // The picture, when one is painted: all of it, its frame (the dialog, or the panel)
  // and the parts inside the frame that must stay apart.
  std::optional<UiRect> picture, frame;
  // Stays empty when there is no picture, or when the count of its fills is wrong, so a check over
  // it covers only a picture that was found whole.
  Regions parts;

  // The fill painted right under a text, as a button is.
  static UiRect under(const RecordingCanvas& c, const std::string& label, Color fill) {
    // A button's fill is the operation directly before its label and has the same rectangle. An
    // index of 0 is rejected along with -1, because the first operation has nothing before it.
    int t = indexOfText(c, label);
    EXPECT_GE(t, 1) << label;
    if (t < 1) return {};
    const CanvasOp& op = c.ops()[static_cast<size_t>(t - 1)];
    EXPECT_EQ(op.kind, CanvasOp::Kind::fill) << label;
    EXPECT_EQ(op.color, fill) << label;
    EXPECT_EQ(op.rect, c.ops()[static_cast<size_t>(t)].rect) << label;
    return op.rect;
  }
  static UiRect textRect(const RecordingCanvas& c, const std::string& s) {
    // A missing text is recorded as a failure but gives an empty rectangle, so the search goes on
    // instead of following a null pointer.
    const CanvasOp* op = c.findText(s);
    EXPECT_NE(op, nullptr) << "not drawn: " << s;
    return op ? op->rect : UiRect{};
  }

  // Finds the parts present in every paint first, then the picture if its backdrop was drawn. Only
  // EXPECT checks are used, because gtest's ASSERT macros return from the function and cannot be
  // used in a constructor. step and reached must match the scene that was painted, since they
  // choose the texts and colours to look for.
  Seen(const RecordingCanvas& c, int step, bool reached) {
    heading = textRect(c, "Set up Solvaray Host");
    stepLine = textRect(c, kStepLines[step]);
    std::vector<UiRect> lines = fillsOf(c, clrLine);
    // The Cancel button and the unlit link use the divider's colour too, but they are painted
    // later, so the first such fill is the divider.
    divider = lines.empty() ? UiRect{} : lines.front();
    left = under(c, kLeftLabels[step], clrPrimary);
    right = under(c, kRightLabels[step], clrRaised);
    int stripAt = indexOfFill(c, clrSunken);
    strip = stripAt >= 0 ? c.ops()[static_cast<size_t>(stripAt)].rect : UiRect{};
    // The search starts at the strip because the pictures use both dot colours too. The dot is the
    // first matching fill from there on.
    std::vector<UiRect> dots = fillsOf(c, reached ? clrSuccess : clrHighlight, stripAt);
    dot = dots.empty() ? UiRect{} : dots.front();
    // The callers leave the phone's name empty, so the reached text is the one that begins with "A
    // phone".
    status = textRect(c, reached ? "A phone reached this PC \u2014 the network is fine." : kWaiting);
    first = textRect(c, kParagraphs[step][0]);
    second = textRect(c, kParagraphs[step][1]);

    int backdropAt = indexOfFill(c, clrBackdrop);
    // No backdrop means the window was too short for a picture. picture and frame then stay unset,
    // which callers must test before using them.
    if (backdropAt < 0) return;
    const UiRect backdrop = c.ops()[static_cast<size_t>(backdropAt)].rect;
    // The right button has the same colour but is painted before the backdrop, so a search from
    // the backdrop finds the dialog or the panel first.
    std::vector<UiRect> raised = fillsOf(c, clrRaised, backdropAt);
    frame = raised.empty() ? UiRect{} : raised.front();
    if (step == 0) {
      const UiRect caption = textRect(c, kAlertCaption);
      // On step one the caption stands above the backdrop and belongs to the picture. On step two
      // the caption lies inside the panel, so there the backdrop alone is the picture.
      picture = span(caption, backdrop);
      std::vector<UiRect> ticks = fillsOf(c, clrSuccess, backdropAt);
      std::vector<UiRect> highlights = fillsOf(c, clrHighlight, backdropAt);  // the tag, then the frame
      EXPECT_EQ(ticks.size(), 2u);
      EXPECT_EQ(highlights.size(), 2u);
      // The indexes used below exist only when both counts are right. Returning here leaves parts
      // empty, with the failure already recorded above.
      if (ticks.size() != 2 || highlights.size() != 2) return;
      const UiRect allow = under(c, "Allow access", clrPrimary);
      // highlights[1] is the frame drawn around the Allow button. It is the larger of the two, so
      // it stands for the button when the parts are checked for overlap.
      EXPECT_TRUE(inside(allow, highlights[1]));
      parts = {{"title bar", fillsOf(c, clrTitleBar, backdropAt).at(0)},
               {"question", textRect(c, "Allow Solvaray Host to communicate on these networks?")},
               {"private row", span(ticks[0], textRect(c, "Private networks (home or work)"))},
               {"public row", span(ticks[1], textRect(c, "Public networks"))},
               {"allow access", highlights[1]},
               {"cancel", under(c, "Cancel", clrLine)}};
    } else {
      picture = backdrop;
      // The window's own background has this colour as well, but it is the first thing painted, so
      // starting at the backdrop leaves only the three parts of the drawing.
      std::vector<UiRect> dark = fillsOf(c, clrBackground, backdropAt);  // phone, monitor, stand
      std::vector<UiRect> link = fillsOf(c, reached ? clrSuccess : clrLine, backdropAt);
      EXPECT_EQ(dark.size(), 3u);
      EXPECT_EQ(link.size(), 1u);
      if (dark.size() != 3 || link.size() != 1) return;
      // The stand touches the monitor's lower edge, so the two are joined into one region.
      parts = {{"phone", dark[0]},
               {"monitor", span(dark[1], dark[2])},
               {"link", link[0]},
               {"caption", textRect(c, reached ? "Connected" : "Not connected yet")}};
    }
  }
};

std::string where(int step, int32_t w, int32_t h, double scale) {
  return "step " + std::to_string(step + 1) + ", " + std::to_string(w) + "x" + std::to_string(h) + " at " +
         std::to_string(scale);
}

// The layout tests below paint at these sizes: 720 by 740 is the default window and 640 by 620 the
// smallest the user can make.
TEST(SetupWizardLayout, window_classTitleSizesAndTimer) {
  Scene s;
  WindowSpec w = s.model.spec();
  EXPECT_EQ(w.className, "SolvaraySetupWnd");
  EXPECT_EQ(w.title, "Set up Solvaray Host");
  EXPECT_EQ(std::make_pair(w.clientWidth, w.clientHeight), std::make_pair(720, 740));
  EXPECT_EQ(std::make_pair(w.minWidth, w.minHeight), std::make_pair(640, 620));
  EXPECT_EQ(w.timerMs, 700u);
  EXPECT_TRUE(w.fitAfterSizing);
  EXPECT_FALSE(w.raiseOnOpen);
}

// Each colour is written as red, green and blue and packed with red lowest. The background's 0B,
// 0E, 1A gives 0x1A0E0B, so swapped red and blue would show up here.
TEST(SetupWizardLayout, palette_valuesAsDesigned) {
  struct Case {
    const char* role;
    Color got;
    uint8_t r, g, b;
  } cases[] = {
      {"background", clrBackground, 0x0B, 0x0E, 0x1A}, {"text", clrText, 0xEE, 0xF1, 0xFB},
      {"muted", clrMuted, 0x9A, 0xA3, 0xC2},           {"accent", clrAccent, 0x9F, 0xB6, 0xFF},
      {"faint", clrFaint, 0x6A, 0x72, 0x8C},           {"primary", clrPrimary, 0x30, 0x49, 0xE0},
      {"on primary", clrOnPrimary, 0xFF, 0xFF, 0xFF},  {"raised", clrRaised, 0x16, 0x1A, 0x2A},
      {"sunken", clrSunken, 0x0F, 0x13, 0x22},         {"backdrop", clrBackdrop, 0x08, 0x0B, 0x14},
      {"title bar", clrTitleBar, 0x1D, 0x22, 0x36},    {"line", clrLine, 0x23, 0x2A, 0x42},
      {"highlight", clrHighlight, 0x3D, 0x5B, 0xFF},   {"success", clrSuccess, 0x34, 0xC7, 0x59},
  };
  // Red in the low byte, as the system takes a colour.
  for (const Case& k : cases)
    EXPECT_EQ(k.got, static_cast<Color>(k.r | k.g << 8 | k.b << 16)) << k.role << " " << std::hex << k.got;
}

// The positions that matter, at the default size: the heading block from the top, the
// buttons from the bottom, the strip 22 above the buttons.
TEST(SetupWizardLayout, chrome_keyPositionsAtScale1And15) {
  // The second row is the first at one and a half times the size, with halves rounded up: the
  // heading font of 27 gives 40.5 and so 41, and the button font of 17 gives 25.5 and so 26. The
  // divider, 1 high at scale 1, becomes 2 high, from 165 to 167.
  struct Case {
    int32_t w, h;
    double scale;
    std::vector<std::pair<int, int>> fonts;  // heading, button, body, small
    UiRect heading, stepLine, divider, left, right, strip, dot;
  } cases[] = {
      {720, 740, 1.0, {{27, 700}, {17, 700}, {16, 400}, {14, 400}}, {36, 30, 684, 68}, {36, 72, 684, 96},
       {36, 110, 684, 111}, {36, 658, 296, 704}, {534, 658, 684, 704}, {36, 576, 684, 636}, {56, 600, 68, 612}},
      {1080, 1110, 1.5, {{41, 700}, {26, 700}, {24, 400}, {21, 400}}, {54, 45, 1026, 102}, {54, 108, 1026, 144},
       {54, 165, 1026, 167}, {54, 987, 444, 1056}, {801, 987, 1026, 1056}, {54, 864, 1026, 954},
       {84, 900, 102, 918}},
  };
  for (const Case& k : cases) {
    for (int step : {0, 1}) {
      SCOPED_TRACE(where(step, k.w, k.h, k.scale));
      Scene s;
      s.step->store(step);
      RecordingCanvas c = s.paint(k.w, k.h, k.scale);
      const int heading = k.fonts[0].first, button = k.fonts[1].first, body = k.fonts[2].first,
                small = k.fonts[3].first;
      ASSERT_FALSE(c.ops().empty());
      // The background has to come first and cover the whole window, since anything painted before
      // it would be hidden.
      EXPECT_EQ(c.ops()[0].rect, (UiRect{0, 0, k.w, k.h}));
      EXPECT_EQ(c.ops()[0].color, clrBackground);
      // Compares the whole list in order, so an extra font or a changed weight fails as well as a
      // wrong size.
      EXPECT_EQ(c.fonts(), k.fonts);

      expectText(c, {"Set up Solvaray Host", k.heading, heading, kWeightBold, clrText, kWrapped});
      expectText(c, {kStepLines[step], k.stepLine, small, kWeightRegular, clrMuted, kWrapped});
      EXPECT_EQ(c.findText(kStepLines[1 - step]), nullptr);
      EXPECT_EQ(fillsOf(c, clrLine).at(0), k.divider);

      expectText(c, {kLeftLabels[step], k.left, button, kWeightBold, clrOnPrimary, kCentred});
      expectText(c, {kRightLabels[step], k.right, button, kWeightBold, clrText, kCentred});
      // The scene starts with no phone reached, which is why false is passed and the waiting text
      // is expected further down.
      Seen seen(c, step, false);
      EXPECT_EQ(seen.left, k.left);
      EXPECT_EQ(seen.right, k.right);
      EXPECT_EQ(s.model.leftButton(), k.left);
      EXPECT_EQ(s.model.rightButton(), k.right);

      EXPECT_EQ(seen.strip, k.strip);
      EXPECT_EQ(seen.dot, k.dot);
      // The status text starts 16 after the dot and fills the strip's full height, so that
      // vertical centring lines it up with the dot. At scale 1 that is 68 + 16 = 84.
      UiRect statusRect{k.dot.right + c.px(16), k.strip.top, k.strip.right, k.strip.bottom};
      expectText(c, {kWaiting, statusRect, body, kWeightRegular, clrText, kOneLine});

      // The paragraphs hang 26 above the strip, 14 apart, across the margins.
      expectText(c, {kParagraphs[step][0], seen.first, body, kWeightRegular, clrText, kWrapped});
      expectText(c, {kParagraphs[step][1], seen.second, small, kWeightRegular, clrMuted, kWrapped});
      // At 720 by 740 the strip's top is 576, so the second paragraph ends at 550. It measures 57
      // and starts at 493; the first then ends at 479, measures 44 and starts at 435.
      EXPECT_EQ(seen.second.bottom, k.strip.top - c.px(26));
      EXPECT_EQ(seen.second.top, seen.first.bottom + c.px(14));
      EXPECT_EQ(std::make_pair(seen.first.left, seen.first.right), std::make_pair(k.strip.left, k.strip.right));

      // The picture goes under nothing: it is painted before the paragraphs.
      ASSERT_TRUE(seen.picture.has_value());
      EXPECT_LT(indexOfFill(c, clrBackdrop), indexOfText(c, kParagraphs[step][0]));
    }
  }
}

// Everything a person tells apart stays apart, inside the window and on the margins, on
// both steps, at scale 1, 1.5 and 2, from the smallest window the user can make to a
// tall one, every height in between; and the buttons click where they are painted.
TEST(SetupWizardLayout, regionsApartInsideAndOnTheMargin_atEveryScaleAndSize) {
  // Both ends of the height range are included: 201 heights for each of the first two widths and
  // 61 for the third.
  struct Size {
    int32_t w, hFrom, hTo;  // logical
  } sizes[] = {{640, 620, 820}, {720, 620, 820}, {900, 700, 760}};
  // Counted to prove that the sweep saw pictures: one missing from a short window is allowed, so
  // without the counts a picture that was never painted would pass unnoticed.
  int pictures[2] = {0, 0}, paints = 0;
  for (double scale : {1.0, 1.5, 2.0}) {
    for (const Size& z : sizes) {
      for (int32_t hl = z.hFrom; hl <= z.hTo; hl++) {
        for (int step : {0, 1}) {
          for (bool reached : {false, true}) {
            Scene s;
            s.step->store(step);
            s.reached = {reached, ""};
            // Logical sizes are scaled with halves rounded up: 621 high at scale 1.5 is 931.5 and
            // becomes 932.
            const int32_t W = static_cast<int32_t>(z.w * scale + 0.5), H = static_cast<int32_t>(hl * scale + 0.5);
            RecordingCanvas c = s.paint(W, H, scale);
            Seen seen(c, step, reached);
            SCOPED_TRACE(where(step, W, H, scale) + (reached ? ", reached" : ""));
            paints++;
            const int32_t M = c.px(36);
            const UiRect client{0, 0, W, H};
            // The heading, the step line and the divider count as one region, gaps included, so
            // nothing may slip in between them either.
            Regions regions = {{"heading block", span(span(seen.heading, seen.stepLine), seen.divider)},
                               {"first paragraph", seen.first},
                               {"second paragraph", seen.second},
                               {"status strip", seen.strip},
                               {"left button", seen.left},
                               {"right button", seen.right}};
            // The picture joins the overlap check only when it was painted, since an unset one has
            // no place to compare.
            if (seen.picture) regions.push_back({"picture", *seen.picture});
            expectApartInside(regions, client, "the client area");
            EXPECT_TRUE(inside(seen.dot, seen.strip));
            EXPECT_TRUE(inside(seen.status, seen.strip));
            // On the margins: the left edges of the left button, the strip and the
            // paragraphs, and the right edges of the right button and the strip.
            for (const UiRect& r : {seen.left, seen.strip, seen.first, seen.second}) EXPECT_EQ(r.left, M);
            for (const UiRect& r : {seen.right, seen.strip}) EXPECT_EQ(r.right, W - M);
            EXPECT_EQ(seen.left.bottom, H - M);
            EXPECT_EQ(seen.right.bottom, H - M);
            if (seen.picture) {
              pictures[step]++;
              // At scale 1 the divider's top is 110, so the body starts at 138, the same limit the
              // paragraphs keep to on a short window.
              EXPECT_EQ(seen.picture->top, seen.divider.top + c.px(28));  // where the body starts
              EXPECT_TRUE(seen.frame && inside(*seen.frame, *seen.picture));
              // The parts are checked against the frame and not the whole window, so a label that
              // leaves its dialog fails even where it covers nothing else.
              if (seen.frame) expectApartInside(seen.parts, *seen.frame, step == 0 ? "the dialog" : "the panel");
            }
            // The buttons click where they are painted, edges included, and nowhere else.
            EXPECT_EQ(s.model.leftButton(), seen.left);
            EXPECT_EQ(s.model.rightButton(), seen.right);
            if (::testing::Test::HasFailure()) return;  // one broken picture is enough to read
          }
        }
      }
    }
  }
  // Both pictures were seen whole often enough for the check to mean something.
  EXPECT_GT(pictures[0], paints / 8);
  // The sweep makes 463 heights times 3 scales, 2 steps and 2 phone states, or 5556 paints, so
  // each picture must appear more than 694 times. A step has half of all paints, which makes an
  // eighth of the total a quarter of its own.
  EXPECT_GT(pictures[1], paints / 8);
}

// At the default size a new user sees the picture of the step, at scale 1 and 1.5; at
// the smallest size it is left out rather than squeezed.
TEST(SetupWizardLayout, picture_shownAtTheDefaultSize_leftOutAtTheSmallest) {
  // The first three rows are one logical size at three scales, and so are the next three. Whether
  // the picture shows must therefore depend on the logical size and not on the pixel count.
  struct Case {
    int32_t w, h;
    double scale;
    bool picture;
  } cases[] = {
      {720, 740, 1.0, true},   {1080, 1110, 1.5, true}, {1440, 1480, 2.0, true},
      {640, 620, 1.0, false},  {960, 930, 1.5, false},  {1280, 1240, 2.0, false},
      // Where the old picture area was: more than 190 but too short for the parts.
      {720, 660, 1.0, false},
  };
  for (int step : {0, 1}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(where(step, k.w, k.h, k.scale));
      Scene s;
      s.step->store(step);
      RecordingCanvas c = s.paint(k.w, k.h, k.scale);
      // Exactly one backdrop or none: a picture is painted once or left out altogether.
      EXPECT_EQ(fillsOf(c, clrBackdrop).size(), k.picture ? 1u : 0u);
      const char* mark = step == 0 ? kAlertCaption : "Not connected yet";
      // The caption has to appear and vanish together with the backdrop, so neither may be drawn
      // without the other.
      EXPECT_EQ(c.findText(mark) != nullptr, k.picture);
      // Never the other step's picture.
      EXPECT_EQ(c.findText(step == 0 ? "Not connected yet" : kAlertCaption), nullptr);
    }
  }
}

TEST(SetupWizardLayout, statusStrip_dotAndTextFollowThePhone) {
  // The second row has a name but no phone reached: the flag decides and the name is ignored. Once
  // reached, an empty name gives the general wording and any other is put into the sentence.
  struct Case {
    bool reached;
    std::string name;
    Color dot;
    std::string text;
  } cases[] = {
      {false, "", clrHighlight, kWaiting},
      {false, "Pixel 9", clrHighlight, kWaiting},
      {true, "", clrSuccess, "A phone reached this PC \u2014 the network is fine."},
      {true, "Pixel 9", clrSuccess, "Pixel 9 reached this PC \u2014 the network is fine."},
  };
  const UiRect strip{36, 576, 684, 636}, dot{56, 600, 68, 612};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    Scene s;
    s.reached = {k.reached, k.name};
    RecordingCanvas c = s.paint(720, 740, 1.0);
    const int stripAt = indexOfFill(c, clrSunken);
    ASSERT_GE(stripAt, 0);
    EXPECT_EQ(c.ops()[static_cast<size_t>(stripAt)].rect, strip);
    // The dot is the strip's next fill, in one colour.
    EXPECT_EQ(c.ops()[static_cast<size_t>(stripAt) + 1].rect, dot);
    EXPECT_EQ(c.ops()[static_cast<size_t>(stripAt) + 1].color, k.dot);
    expectText(c, {k.text, {84, 576, 684, 636}, 16, kWeightRegular, clrText, kOneLine});
    // Adds 1 for each text that carries either wording, so a waiting text left standing beside the
    // reached one would give 2.
    int statusTexts = 0;
    for (const std::string& t : c.texts()) statusTexts += t.find("this turns green") != std::string::npos ||
                                                          t.find("reached this PC") != std::string::npos;
    EXPECT_EQ(statusTexts, 1);
  }
}

// The paragraphs hang above the strip; on a short window they stop at the body's top
// (138 at scale 1, 207 at 1.5).
TEST(SetupWizardLayout, paragraphs_aboveTheStrip_neverAboveTheBody) {
  // At 460 high the strip's top is 296, so the second paragraph starts at 296 - 26 - 57 = 213 and
  // the first at 213 - 14 - 44 = 155. At 443 the same sum gives exactly 138. At 360 it would give
  // 55, so the first stops at 138 and the second follows at 138 + 44 + 14 = 196.
  struct Case {
    int32_t w, h;
    double scale;
    int32_t firstTop, secondTop;
  } cases[] = {
      // The strip's top is H - 164; the paragraphs measure 44 and 57 at 720 wide.
      {720, 740, 1.0, 435, 493}, {720, 460, 1.0, 155, 213}, {720, 444, 1.0, 139, 197},
      {720, 443, 1.0, 138, 196}, {720, 360, 1.0, 138, 196}, {1080, 1110, 1.5, 656, 741},
      {1080, 540, 1.5, 207, 292},
  };
  for (int step : {0, 1}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(where(step, k.w, k.h, k.scale));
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

// The firewall prompt's drawing, placed from the picture's top and bottom.
TEST(SetupWizardLayout, securityAlertMock_partsFromThePicturesEdges) {
  // Painted 780 high, taller than the default, so the picture has room at both scales.
  for (double scale : {1.0, 1.5}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    Scene s;
    const int32_t W = static_cast<int32_t>(720 * scale + 0.5), H = static_cast<int32_t>(780 * scale + 0.5);
    RecordingCanvas c = s.paint(W, H, scale);
    auto px = [&](double v) { return c.px(v); };
    // Every search below starts from this index. The buttons, the divider and the dot share
    // colours with the drawing but are painted before it, so each list holds the drawing's fills
    // alone.
    const int b = indexOfFill(c, clrBackdrop);
    ASSERT_GE(b, 0);
    const UiRect backdrop = c.ops()[static_cast<size_t>(b)].rect;
    // top adds up the heading block down to the start of the body, 138 at scale 1. bottom is taken
    // from the paint because it depends on how high the paragraphs measure.
    const int32_t top = px(30) + px(42) + px(38) + px(28), bottom = backdrop.bottom;
    // Since bottom comes from this same rectangle, the comparison tests only the other three
    // edges.
    EXPECT_EQ(backdrop, (UiRect{px(36), top + px(34), W - px(36), bottom}));
    const UiRect dialog{px(70), top + px(48), W - px(70), bottom - px(14)};
    const UiRect bar{dialog.left, dialog.top, dialog.right, dialog.top + px(34)};
    // Centres the tag, 20 high, in the title bar, 34 high: 7 are left above and below it at scale
    // 1.
    const int32_t tagTop = dialog.top + (px(34) - px(20)) / 2;
    const UiRect tag{dialog.right - px(88), tagTop, dialog.right - px(14), tagTop + px(20)};
    // The question and the rows are measured down from the title bar, while the buttons are
    // measured up from the picture's bottom. Extra height therefore opens up between the rows and
    // the buttons.
    const int32_t q = bar.bottom + px(18), row1 = q + px(34), row2 = row1 + px(30);
    const int32_t bb = bottom - px(34);
    // Placed from the right: Cancel is 120 wide and ends 22 inside the dialog, then come a gap of
    // 16 and Allow, 160 wide. The buttons' lower edge is 20 above the dialog's, 34 against 14 from
    // the picture's bottom.
    const UiRect cancel{dialog.right - px(142), bb - px(38), dialog.right - px(22), bb};
    const UiRect allow{cancel.left - px(176), bb - px(38), cancel.left - px(16), bb};
    // Reaches 4 beyond the button on each side. It has to be painted before the button, or it
    // would cover it.
    const UiRect frame{allow.left - px(4), allow.top - px(4), allow.right + px(4), allow.bottom + px(4)};
    const int small = px(14), body = px(16), button = px(17);

    std::vector<UiRect> ticks = fillsOf(c, clrSuccess, b);
    // The lists compare in painting order and in full, so an extra or a swapped box fails too.
    // Each box is 16 square and starts 3 below the top of its row.
    EXPECT_EQ(ticks, (std::vector<UiRect>{{dialog.left + px(22), row1 + px(3), dialog.left + px(38), row1 + px(19)},
                                          {dialog.left + px(22), row2 + px(3), dialog.left + px(38), row2 + px(19)}}));
    EXPECT_EQ(fillsOf(c, clrRaised, b), (std::vector<UiRect>{dialog}));
    EXPECT_EQ(fillsOf(c, clrTitleBar, b), (std::vector<UiRect>{bar}));
    // The tag's fill under its text, the frame under the Allow button.
    EXPECT_EQ(fillsOf(c, clrHighlight, b), (std::vector<UiRect>{tag, frame}));
    EXPECT_EQ(fillsOf(c, clrLine, b), (std::vector<UiRect>{cancel}));
    EXPECT_EQ(fillsOf(c, clrPrimary, b), (std::vector<UiRect>{allow}));
    const TextAt texts[] = {
        {kAlertCaption, {px(36), top, W - px(36), top + px(26)}, small, kWeightRegular, clrFaint, kOneLine},
        {"Windows Security Alert", {dialog.left + px(14), bar.top, tag.left, bar.bottom}, small, kWeightRegular,
         clrMuted, kOneLine},
        {"EXAMPLE", tag, small, kWeightRegular, clrOnPrimary, kCentred},
        {"Allow Solvaray Host to communicate on these networks?",
         {dialog.left + px(22), q, dialog.right - px(22), q + px(26)}, body, kWeightRegular, clrText, kOneLine},
        {"Private networks (home or work)", {dialog.left + px(48), row1, dialog.right - px(22), row1 + px(24)},
         small, kWeightRegular, clrMuted, kOneLine},
        {"Public networks", {dialog.left + px(48), row2, dialog.right - px(22), row2 + px(24)}, small,
         kWeightRegular, clrMuted, kOneLine},
        {"Cancel", cancel, body, kWeightRegular, clrMuted, kCentred},
        {"Allow access", allow, button, kWeightBold, clrOnPrimary, kCentred},
    };
    for (const TextAt& t : texts) expectText(c, t);
    // The bar spans the dialog's full width, so it has to be painted before the tag or it would
    // hide it.
    EXPECT_LT(indexOfFill(c, clrTitleBar), indexOfText(c, "EXAMPLE"));
  }
}

// Unlike the dialog, this drawing is placed around the middle between top and bottom, so extra
// height is shared above and below it. Only the caption is measured from the bottom.
TEST(SetupWizardLayout, phoneLinkMock_partsFromThePicturesMiddle_linkGreenOnceReached) {
  for (double scale : {1.0, 1.5}) {
    for (bool reached : {false, true}) {
      SCOPED_TRACE("scale " + std::to_string(scale) + (reached ? ", reached" : ""));
      Scene s;
      s.step->store(1);
      s.reached = {reached, ""};
      const int32_t W = static_cast<int32_t>(720 * scale + 0.5), H = static_cast<int32_t>(780 * scale + 0.5);
      RecordingCanvas c = s.paint(W, H, scale);
      auto px = [&](double v) { return c.px(v); };
      const int b = indexOfFill(c, clrBackdrop);
      ASSERT_GE(b, 0);
      const UiRect backdrop = c.ops()[static_cast<size_t>(b)].rect;
      const int32_t top = px(30) + px(42) + px(38) + px(28), bottom = backdrop.bottom, mid = (top + bottom) / 2;
      EXPECT_EQ(backdrop, (UiRect{px(36), top, W - px(36), bottom}));
      // At scale 1 in a window 720 wide, the phone runs from 140 to 216 and the monitor from 434
      // to 580, each 140 from its side of the window.
      const UiRect phone{px(140), mid - px(62), px(216), mid + px(62)};
      const UiRect monitor{W - px(286), mid - px(54), W - px(140), mid + px(36)};
      // The stand is centred under the monitor: with the middle at 507 for scale 1 it runs from
      // 475 to 539.
      const int32_t centre = (monitor.left + monitor.right) / 2;
      EXPECT_EQ(fillsOf(c, clrRaised, b), (std::vector<UiRect>{{px(70), top + px(14), W - px(70), bottom - px(14)}}));
      EXPECT_EQ(fillsOf(c, clrBackground, b),
                (std::vector<UiRect>{phone, monitor,
                                     {centre - px(32), monitor.bottom, centre + px(32), monitor.bottom + px(12)}}));
      EXPECT_EQ(fillsOf(c, clrHighlight, b),
                (std::vector<UiRect>{{phone.left + px(7), phone.top + px(12), phone.right - px(7),
                                      phone.bottom - px(12)}}));
      EXPECT_EQ(fillsOf(c, clrTitleBar, b),
                (std::vector<UiRect>{{monitor.left + px(10), monitor.top + px(10), monitor.right - px(10),
                                      monitor.bottom - px(10)}}));
      // The link keeps 18 clear of both devices, from 234 to 416 at scale 1, and is 6 thick around
      // the middle line.
      const UiRect link{phone.right + px(18), mid - px(3), monitor.left - px(18), mid + px(3)};
      EXPECT_EQ(fillsOf(c, reached ? clrSuccess : clrLine, b), (std::vector<UiRect>{link}));
      // The link has one colour at a time: nothing in the drawing may still carry the other
      // state's colour.
      EXPECT_TRUE(fillsOf(c, reached ? clrLine : clrSuccess, b).empty());
      expectText(c, {reached ? "Connected" : "Not connected yet",
                     {px(70), bottom - px(56), W - px(70), bottom - px(26)}, px(16), kWeightRegular, clrMuted,
                     kCentred});
      EXPECT_EQ(c.findText(reached ? "Not connected yet" : "Connected"), nullptr);
    }
  }
}

// --- Clicks and the timer, on the model painted at its default size.

TEST(SetupWizardInput, clicks_routedByStepAndButton_edgesInside) {
  // Left button {36,658,296,704}, right button {534,658,684,704}; the strip ends at 636.
  struct Case {
    // Right and bottom edges count as inside: a click at 296,704 triggers the left button, while
    // 297 across or 705 down misses it. repaints counts only what the click itself asks for, which
    // of these clicks only "Next" does. closes is the value click() returns, and only "Done" gives
    // true.
    const char* name;
    int step;
    int32_t x, y;
    int repairs, pairings, stepAfter, repaints;
    bool closes;
  } cases[] = {
      {"repair, top left corner", 0, 36, 658, 1, 0, 0, 0, false},
      {"repair, bottom right corner", 0, 296, 704, 1, 0, 0, 0, false},
      {"left of repair", 0, 35, 680, 0, 0, 0, 0, false},
      {"right of repair", 0, 297, 680, 0, 0, 0, 0, false},
      {"above repair", 0, 100, 657, 0, 0, 0, 0, false},
      {"below repair", 0, 100, 705, 0, 0, 0, 0, false},
      {"next, top left corner", 0, 534, 658, 0, 0, 1, 1, false},
      {"next, bottom right corner", 0, 684, 704, 0, 0, 1, 1, false},
      {"left of next", 0, 533, 680, 0, 0, 0, 0, false},
      {"right of next", 0, 685, 680, 0, 0, 0, 0, false},
      {"the strip above repair", 0, 100, 620, 0, 0, 0, 0, false},
      {"the strip above next", 0, 600, 620, 0, 0, 0, 0, false},
      {"pairing code", 1, 36, 658, 0, 1, 1, 0, false},
      {"pairing code, far corner", 1, 296, 704, 0, 1, 1, 0, false},
      {"below pairing code", 1, 36, 705, 0, 0, 1, 0, false},
      {"done, top left corner", 1, 534, 658, 0, 0, 1, 0, true},
      {"done, bottom right corner", 1, 684, 704, 0, 0, 1, 0, true},
      {"above done", 1, 600, 657, 0, 0, 1, 0, false},
      {"right of done", 1, 685, 704, 0, 0, 1, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Scene s;
    s.step->store(k.step);
    (void)s.paint(720, 740, 1.0);
    EXPECT_EQ(s.model.click(k.x, k.y), k.closes);
    EXPECT_EQ(s.repairs, k.repairs);
    EXPECT_EQ(s.pairings, k.pairings);
    EXPECT_EQ(s.step->load(), k.stepAfter);
    EXPECT_EQ(s.repaints, k.repaints);
    // The scene's repair result is not an error by default, so none of these clicks may log
    // anything, the repairs included.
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
    (void)s.paint(720, 740, 1.0);
    // The point lies inside the repair button. A failed repair is only logged: it neither closes
    // the wizard nor moves it to the next step.
    EXPECT_FALSE(s.model.click(100, 680));
    EXPECT_EQ(s.repairs, 1);
    EXPECT_EQ(s.log.lines(), k.lines);
    EXPECT_EQ(s.step->load(), 0);
  }
}

TEST(SetupWizardInput, timer_movesToStepTwoOnlyOnceAPhoneReached_neverBack) {
  // The third row is the one that tests "never back": on step two with no phone reached, the timer
  // must leave the step alone.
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
  LogCapture log;
  // The hooks and the helpers below take this before they touch reached, onChange or the counts.
  std::mutex mu;
  std::pair<bool, std::string> reached{false, ""};
  std::function<void()> onChange;
  int registrations = 0, clears = 0, pairings = 0;
  // Declared last so that it is destroyed first: the wizard clears its callback as it goes, and
  // that hook still needs the mutex and the counts above.
  std::optional<SetupWizard> wizard;

  Rig() { make(); }
  void make() {
    // Built in place from hooks that capture this, so the Rig itself must not move while the
    // wizard lives.
    wizard.emplace(
        host, log,
        [this] {
          std::lock_guard<std::mutex> lk(mu);
          return reached;
        },
        [this](std::function<void()> cb) {
          std::lock_guard<std::mutex> lk(mu);
          (cb ? registrations : clears)++;
          // An empty function means that the wizard takes its callback back. It is counted before
          // the move, because a function that was moved from no longer reliably tells whether it
          // was set.
          onChange = std::move(cb);
        },
        [this] {
          std::lock_guard<std::mutex> lk(mu);
          pairings++;
        },
        [] { return Status::ok(); });
  }
  // Changes only the answer the wizard gets when it asks. The callback is not run, so a test can
  // tell the timer's effect from that of a notification.
  void reach(std::string name) {
    std::lock_guard<std::mutex> lk(mu);
    reached = {true, std::move(name)};
  }
  // The notes changed: their callback, taken out and called with no lock held.
  void notesChanged() {
    std::function<void()> cb;
    {
      std::lock_guard<std::mutex> lk(mu);
      // Copied under the lock and called after it, because the callback may lead to a paint that
      // reads reached, and that hook takes the same mutex. The registered function stays in place.
      cb = onChange;
    }
    if (cb) cb();
  }
  std::shared_ptr<HeadlessWindow> window() {
    auto all = host.openWindows("Set up Solvaray Host");
    // Null unless exactly one such window is open, so a test that checks for null also catches a
    // second wizard.
    return all.size() == 1 ? all[0] : nullptr;
  }
  // Waits until the window has handled everything posted before, without painting.
  static void settle(HeadlessWindow& w) { w.click(0, 0); }
  // A button's label has the same rectangle as its fill, and its top left corner counts as inside,
  // so that point is enough. The ASSERT ends only this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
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
  // Whatever the two calls posted is handled before the counts are read. The second show() must
  // focus the window already there and not open another.
  Rig::settle(*w);
  EXPECT_EQ(r.host.opened(), 1);
  EXPECT_EQ(w->focuses(), 1);
  EXPECT_EQ(w->raises(), 0);
  EXPECT_EQ(w->clientSize(), std::make_pair(720, 740));
  EXPECT_TRUE(r.wizard->isOpen());
}

TEST(SetupWizard, stepSurvivesClosing_reopenedWizardStartsOnStepTwo) {
  Rig r;
  r.wizard->show();
  auto first = r.window();
  ASSERT_NE(first, nullptr);
  first->tick();
  EXPECT_EQ(r.wizard->step(), 0);
  // Taken after the tick, so that only the click on "Next" can raise the count.
  const int paints = first->paints();
  ASSERT_NO_FATAL_FAILURE(Rig::clickOn(*first, "Next"));
  Rig::settle(*first);
  EXPECT_EQ(r.wizard->step(), 1);
  EXPECT_EQ(first->paints(), paints + 1);  // "Next" repaints by itself
  EXPECT_NE(first->lastPaint().findText(kStepLines[1]), nullptr);

  first->close();  // the close box
  EXPECT_FALSE(r.wizard->isOpen());
  // The step belongs to the wizard and not to its window, so closing the window leaves it at 1 for
  // the next one.
  EXPECT_EQ(r.wizard->step(), 1);

  r.wizard->show();
  auto second = r.window();
  ASSERT_NE(second, nullptr);
  // first is still held here, so the old window object is alive and the new one cannot share its
  // address.
  EXPECT_NE(second, first);
  EXPECT_EQ(r.host.opened(), 2);
  second->tick();
  EXPECT_NE(second->lastPaint().findText(kStepLines[1]), nullptr);
  ASSERT_NO_FATAL_FAILURE(Rig::clickOn(*second, "Show a pairing code"));
  EXPECT_EQ(r.pairings, 1);
  ASSERT_NO_FATAL_FAILURE(Rig::clickOn(*second, "Done"));
  // "Done" closes the window but does not reset the step, as the last line checks.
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
  EXPECT_NE(w->lastPaint().findText(kStepLines[0]), nullptr);
  // No notification goes with this, so the move to step two below can only come from the tick.
  r.reach("");
  w->tick();
  EXPECT_EQ(r.wizard->step(), 1);
  EXPECT_NE(w->lastPaint().findText(kStepLines[1]), nullptr);
  // The same tick also brings the picture up to date, so the new step shows the link as connected
  // from its first paint.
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

  // Taken once the window has settled, so the one paint added below comes from the notification.
  const int paints = w->paints();
  r.reach("Pixel 9");
  r.notesChanged();
  Rig::settle(*w);
  EXPECT_EQ(w->paints(), paints + 1);
  RecordingCanvas c = w->lastPaint();
  EXPECT_NE(c.findText("Pixel 9 reached this PC \u2014 the network is fine."), nullptr);
  const int strip = indexOfFill(c, clrSunken);
  ASSERT_GE(strip, 0);
  EXPECT_EQ(c.ops()[static_cast<size_t>(strip) + 1].color, clrSuccess);  // the dot

  r.wizard->close();
  EXPECT_FALSE(w->isOpen());
  // Closing hands an empty function to the registration hook, which counts it as a clear and drops
  // the callback.
  EXPECT_EQ(r.clears, 1);
  EXPECT_FALSE(r.onChange);

  // Reopened, then the wizard goes away with the host: a callback the notes still hold
  // does nothing.
  r.wizard->show();
  // This copy stands for notes that took the callback out before calling it, as notesChanged()
  // does, and run it only after the wizard has gone.
  std::function<void()> kept = r.onChange;
  ASSERT_TRUE(kept);
  r.wizard.reset();
  // The first clear came from close(), the second from destroying the wizard while its window was
  // open.
  EXPECT_EQ(r.clears, 2);
  EXPECT_FALSE(r.onChange);
  // The call must not touch the destroyed wizard, and no window may be left open after it.
  kept();
  EXPECT_EQ(r.host.openWindows().size(), 0u);
}

}  // namespace
