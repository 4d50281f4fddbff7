/*
 * Runs a two-step wizard whose pages are laid out anew on every paint. The current step and the
 * hold on the firewall step are shared atomics, so SetupWizard can change them while a window is
 * open and the model picks them up at its next paint or timer call. The model reaches the rest of
 * the program only through hooks, and most of them may be unset, which removes the matching
 * feature. Painting stores the rectangles that click tests, so labels, layout and click handling
 * have to change together. SetupWizard builds the hooks when a window is opened, and registers the
 * repaint callback for changes from outside.
 */
#include "ui/setup_wizard.h"

#include <algorithm>
#include <string_view>

#include "base/log.h"
#include "ui/theme.h"

namespace {
constexpr uint32_t kOneLine = kTextVCenter | kTextSingleLine;

struct StepTexts {
  const char* stepLine;
  const char* leftButton;
  const char* rightButton;
  const char* first;
  const char* second;
};

// Indexed by the step, 0 or 1. The button labels here promise what click does for the same step.
const StepTexts kSteps[2] = {
    {"Step 1 of 2  \u00B7  Let your phone reach this PC", "Repair firewall access", "Next",
     "The first time Solvaray Host opens its port, Windows asks whether to allow it. Click \"Allow access\".",
     "Clicking Cancel on that box does not mean \"later\" \u2014 it blocks this program for good, and nothing "
     "afterwards says so. Solvaray Host only listens for phones on your Wi-Fi; it never connects to the internet. "
     "If that already happened, repair it below."},
    {"Step 2 of 2  \u00B7  Connect your phone", "Show a pairing code", "Done",
     "Open Solvaray on your phone and tap this PC in the list. The first time, it asks for a pairing code \u2014 "
     "this PC shows it.",
     "Both devices must be on the same Wi-Fi. Internet is not required \u2014 nothing you type or show ever leaves "
     "your network. If the list stays empty, go back a step and repair firewall access."},
};

// Step two where step one looks at the firewall instead of repairing it: there is nothing
// to repair, only what the firewall lets in.
constexpr const char* kStepTwoSecondLooked =
    "Both devices must be on the same Wi-Fi. Internet is not required \u2014 nothing you type or show ever leaves "
    "your network. If the list stays empty, go back a step to see whether the firewall lets phones in.";

struct WizardFonts {
  Canvas::Font heading, button, body, small;
};

// Edges that just touch count as clear, since a rectangle's bottom is the next one's possible top.
bool above(const UiRect& upper, const UiRect& lower) { return upper.bottom <= lower.top; }

// The firewall prompt as pictured between top and bottom. Its parts are placed from the
// picture's top (title bar, question, rows) and from its bottom (the buttons), so in a
// short space they would meet.
struct SecurityAlertPicture {
  UiRect caption, backdrop, dialog, titleBar, title, tag, question, ticks[2], rows[2], allowFrame, allow, cancel;

