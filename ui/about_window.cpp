/*
 * Draws the About window and keeps the list of those opened. Each window gets its own model over
 * the same shared content, and paint works downwards from a running top edge. The list is used
 * only under mu_.
 */
#include "ui/about_window.h"

#include <algorithm>
#include <string>

WindowSpec AboutWindowModel::spec() const {
  WindowSpec s;
  s.className = "SolvarayAboutWnd";
  s.title = "About Solvaray Host";
  s.clientWidth = 560;
  s.clientHeight = 520;
  s.minWidth = 470;
  s.minHeight = 430;
  return s;
}

void AboutWindowModel::paint(Canvas& c) {
  const int32_t W = c.width();
  c.fill({0, 0, W, c.height()}, clrBackground);
  Canvas::Font title = c.font(26, kWeightBold), body = c.font(17, kWeightRegular), small = c.font(15, kWeightRegular);

  int32_t top = c.px(70);
  std::shared_ptr<const Bitmap> logo = content_.logo();
  if (!logo->empty()) {
    // The logo is at most 320 wide, less in a narrow window, and keeps its proportions. Where px
    // leaves numbers unchanged, a 640 by 200 logo in a 560 wide window gets lw 320, lh 100 and x
    // 120, and the text starts at 172.
    int32_t lw = std::min(W - c.px(80), c.px(320));
    int32_t lh = static_cast<int32_t>(static_cast<int64_t>(logo->height) * lw / logo->width);
    int32_t x = (W - lw) / 2;
    c.image(*logo, {x, c.px(38), x + lw, c.px(38) + lh});
    top = c.px(38) + lh + c.px(34);
  }

  const int32_t L = c.px(24);
  auto line = [&](const std::string& s, Canvas::Font f, Color col, int32_t from, int32_t to) {
    c.text(s, f, col, {L, from, W - L, to}, kTextCentered);
  };
  line("Solvaray Host", title, clrText, top, top + c.px(36));
  top += c.px(42);
  line(std::string("Version ") + kAppVersion + "  \u00B7  Released " + kReleaseMonth, small, clrMuted, top,
       top + c.px(26));
  top += c.px(48);
  line("Developed by Kelderan", body, clrText, top, top + c.px(28));
  top += c.px(38);
  line("Contact us at:", small, clrMuted, top, top + c.px(24));
  line(kSupportAddress, body, clrAccent, top + c.px(28), top + 2 * c.px(28));
  top += c.px(28) + c.px(40);
  line("Wi-Fi: required  \u00B7  Internet: never", small, clrMuted, top, top + c.px(24));
  top += c.px(26);
  line("Solvaray Host talks only to devices on your network.", small, clrMuted, top, top + c.px(24));
}

void AboutWindows::show() {
  std::lock_guard<std::mutex> lk(mu_);
  // Windows the user closed have ended their threads; joining them is immediate.
  windows_.remove_if([](const std::unique_ptr<Window>& w) { return !w->isOpen(); });
  windows_.push_back(host_.open(std::make_shared<AboutWindowModel>(content_), log_));
}

void AboutWindows::closeAll() {
  std::list<std::unique_ptr<Window>> all;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Only the swap runs under the lock; the windows are destroyed after its release, so waiting
    // for their threads does not hold up show or openCount.
    all.swap(windows_);
  }
  all.clear();
}

int AboutWindows::openCount() {
  std::lock_guard<std::mutex> lk(mu_);
  // A window the user closed stays in the list until the next show, so the list's size could be
  // too high.
  return static_cast<int>(std::count_if(windows_.begin(), windows_.end(),
                                        [](const std::unique_ptr<Window>& w) { return w->isOpen(); }));
}
