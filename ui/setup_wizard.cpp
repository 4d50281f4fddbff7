#include "ui/setup_wizard.h"

#include <algorithm>

#include "base/log.h"

namespace {
constexpr Color kWhite = rgb(255, 255, 255);
constexpr Color kBlue = rgb(61, 91, 255);
constexpr Color kGreen = rgb(52, 199, 89);
constexpr Color kPrimary = rgb(48, 73, 224);
constexpr Color kSecondary = rgb(22, 26, 42);  // also the mock dialogs' face
constexpr Color kLine = rgb(35, 42, 66);
constexpr Color kStrip = rgb(15, 19, 34);
constexpr Color kBackdrop = rgb(8, 11, 20);
constexpr Color kTitleBar = rgb(29, 34, 54);
constexpr Color kCaption = rgb(106, 114, 140);
constexpr uint32_t kOneLine = kTextVCenter | kTextSingleLine;

struct StepTexts {
  const char* stepLine;
  const char* leftButton;
  const char* rightButton;
  const char* first;
  const char* second;
};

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

// A small label on the accent blue.
void tag(Canvas& c, std::string_view label, Canvas::Font f, const UiRect& r) {
  c.fill(r, kBlue);
  c.text(label, f, kWhite, r, kTextCentered);
}
}  // namespace

WindowSpec SetupWizardModel::spec() const {
  WindowSpec s;
  s.className = "SolvaraySetupWnd";
  s.title = kTitle;
  s.clientWidth = 720;
  s.clientHeight = 660;
  s.minWidth = 640;
  s.minHeight = 620;
  s.timerMs = 700;
  return s;
}

void SetupWizardModel::paint(Canvas& c) {
  const int32_t W = c.width(), H = c.height(), M = c.px(36);
  c.fill({0, 0, W, H}, clrBackground);
  const WizardFonts f{c.font(27, kWeightBold), c.font(17, kWeightBold), c.font(16, kWeightRegular),
                      c.font(14, kWeightRegular)};
  const Canvas::Font heading = f.heading, buttonFont = f.button, body = f.body, small = f.small;
  auto [reached, name] = hooks_.phoneReached ? hooks_.phoneReached() : std::pair<bool, std::string>{};
  const int step = std::clamp(step_->load(), 0, 1);
  const StepTexts& t = kSteps[step];

  const int32_t headingTop = c.px(30);
  c.text(kTitle, heading, clrText, {M, headingTop, W - M, headingTop + c.px(38)}, kTextParagraph);
  const int32_t stepTop = headingTop + c.px(42);
  c.text(t.stepLine, small, clrMuted, {M, stepTop, W - M, stepTop + c.px(24)}, kTextParagraph);
  const int32_t divider = stepTop + c.px(38);
  c.fill({M, divider, W - M, divider + c.px(1)}, kLine);
  const int32_t bodyTop = divider + c.px(28);

  const int32_t buttonsTop = H - M - c.px(46);
  left_ = c.button(t.leftButton, buttonFont, {M, buttonsTop, M + c.px(260), H - M}, kPrimary, kWhite);
  right_ = c.button(t.rightButton, buttonFont, {W - M - c.px(150), buttonsTop, W - M, H - M}, kSecondary, clrText);

  const int32_t stripTop = buttonsTop - c.px(22), stripBottom = stripTop + c.px(60);
  c.fill({M, stripTop, W - M, stripBottom}, kStrip);
  const int32_t dotLeft = M + c.px(20), dot = c.px(12), dotTop = stripTop + (c.px(60) - dot) / 2;
  c.fill({dotLeft, dotTop, dotLeft + dot, dotTop + dot}, reached ? kGreen : kBlue);
  std::string status = !reached       ? "Waiting for a phone \u2014 this turns green on its own."
                       : name.empty() ? "A phone reached this PC \u2014 the network is fine."
                                      : name + " reached this PC \u2014 the network is fine.";
  c.text(status, body, clrText, {dotLeft + dot + c.px(16), stripTop, W - M, stripBottom}, kOneLine);

  const int32_t width = W - 2 * M;
  const int32_t firstHeight = c.textHeight(t.first, body, width), secondHeight = c.textHeight(t.second, small, width);
  const int32_t firstTop = std::max(bodyTop, stripTop - c.px(26) - secondHeight - c.px(14) - firstHeight);
  const int32_t pictureBottom = firstTop - c.px(26);
  if (pictureBottom - bodyTop > c.px(190)) {
    if (step == 0)
      paintSecurityAlertMock(c, f, bodyTop, pictureBottom);
    else
      paintPhoneLinkMock(c, f, bodyTop, pictureBottom, reached);
  }
  c.text(t.first, body, clrText, {M, firstTop, W - M, firstTop + firstHeight}, kTextParagraph);
  const int32_t secondTop = firstTop + firstHeight + c.px(14);
  c.text(t.second, small, clrMuted, {M, secondTop, W - M, secondTop + secondHeight}, kTextParagraph);
}