  SecurityAlertPicture(const Canvas& c, int32_t top, int32_t bottom) {
    const int32_t R = c.width();
    caption = {c.px(36), top, R - c.px(36), top + c.px(26)};
    backdrop = {c.px(36), top + c.px(34), R - c.px(36), bottom};
    dialog = {c.px(70), top + c.px(48), R - c.px(70), bottom - c.px(14)};
    titleBar = {dialog.left, dialog.top, dialog.right, dialog.top + c.px(34)};
    // Centres the tag, 20 high, in the title bar, 34 high: at scale 1 it starts 7 below the bar's
    // top.
    const int32_t tagTop = dialog.top + (c.px(34) - c.px(20)) / 2;
    tag = {dialog.right - c.px(14) - c.px(74), tagTop, dialog.right - c.px(14), tagTop + c.px(20)};
    // The title takes what the tag leaves. In a narrow window its right edge can fall to or left
    // of its left edge, which whole() turns down.
    title = {dialog.left + c.px(14), dialog.top, tag.left, titleBar.bottom};
    const int32_t q = titleBar.bottom + c.px(18);
    question = {dialog.left + c.px(22), q, dialog.right - c.px(22), q + c.px(26)};
    for (int i = 0; i < 2; i++) {
      const int32_t row = q + c.px(34) + i * c.px(30);
      ticks[i] = {dialog.left + c.px(22), row + c.px(3), dialog.left + c.px(38), row + c.px(19)};
      rows[i] = {dialog.left + c.px(48), row, dialog.right - c.px(22), row + c.px(24)};
    }
    // The buttons are measured up from the bottom and the rows down from the top, so only the
    // height between decides whether they collide.
    const int32_t buttonsBottom = bottom - c.px(34), buttonsTop = buttonsBottom - c.px(38);
    cancel = {dialog.right - c.px(22) - c.px(120), buttonsTop, dialog.right - c.px(22), buttonsBottom};
    allow = {cancel.left - c.px(16) - c.px(160), buttonsTop, cancel.left - c.px(16), buttonsBottom};
    const int32_t frame = c.px(4);
    allowFrame = {allow.left - frame, allow.top - frame, allow.right + frame, allow.bottom + frame};
  }
  // Every part in its place: the rows clear of the buttons, the buttons inside the dialog.
  bool whole() const {
    // At scale 1 the second row ends at top + 188 and the frame starts at bottom - 76, so the
    // picture needs a height of 264. The other vertical gaps are fixed and need no test; the last
    // two conditions guard the width.
    return above(question, rows[0]) && above(rows[1], allowFrame) && allowFrame.left >= dialog.left &&
           title.left < title.right;
  }
};

// The phone linked to a PC, between top and bottom: the devices hang from the middle,
// the caption from the bottom.
struct PhoneLinkPicture {
  UiRect backdrop, panel, phone, phoneScreen, monitor, monitorScreen, stand, link, caption;

