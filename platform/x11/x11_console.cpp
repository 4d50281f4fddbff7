/*
 * Shows a running text log in a window, newest lines at the bottom. The console and the window's
 * model share one Text: write appends to it under its mutex and invalidates the window, and paint
 * copies it out under the same mutex. The console's own mutex guards which window and Text are
 * current. Text written while no window is open is dropped.
 */
#include "platform/x11/x11_console.h"

#include <vector>

#include "platform/x11/x11_canvas.h"

namespace {

constexpr Color kBackground = rgb(0x0B, 0x0E, 0x1A), kText = rgb(0xEE, 0xF1, 0xFB);

class ConsoleModel final : public WindowModel {
 public:
  ConsoleModel(std::string title, std::shared_ptr<WindowConsole::Text> text)
      : title_(std::move(title)), text_(std::move(text)) {}

  WindowSpec spec() const override {
    WindowSpec s;
    s.className = "SolvarayConsoleWnd";
    s.title = title_;
    s.clientWidth = 820;
    s.clientHeight = 480;
    s.minWidth = 320;
    s.minHeight = 160;
    return s;
  }

  // The newest lines that fit, the last one at the bottom.
  void paint(Canvas& c) override {
    const int32_t W = c.width(), H = c.height(), M = c.px(10);
    c.fill({0, 0, W, H}, kBackground);
    // The banner's block letters and the time column line up only in a fixed-width face,
    // which the desktop's own canvas has.
    auto* cairo = dynamic_cast<CairoCanvas*>(&c);
    const Canvas::Font f = cairo ? cairo->fixedFont(14) : c.font(14, kWeightRegular);
    std::string all;
    {
      // Only the copy is made under the lock, so a writer never waits for layout. Paint must not
      // need the console's mu_, which open holds while it drops the old window.
      std::lock_guard<std::mutex> lk(text_->mu);
      all = text_->text;
    }
    std::vector<std::string_view> lines;
    std::string_view rest(all);
    // Without this, a final newline would cost a blank row: "a\n\nb\n" is walked as "b", "", "a".
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    int32_t bottom = H - M;
    while (!rest.empty() && bottom > M) {
      size_t nl = rest.rfind('\n');
      std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(0, nl);
      const std::string shown = line.empty() ? std::string(" ") : std::string(line);
      const int32_t h = c.textHeight(shown, f, W - 2 * M);
      // A wrapped line that does not fit whole ends the walk, even if shorter, older ones would.
      if (bottom - h < M) break;
      c.text(shown, f, kText, {M, bottom - h, W - M, bottom}, kTextParagraph);
      bottom -= h;
    }
  }

 private:
  const std::string title_;
  std::shared_ptr<WindowConsole::Text> text_;
};

}  // namespace

std::shared_ptr<WindowModel> WindowConsole::model(std::string title, std::shared_ptr<Text> text) {
  return std::make_shared<ConsoleModel>(std::move(title), std::move(text));
}

bool WindowConsole::open(std::string_view title) {
  std::lock_guard<std::mutex> lk(mu_);
  window_.reset();
  // A fresh Text, so a reopened window starts empty.
  text_ = std::make_shared<Text>();
  window_ = host_.open(model(std::string(title), text_), log_);
  return window_ != nullptr;
}

void WindowConsole::write(std::string_view text) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!window_ || !window_->isOpen()) return;
  {
    std::lock_guard<std::mutex> tk(text_->mu);
    text_->text.append(text);
    // Cuts by bytes, not lines: 1,048,570 held plus 10 new drops the oldest 4.
    if (text_->text.size() > kKept) text_->text.erase(0, text_->text.size() - kKept);
  }
  window_->invalidate();
}

void WindowConsole::close() {
  std::unique_ptr<Window> w;
  {
    std::lock_guard<std::mutex> lk(mu_);
    w = std::move(window_);
  }
  // Taken down outside the lock: it joins the window's thread.
  w.reset();
}

bool WindowConsole::isOpen() {
  std::lock_guard<std::mutex> lk(mu_);
  return window_ && window_->isOpen();
}
