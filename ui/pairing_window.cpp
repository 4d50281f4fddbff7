/*
 * Paints the pairing window and ties the life of a code to it. Each paint reads the session flag
 * and the pairing code afresh, then shows the first case that applies: a paired phone, a status
 * message, the live code, or a notice that the code has lapsed. The layout runs downward from the
 * heading, while the Close button is placed from the bottom edge and the footer sentences take
 * what room is left between. Painting also stores the button's rectangle, which clicks are tested
 * against. PairingWindow makes sure a code is live before it opens the window.
 */
#include "ui/pairing_window.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "trust/pairing_code.h"
#include "ui/theme.h"

namespace {
constexpr const char* kFooter[] = {
    "Only someone who can see this screen can pair a phone.",
    "After pairing, everything between phone and PC is encrypted.",
    "A phone that is not paired cannot type, click, or read your clipboard.",
};
}  // namespace

// The dash is added only when a fifth character arrives, so a full last group leaves none
// trailing: "ABCDEFGH" gives "ABCD-EFGH" and "AB-CD EF" gives "ABCD-EF". Input without letters or
// digits gives an empty string.
std::string groupCode(std::string_view code) {
  std::string out;
  int inGroup = 0;
  for (char ch : code) {
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(ch))) continue;
    if (inGroup == 4) {
      out += '-';
      inGroup = 0;
    }
    out += ch;
    inGroup++;
  }
  return out;
}