  PhoneLinkPicture(const Canvas& c, int32_t top, int32_t bottom) {
    const int32_t W = c.width();
    backdrop = {c.px(36), top, W - c.px(36), bottom};
    panel = {c.px(70), top + c.px(14), W - c.px(70), bottom - c.px(14)};
    // Both devices are placed around this line, so extra height is shared above and below them.
    const int32_t mid = (top + bottom) / 2;
    phone = {c.px(140), mid - c.px(62), c.px(216), mid + c.px(62)};
    phoneScreen = {phone.left + c.px(7), phone.top + c.px(12), phone.right - c.px(7), phone.bottom - c.px(12)};
    monitor = {W - c.px(70) - c.px(216), mid - c.px(54), W - c.px(70) - c.px(70), mid + c.px(36)};
    const int32_t inset = c.px(10);
    monitorScreen = {monitor.left + inset, monitor.top + inset, monitor.right - inset, monitor.bottom - inset};
    const int32_t centre = (monitor.left + monitor.right) / 2;
    stand = {centre - c.px(32), monitor.bottom, centre + c.px(32), monitor.bottom + c.px(12)};
    link = {phone.right + c.px(18), mid - c.px(3), monitor.left - c.px(18), mid + c.px(3)};
    caption = {c.px(70), bottom - c.px(14) - c.px(42), W - c.px(70), bottom - c.px(14) - c.px(12)};
  }
  // The devices on the panel and clear of the caption, the link between them.
  bool whole() const {
    // At scale 1 the phone ends 62 below the middle and the caption starts 56 above the bottom, so
    // the height must be at least 236. The link runs from 234 to W - 304, so the width must be
    // more than 538.
    return phone.top >= panel.top && monitor.top >= panel.top && above(phone, caption) && above(stand, caption) &&
           link.left < link.right;
  }
};

// A small label on the highlight colour.
void tag(Canvas& c, std::string_view label, Canvas::Font f, const UiRect& r) {
  c.fill(r, clrHighlight);
  c.text(label, f, clrOnPrimary, r, kTextCentered);
}

// Later fills cover earlier ones, so the order runs from the backdrop to the dialog to its parts.
void paintSecurityAlertMock(Canvas& c, const WizardFonts& f, const SecurityAlertPicture& p) {
  c.text("EXAMPLE  \u00B7  this is what Windows will show you \u2014 do not click here", f.small, clrFaint,
         p.caption, kOneLine);
  c.fill(p.backdrop, clrBackdrop);
  c.fill(p.dialog, clrRaised);
  c.fill(p.titleBar, clrTitleBar);
  c.text("Windows Security Alert", f.small, clrMuted, p.title, kOneLine);
  tag(c, "EXAMPLE", f.small, p.tag);
  c.text("Allow Solvaray Host to communicate on these networks?", f.body, clrText, p.question, kOneLine);
  const char* networks[2] = {"Private networks (home or work)", "Public networks"};
  for (int i = 0; i < 2; i++) {
    c.fill(p.ticks[i], clrSuccess);
    c.text(networks[i], f.small, clrMuted, p.rows[i], kOneLine);
  }
  c.fill(p.cancel, clrLine);
  c.text("Cancel", f.body, clrMuted, p.cancel, kTextCentered);
  // The frame is a solid block 4 larger on each side; the button must be drawn after it so that
  // only a rim shows.
  c.fill(p.allowFrame, clrHighlight);
  c.button("Allow access", f.button, p.allow, clrPrimary, clrOnPrimary);
}

void paintPhoneLinkMock(Canvas& c, const WizardFonts& f, const PhoneLinkPicture& p, bool linked) {
  c.fill(p.backdrop, clrBackdrop);
  c.fill(p.panel, clrRaised);
  c.fill(p.phone, clrBackground);
  c.fill(p.phoneScreen, clrHighlight);
  c.fill(p.monitor, clrBackground);
  c.fill(p.monitorScreen, clrTitleBar);
  c.fill(p.stand, clrBackground);
  c.fill(p.link, linked ? clrSuccess : clrLine);
  c.text(linked ? "Connected" : "Not connected yet", f.body, clrMuted, p.caption, kTextCentered);
}
}  // namespace

WindowSpec SetupWizardModel::spec() const {
  WindowSpec s;
  s.className = "SolvaraySetupWnd";
  s.title = kTitle;
  s.clientWidth = kClientWidth;
  s.clientHeight = kClientHeight;
  s.minWidth = 640;
  s.minHeight = 620;
  s.timerMs = 700;
  // On a screen shorter than the smallest wizard the buttons must still be on it.
  s.fitAfterSizing = true;
  return s;
}

void SetupWizardModel::opening() {
  // Once this has a value, step one shows the finding in place of the prompt picture, and click
  // copies or checks again instead of repairing.
  if (hooks_.firewallAdvice) advice_ = hooks_.firewallAdvice();
}