void SetupWizardModel::paintSecurityAlertMock(Canvas& c, const WizardFonts& f, int32_t top, int32_t bottom) {
  const int32_t R = c.width();
  const Canvas::Font buttonFont = f.button, body = f.body, small = f.small;
  c.text("EXAMPLE  \u00B7  this is what Windows will show you \u2014 do not click here", small, kCaption,
         {c.px(36), top, R - c.px(36), top + c.px(26)}, kOneLine);
  c.fill({c.px(36), top + c.px(34), R - c.px(36), bottom}, kBackdrop);

  const UiRect dialog{c.px(70), top + c.px(48), R - c.px(70), bottom - c.px(14)};
  c.fill(dialog, kSecondary);
  const int32_t barBottom = dialog.top + c.px(34);
  c.fill({dialog.left, dialog.top, dialog.right, barBottom}, kTitleBar);
  const int32_t tagTop = dialog.top + (c.px(34) - c.px(20)) / 2;
  const UiRect example{dialog.right - c.px(14) - c.px(74), tagTop, dialog.right - c.px(14), tagTop + c.px(20)};
  c.text("Windows Security Alert", small, clrMuted, {dialog.left + c.px(14), dialog.top, example.left, barBottom},
         kOneLine);
  tag(c, "EXAMPLE", small, example);

  const int32_t question = barBottom + c.px(18);
  c.text("Allow Solvaray Host to communicate on these networks?", body, clrText,
         {dialog.left + c.px(22), question, dialog.right - c.px(22), question + c.px(26)}, kOneLine);
  int32_t row = question + c.px(34);
  for (const char* network : {"Private networks (home or work)", "Public networks"}) {
    c.fill({dialog.left + c.px(22), row + c.px(3), dialog.left + c.px(38), row + c.px(19)}, kGreen);
    c.text(network, small, clrMuted, {dialog.left + c.px(48), row, dialog.right - c.px(22), row + c.px(24)}, kOneLine);
    row += c.px(30);
  }

  const int32_t buttonsBottom = bottom - c.px(34), buttonsTop = buttonsBottom - c.px(38);
  const UiRect cancel{dialog.right - c.px(22) - c.px(120), buttonsTop, dialog.right - c.px(22), buttonsBottom};
  c.fill(cancel, kLine);
  c.text("Cancel", body, clrMuted, cancel, kTextCentered);
  const UiRect allow{cancel.left - c.px(16) - c.px(160), buttonsTop, cancel.left - c.px(16), buttonsBottom};
  const int32_t frame = c.px(4);
  c.fill({allow.left - frame, allow.top - frame, allow.right + frame, allow.bottom + frame}, kBlue);
  c.button("Allow access", buttonFont, allow, kPrimary, kWhite);
}