std::string formatCountdown(int64_t seconds) {
  if (seconds <= 0) return "Expired";
  char buf[48];
  // The seconds are padded to two digits and the minutes are not, so 125 gives "Valid for 2:05".
  std::snprintf(buf, sizeof buf, "Valid for %lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return buf;
}

WindowSpec PairingWindowModel::spec() const {
  WindowSpec s;
  s.className = "SolvarayPairWnd";
  s.title = "Pair a phone";
  s.clientWidth = 760;
  s.clientHeight = 620;
  s.minWidth = 620;
  s.minHeight = 520;
  s.timerMs = 1000;
  s.fitAfterSizing = true;
  s.raiseOnOpen = true;
  return s;
}

void PairingWindowModel::paint(Canvas& c) {
  const int32_t W = c.width(), H = c.height(), M = c.px(38);
  c.fill({0, 0, W, H}, clrBackground);
  Canvas::Font heading = c.font(30, kWeightBold), codeFont = c.font(62, kWeightBold),
               body = c.font(19, kWeightRegular), small = c.font(16, kWeightRegular);
  auto [open, phone] = session_();
  std::string paired = code_.paired(), status = code_.statusMessage(), live = code_.live();

  auto band = [&](int32_t top, int32_t height) { return UiRect{M, top, W - M, top + height}; };
  c.text("Pair a phone", heading, clrText, band(c.px(34), c.px(38)), kTextCentered);

  const int32_t y1 = c.px(34) + c.px(46);
  // An open session wins over a status message in this line. The block below looks only at the
  // pairing code's own state, so "Connected successfully" can stand above a code that is still
  // live.
  if (open)
    c.text(phone.empty() ? std::string("Connected successfully") : "Connected successfully \u2014 " + phone, body,
           clrSuccess, band(y1, c.px(28)), kTextCentered);
  else if (!status.empty())
    c.text("Pairing did not finish.", body, clrMuted, band(y1, c.px(28)), kTextCentered);
  else
    c.text("Type this code on the phone, once.", body, clrMuted, band(y1, c.px(28)), kTextCentered);

  const int32_t y2 = y1 + c.px(48);
  // Every branch below must set this: it is the top of the first footer sentence.
  int32_t footer;
  // A heading, then an explaining paragraph below it.
  auto outcome = [&](const std::string& title, int32_t titleHeight, int32_t gap, const char* text) {
    c.text(title, heading, clrText, band(y2, titleHeight), kTextCentered);
    int32_t y3 = y2 + gap;
    // The height is measured at the same width the paragraph is drawn in, so the footer moves down
    // when a narrow window wraps the text onto more lines.
    int32_t h = c.textHeight(text, body, W - 2 * M);
    c.text(text, body, clrMuted, band(y3, h), kTextParagraph);
    return y3 + h + c.px(24);
  };
  if (!paired.empty()) {
    footer = outcome("Paired with " + paired, c.px(40), c.px(50),
                     "This phone can connect from now on without a code. You can remove it from the tray menu at "
                     "any time.");
  } else if (!status.empty()) {
    footer = outcome(status, c.px(40), c.px(50),
                     "Nothing was paired. Tap this PC on the phone again, or choose \"Pair a phone\" in the tray "
                     "menu, for a new code.");
  } else if (!live.empty()) {
    // The box spans the text margins. The code keeps its size unless its letters (W and
    // M are wide) would overflow the box in a narrow window; then it shrinks to fit.
    UiRect box = band(y2, c.px(132));
    c.fill(box, clrSunken);
    std::string grouped = groupCode(live);
    int32_t room = box.width() - 2 * c.px(16), wide = c.textWidth(grouped, codeFont);
    // The text is first measured at size 62. At scale 1, with a room of 500 and a measured width
    // of 620, the new size is 62 * 500 / 620 = 50. Dividing by the scale undoes px, as font takes
    // unscaled sizes. The room > 0 test avoids a zero or negative size when the window is narrower
    // than the margins.
    if (wide > room && room > 0)
      codeFont = c.font(std::floor(c.px(62) * static_cast<double>(room) / wide) / c.scale(), kWeightBold);
    c.text(grouped, codeFont, clrText, box, kTextCentered);
    int32_t y4 = y2 + c.px(132) + c.px(14);
    c.text(formatCountdown(code_.secondsRemaining()), small, clrMuted, band(y4, c.px(24)), kTextCentered);
    footer = y4 + c.px(38);
    if (!pageAddress_.empty()) {
      // A phone without the app types this into its browser and sees the same code.
      c.text("On your phone's browser: " + pageAddress_, body, clrText, band(footer - c.px(6), c.px(28)),
             kTextCentered);
      footer += c.px(34);
    }
  } else {
    footer = outcome("That code is no longer valid", c.px(38), c.px(48),
                     "Codes last ten minutes, and retire after three wrong tries. Choose \"Pair a phone\" in the "
                     "tray menu for a new one.");
  }

  const int32_t B = c.px(180);
  UiRect close{(W - B) / 2, H - M - c.px(46), (W + B) / 2, H - M};
  // Once a phone is connected, closing is the next step.
  closeButton_ = c.button("Close", body, close, open ? clrPrimary : clrRaised, open ? clrOnPrimary : clrFaint);

  int32_t y = footer;
  for (const char* sentence : kFooter) {
    int32_t h = c.textHeight(sentence, small, W - 2 * M);
    // The first sentence that would come within 16 of the button ends the list, so the later ones
    // are dropped with it and the order stays intact.
    if (y + h > close.top - c.px(16)) break;
    c.text(sentence, small, clrMuted, band(y, h), kTextParagraph);
    y += h + c.px(12);
  }
}

void PairingWindowModel::closing() {
  // A code must not outlive the only place that shows it, whoever else is connected;
  // once this pairing finished the code is already gone and this does nothing.
  code_.retire(kRetireReason);
}

void PairingWindow::show() {
  // A code that is still live is kept, so asking for the window again does not replace the code a
  // user may be typing.
  if (code_.live().empty()) code_.show();
  slot_.openOrForward(
      [this] {
        return host_.open(
            std::make_shared<PairingWindowModel>(code_, session_, pageAddress_ ? pageAddress_() : std::string()), log_);
      },
                      [](Window& w) { w.raise(); });
}

void PairingWindow::close() { (void)slot_.take(); }

bool PairingWindow::isOpen() { return slot_.isOpen(); }