void SetupWizardModel::paint(Canvas& c) {
  const int32_t W = c.width(), H = c.height(), M = c.px(36);
  c.fill({0, 0, W, H}, clrBackground);
  const WizardFonts f{c.font(27, kWeightBold), c.font(17, kWeightBold), c.font(16, kWeightRegular),
                      c.font(14, kWeightRegular)};
  // Without the hook the wizard behaves as if no phone had reached the PC.
  auto [reached, name] = hooks_.phoneReached ? hooks_.phoneReached() : std::pair<bool, std::string>{};
  // The value is shared with code outside the model, and it indexes kSteps, so it is kept within
  // the array.
  const int step = std::clamp(step_->load(), 0, 1);
  const StepTexts& t = kSteps[step];
  // Where the firewall was looked at, step one tells what was found instead of the prompt.
  const FirewallAdvice* advice = step == 0 && advice_ ? &*advice_ : nullptr;
  std::string first = advice ? advice->first : t.first;
  const std::string second = advice                                 ? advice->second
                             : step == 1 && hooks_.firewallAdvice ? kStepTwoSecondLooked
                                                                  : t.second;
  // An empty command means there is nothing to copy, so the button offers a new check. The click
  // handler makes the same distinction.
  const char* leftLabel = !advice ? t.leftButton : advice->command.empty() ? "Check again" : "Copy the command";
  if (step == 1 && hooks_.pageAddress)
    if (std::string address = hooks_.pageAddress(); !address.empty())
      first += " A phone without the app can open " + address + " in its browser instead.";

  const int32_t headingTop = c.px(30);
  c.text(kTitle, f.heading, clrText, {M, headingTop, W - M, headingTop + c.px(38)}, kTextParagraph);
  const int32_t stepTop = headingTop + c.px(42);
  c.text(t.stepLine, f.small, clrMuted, {M, stepTop, W - M, stepTop + c.px(24)}, kTextParagraph);
  const int32_t divider = stepTop + c.px(38);
  c.fill({M, divider, W - M, divider + c.px(1)}, clrLine);
  const int32_t bodyTop = divider + c.px(28);

  // From here the layout is built upward: buttons, status strip, autostart row, then the
  // paragraphs. The picture gets whatever remains below the divider.
  const int32_t buttonsTop = H - M - c.px(46);
  left_ = c.button(leftLabel, f.button, {M, buttonsTop, M + c.px(260), H - M}, clrPrimary, clrOnPrimary);
  right_ = c.button(t.rightButton, f.button, {W - M - c.px(150), buttonsTop, W - M, H - M}, clrRaised, clrText);

  // The strip ends 22 above the buttons: it must never lie over them.
  const int32_t stripBottom = buttonsTop - c.px(22), stripTop = stripBottom - c.px(60);
  c.fill({M, stripTop, W - M, stripBottom}, clrSunken);
  const int32_t dotLeft = M + c.px(20), dot = c.px(12), dotTop = stripTop + (c.px(60) - dot) / 2;
  c.fill({dotLeft, dotTop, dotLeft + dot, dotTop + dot}, reached ? clrSuccess : clrHighlight);
  std::string status = !reached       ? "Waiting for a phone \u2014 this turns green on its own."
                       : name.empty() ? "A phone reached this PC \u2014 the network is fine."
                                      : name + " reached this PC \u2014 the network is fine.";
  c.text(status, f.body, clrText, {dotLeft + dot + c.px(16), stripTop, W - M, stripBottom}, kOneLine);

  const int32_t width = W - 2 * M;
  // Both heights must be known before anything is placed, because the paragraphs are positioned by
  // their bottom end.
  const int32_t firstHeight = c.textHeight(first, f.body, width);
  const int32_t secondHeight = c.textHeight(second, f.small, width);
  // The command sits between the paragraphs, in a box of its own.
  const bool command = advice && !advice->command.empty();
  // The 16 at the sides and 12 above and below are the insets used when the command is drawn
  // further down. If the two differ, the text no longer fits its box.
  const int32_t commandHeight = command ? c.textHeight(advice->command, f.body, width - 2 * c.px(16)) + 2 * c.px(12) : 0;
  const int32_t commandSpace = command ? commandHeight + c.px(14) : 0;
  // The autostart choice sits on the last step between the paragraphs and the strip.
  const bool offerAutostart = step == 1 && hooks_.autostartOn && hooks_.setAutostart;
  // Without the checkbox rowTop falls back to the strip's top, so the paragraphs move down into
  // the free space.
  const int32_t rowBottom = stripTop - c.px(16), rowTop = offerAutostart ? rowBottom - c.px(28) : stripTop;
  // The paragraphs hang above the strip to leave the picture its room; the firewall's
  // finding has no picture, so its text starts where the body does.
  const int32_t firstTop =
      advice ? bodyTop : std::max(bodyTop, rowTop - c.px(26) - secondHeight - c.px(14) - commandSpace - firstHeight);
  // Cleared on every paint, so a row drawn earlier does not stay clickable once the checkbox is no
  // longer shown.
  autostart_ = {-1, -1, -2, -2};
  if (offerAutostart) {
    const int32_t box = c.px(18), boxTop = rowTop + (c.px(28) - box) / 2;
    const UiRect boxRect{M, boxTop, M + box, boxTop + box};
    c.fill(boxRect, clrLine);
    const int32_t inset = c.px(4);
    // The smaller inner square leaves a rim of clrLine, 4 wide, which keeps an unticked box
    // visible.
    c.fill({boxRect.left + inset, boxRect.top + inset, boxRect.right - inset, boxRect.bottom - inset},
           hooks_.autostartOn() ? clrSuccess : clrSunken);
    const char* label = "Start Solvaray Host when I log in";
    const int32_t labelLeft = boxRect.right + c.px(12);
    // The clickable row ends just after the label rather than at the window's edge, so a click in
    // the empty space beside it changes nothing.
    const int32_t labelRight = std::min(W - M, labelLeft + c.textWidth(label, f.body) + c.px(4));
    c.text(label, f.body, clrText, {labelLeft, rowTop, labelRight, rowBottom}, kOneLine);
    autostart_ = {M, rowTop, labelRight, rowBottom};
  }
  // At scale 1 and the default 720 x 740, the body starts at 138 and the strip at 576. With
  // paragraphs 40 and 60 high on step one, firstTop is 576 - 26 - 60 - 14 - 40 = 436, so the
  // picture ends at 410 and has 272, enough for the 264 the firewall picture needs.
  const int32_t pictureBottom = firstTop - c.px(26);
  // A picture is shown whole or not at all.
  if (pictureBottom - bodyTop > c.px(190) && !advice) {
    // The 190 above is only a first threshold. Each picture computes its rectangles and has the
    // final say through whole(), so a picture that passes the threshold may still be left out.
    if (step == 0) {
      SecurityAlertPicture p(c, bodyTop, pictureBottom);
      if (p.whole()) paintSecurityAlertMock(c, f, p);
    } else {
      PhoneLinkPicture p(c, bodyTop, pictureBottom);
      if (p.whole()) paintPhoneLinkMock(c, f, p, reached);
    }
  }
  c.text(first, f.body, clrText, {M, firstTop, W - M, firstTop + firstHeight}, kTextParagraph);
  int32_t secondTop = firstTop + firstHeight + c.px(14);
  if (command) {
    const UiRect box{M, secondTop, W - M, secondTop + commandHeight};
    c.fill(box, clrSunken);
    c.text(advice->command, f.body, clrAccent,
           {box.left + c.px(16), box.top + c.px(12), box.right - c.px(16), box.bottom - c.px(12)}, kTextParagraph);
    // Moves on by the box height plus 14, the same amount as commandSpace, so the second paragraph
    // ends where the layout reserved room for it.
    secondTop = box.bottom + c.px(14);
  }
  c.text(second, f.small, clrMuted, {M, secondTop, W - M, secondTop + secondHeight}, kTextParagraph);
}