void SetupWizardModel::paintPhoneLinkMock(Canvas& c, const WizardFonts& f, int32_t top, int32_t bottom, bool linked) {
  const int32_t W = c.width();
  const Canvas::Font body = f.body;
  c.fill({c.px(36), top, W - c.px(36), bottom}, kBackdrop);
  c.fill({c.px(70), top + c.px(14), W - c.px(70), bottom - c.px(14)}, kSecondary);
  const int32_t mid = (top + bottom) / 2;

  const UiRect phone{c.px(140), mid - c.px(62), c.px(216), mid + c.px(62)};
  c.fill(phone, clrBackground);
  c.fill({phone.left + c.px(7), phone.top + c.px(12), phone.right - c.px(7), phone.bottom - c.px(12)}, kBlue);

  const UiRect monitor{W - c.px(70) - c.px(216), mid - c.px(54), W - c.px(70) - c.px(70), mid + c.px(36)};
  c.fill(monitor, clrBackground);
  const int32_t inset = c.px(10);
  c.fill({monitor.left + inset, monitor.top + inset, monitor.right - inset, monitor.bottom - inset}, kTitleBar);
  const int32_t centre = (monitor.left + monitor.right) / 2;
  c.fill({centre - c.px(32), monitor.bottom, centre + c.px(32), monitor.bottom + c.px(12)}, clrBackground);

  c.fill({phone.right + c.px(18), mid - c.px(3), monitor.left - c.px(18), mid + c.px(3)}, linked ? kGreen : kLine);
  c.text(linked ? "Connected" : "Not connected yet", body, clrMuted,
         {c.px(70), bottom - c.px(14) - c.px(42), W - c.px(70), bottom - c.px(14) - c.px(12)}, kTextCentered);
}

bool SetupWizardModel::click(int32_t x, int32_t y) {
  const bool left = left_.contains(x, y), right = !left && right_.contains(x, y);
  if (step_->load() == 0) {
    if (left && hooks_.repairFirewall) {
      Status s = hooks_.repairFirewall();
      if (!s) log_.logf("firewall repair could not start: %s", s.error().c_str());
    } else if (right) {
      step_->store(1);
      if (hooks_.repaint) hooks_.repaint();
    }
    return false;
  }
  if (left && hooks_.showPairingWindow) hooks_.showPairingWindow();
  return right;
}

void SetupWizardModel::timer() {
  if (step_->load() == 0 && hooks_.phoneReached && hooks_.phoneReached().first) step_->store(1);
}

void SetupWizard::Live::repaint() {
  std::lock_guard<std::mutex> lk(mu);
  if (window && window->isOpen()) window->invalidate();
}

SetupWizard::SetupWizard(WindowHost& host, WindowContent& content, Log& log, PhoneReached phoneReached,
                         std::function<void(std::function<void()>)> setOnChange,
                         std::function<void()> showPairingWindow, std::function<Status()> repairFirewall)
    : host_(host),
      content_(content),
      log_(log),
      phoneReached_(std::move(phoneReached)),
      setOnChange_(std::move(setOnChange)),
      showPairingWindow_(std::move(showPairingWindow)),
      repairFirewall_(std::move(repairFirewall)) {}

void SetupWizard::show() {
  std::weak_ptr<Live> weak = live_;
  auto repaint = [weak] {
    if (auto live = weak.lock()) live->repaint();
  };
  std::unique_ptr<Window> ended;
  {
    std::lock_guard<std::mutex> lk(live_->mu);
    if (live_->window && live_->window->isOpen()) {
      live_->window->focus();
      return;
    }
    ended = std::move(live_->window);
    SetupWizardHooks hooks{phoneReached_, showPairingWindow_, repairFirewall_, repaint};
    live_->window = host_.open(std::make_shared<SetupWizardModel>(content_, log_, step_, std::move(hooks)), log_);
  }
  // Its loop has ended, so joining is immediate. The notes are told outside our lock so
  // theirs and ours are never held together.
  ended.reset();
  if (setOnChange_) setOnChange_(repaint);
}

void SetupWizard::close() {
  std::unique_ptr<Window> w;
  {
    std::lock_guard<std::mutex> lk(live_->mu);
    w = std::move(live_->window);
  }
  if (w && setOnChange_) setOnChange_(nullptr);
  w.reset();
}

bool SetupWizard::isOpen() {
  std::lock_guard<std::mutex> lk(live_->mu);
  return live_->window && live_->window->isOpen();
}