// Returns true only for the right button on step two; every other click gives false. The tests use
// the rectangles of the last paint, and left is checked first so one click cannot count for both
// buttons.
bool SetupWizardModel::click(int32_t x, int32_t y) {
  const bool left = left_.contains(x, y), right = !left && right_.contains(x, y);
  if (step_->load() == 0) {
    // A stored finding takes precedence over repairFirewall. With a command and a clipboard hook
    // the command is copied; otherwise the firewall is looked at again and the page repainted to
    // show the new result.
    if (left && advice_) {
      if (!advice_->command.empty() && hooks_.copyText) {
        hooks_.copyText(advice_->command);
      } else if (hooks_.firewallAdvice) {
        advice_ = hooks_.firewallAdvice();
        if (hooks_.repaint) hooks_.repaint();
      }
    } else if (left && hooks_.repairFirewall) {
      // A failure is only written to the log; the wizard stays on this step and the user can press
      // the button again.
      Status s = hooks_.repairFirewall();
      if (!s) log_.logf("firewall repair could not start: %s", s.error().c_str());
    } else if (right) {
      step_->store(1);
      if (hooks_.repaint) hooks_.repaint();
    }
    return false;
  }
  if (autostart_.contains(x, y) && hooks_.autostartOn && hooks_.setAutostart) {
    // The current setting is read at the click rather than remembered. The repaint reads it once
    // more, so the box shows the state that really holds afterwards, even if the change did not
    // take.
    hooks_.setAutostart(!hooks_.autostartOn());
    if (hooks_.repaint) hooks_.repaint();
    return false;
  }
  if (left && hooks_.showPairingWindow) hooks_.showPairingWindow();
  return right;
}

void SetupWizardModel::timer() {
  // Moves from step one to step two when a phone has reached the PC, and never back. The hold
  // stops only this automatic move; the Next button still works.
  if (hooks_.holdFirewallStep && hooks_.holdFirewallStep()) return;
  if (step_->load() == 0 && hooks_.phoneReached && hooks_.phoneReached().first) step_->store(1);
}

SetupWizard::SetupWizard(WindowHost& host, Log& log, PhoneReached phoneReached,
                         std::function<void(std::function<void()>)> setOnChange,
                         std::function<void()> showPairingWindow, std::function<Status()> repairFirewall)
    : host_(host),
      log_(log),
      phoneReached_(std::move(phoneReached)),
      setOnChange_(std::move(setOnChange)),
      showPairingWindow_(std::move(showPairingWindow)),
      repairFirewall_(std::move(repairFirewall)) {}

void SetupWizard::show() {
  // An ordinary opening lets the wizard move on by itself again. The step is left alone, so it
  // continues where the user was.
  holdFirewallStep_->store(false);
  open();
}

void SetupWizard::open() {
  std::weak_ptr<WindowSlot> weak = slot_;
  auto repaint = [weak] {
    if (auto slot = weak.lock()) slot->invalidate();
  };
  auto make = [&] {
    // The lambda shares ownership of the flag instead of pointing at this object. It reads the
    // value at each call, so show() and showFirewallStep() also affect a wizard that is already
    // open.
    std::shared_ptr<std::atomic<bool>> hold = holdFirewallStep_;
    // The values are matched to the members of SetupWizardHooks by position. Several share a type,
    // such as showPairingWindow and repaint, so a swap would compile unnoticed. They are copies,
    // so a hook set later reaches only the next window.
    SetupWizardHooks hooks{phoneReached_, showPairingWindow_, repairFirewall_, repaint,
                           firewallAdvice_, copyText_, pageAddress_, autostartOn_,
                           setAutostart_, [hold] { return hold->load(); }};
    return host_.open(std::make_shared<SetupWizardModel>(log_, step_, std::move(hooks)), log_);
  };
  // The notes are told outside the slot's lock so theirs and ours are never held together.
  if (slot_->openOrForward(make, [](Window& w) { w.focus(); }) && setOnChange_) setOnChange_(repaint);
}

void SetupWizard::showFirewallStep() {
  // The step and the hold are set before open() so that a new window starts on the firewall page.
  // An open window is only focused by open(), hence the separate invalidate to make it show the
  // changed step.
  step_->store(0);
  holdFirewallStep_->store(true);
  open();
  slot_->invalidate();
}

void SetupWizard::close() {
  // The window is taken out of the slot first, then the repaint callback is unregistered, and only
  // then is the window destroyed. With no window open the registration is not touched.
  std::unique_ptr<Window> w = slot_->take();
  if (w && setOnChange_) setOnChange_(nullptr);
  w.reset();
}

bool SetupWizard::isOpen() { return slot_->isOpen(); }
