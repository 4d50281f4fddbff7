/*
 * Runs each virtual window as an event loop on its own worker thread. Callers queue events under
 * the window's mutex; the loop takes them in order, calls the model with the mutex released, and
 * counts each one as handled, which wakes those waiting. The host hands out a handle that co-owns
 * the window and keeps only weak pointers for finding it later.
 */
#include "platform/headless/headless_windows.h"

#include <chrono>
#include <cstdio>

#include "platform/headless/terminal.h"
#include "platform/window_placement.h"

// spec_ is read through model_, as the parameter has already been moved from, so model_ must stay
// declared before it. The worker starts last because its loop reads the sizes set here.
HeadlessWindow::HeadlessWindow(std::shared_ptr<WindowModel> model, bool autoTimer, bool print, double scale)
    : model_(std::move(model)), spec_(model_->spec()), autoTimer_(autoTimer), print_(print), scale_(scale) {
  w_ = scaledSize(spec_.clientWidth, scale_);
  h_ = scaledSize(spec_.clientHeight, scale_);
  worker_.start([this](const StopSignal& stop) { loop(stop); });
}

HeadlessWindow::~HeadlessWindow() { destroy(); }

bool HeadlessWindow::isOpen() const {
  std::lock_guard<std::mutex> lk(mu_);
  return open_;
}

void HeadlessWindow::post(Event e, bool wait) {
  std::unique_lock<std::mutex> lk(mu_);
  if (!open_) return;
  queue_.push_back(e);
  // Events are handled in order and counted once each, so this event is done when handled_ reaches
  // its number. loopDone_ frees a caller whose event was still queued when the loop ended. A
  // waiting post from the window's own thread would wait for itself.
  uint64_t mine = ++posted_;
  cv_.notify_all();
  if (wait) cv_.wait(lk, [&] { return handled_ >= mine || loopDone_; });
}

void HeadlessWindow::click(int32_t x, int32_t y) { post({Event::Kind::click, x, y}, true); }
void HeadlessWindow::close() { post({Event::Kind::close}, true); }
void HeadlessWindow::tick() { post({Event::Kind::timer}, true); }
void HeadlessWindow::resize(int32_t w, int32_t h) { post({Event::Kind::resize, w, h}, true); }
void HeadlessWindow::setScale(double scale) { post({Event::Kind::rescale, 0, 0, scale}, true); }
// The host's requests do not wait, so they can also be made from inside the model's callbacks.
void HeadlessWindow::raiseFromHost() { post({Event::Kind::raise}, false); }
void HeadlessWindow::focusFromHost() { post({Event::Kind::focus}, false); }
void HeadlessWindow::invalidate() { post({Event::Kind::paint}, false); }

void HeadlessWindow::destroy() {
  // The event is what wakes the loop, whose wait watches the queue and not the stop signal. After
  // the window has closed, post() does nothing.
  post({Event::Kind::destroy}, false);
  worker_.stop();
}

RecordingCanvas HeadlessWindow::lastPaint() const {
  std::lock_guard<std::mutex> lk(mu_);
  // Before the first paint this is an unpainted canvas of the present size.
  return last_ ? *last_ : RecordingCanvas(w_, h_, scale_);
}

int HeadlessWindow::paints() const {
  std::lock_guard<std::mutex> lk(mu_);
  return paints_;
}

int HeadlessWindow::raises() const {
  std::lock_guard<std::mutex> lk(mu_);
  return raises_;
}

int HeadlessWindow::focuses() const {
  std::lock_guard<std::mutex> lk(mu_);
  return focuses_;
}

std::pair<int32_t, int32_t> HeadlessWindow::clientSize() const {
  std::lock_guard<std::mutex> lk(mu_);
  return {w_, h_};
}

void HeadlessWindow::paintNow() {
  int32_t w, h;
  double s;
  {
    std::lock_guard<std::mutex> lk(mu_);
    w = w_;
    h = h_;
    s = scale_;
  }
  RecordingCanvas c(w, h, s);
  model_->paint(c);
  // Taken before the canvas is moved into last_.
  std::vector<std::string> texts = c.texts();
  {
    std::lock_guard<std::mutex> lk(mu_);
    last_ = std::move(c);
    paints_++;
  }
  if (print_) print(texts);
}

// The whole text the first time, then only the lines that changed.
void HeadlessWindow::print(const std::vector<std::string>& lines) {
  // Also keeps the title back while there is no text at all.
  if (lines == printed_) return;
  if (printed_.empty()) {
    printLineToTerminal("[" + spec_.title + "]");
    for (const std::string& l : lines) printLineToTerminal("  " + l);
  } else {
    // Lines are compared by position: putting one at the top prints every line that moved to a
    // place holding other text, while lines lost from the end print nothing.
    for (size_t i = 0; i < lines.size(); i++)
      if (i >= printed_.size() || printed_[i] != lines[i]) printLineToTerminal("[" + spec_.title + "] " + lines[i]);
  }
  printed_ = lines;
}

void HeadlessWindow::loop(const StopSignal& stop) {
  model_->opening();
  paintNow();
  bool running = true;
  while (running) {
    Event e{Event::Kind::paint};
    {
      std::unique_lock<std::mutex> lk(mu_);
      auto ready = [&] { return !queue_.empty(); };
      if (autoTimer_ && spec_.timerMs > 0) {
        // False means the time ran out with no event queued. Such a tick was not posted, so it
        // skips the handled count below. Each event starts the wait afresh.
        if (!cv_.wait_for(lk, std::chrono::milliseconds(spec_.timerMs), ready)) {
          lk.unlock();
          if (stop.raised()) break;
          model_->timer();
          paintNow();
          continue;
        }
      } else {
        cv_.wait(lk, ready);
      }
      e = queue_.front();
      queue_.pop_front();
    }
    bool userClose = false;
    switch (e.kind) {
      case Event::Kind::paint:
        paintNow();
        break;
      case Event::Kind::timer:
        model_->timer();
        paintNow();
        break;
      // The braces end the lock before paintNow(), which takes the same mutex; the cases below do
      // likewise.
      case Event::Kind::raise: {
        std::lock_guard<std::mutex> lk(mu_);
        raises_++;
      }
        paintNow();
        break;
      case Event::Kind::focus: {
        std::lock_guard<std::mutex> lk(mu_);
        focuses_++;
      }
        paintNow();
        break;
      case Event::Kind::click:
        // A true result closes the window just as a close event does.
        userClose = model_->click(e.x, e.y);
        break;
      case Event::Kind::resize: {
        std::lock_guard<std::mutex> lk(mu_);
        w_ = e.x;
        h_ = e.y;
      }
        paintNow();
        break;
      case Event::Kind::rescale: {
        // The system suggests a size that keeps the logical size.
        std::lock_guard<std::mutex> lk(mu_);
        // From scale 1 to 1.5, a width of 800 becomes 1200; the half rounds to the nearest pixel.
        // scale_ changes last, as both sizes divide by the old one.
        w_ = static_cast<int32_t>(w_ / scale_ * e.scale + 0.5);
        h_ = static_cast<int32_t>(h_ / scale_ * e.scale + 0.5);
        scale_ = e.scale;
      }
        paintNow();
        break;
      case Event::Kind::close:
        userClose = true;
        break;
      case Event::Kind::destroy:
        running = false;
        break;
    }
    // closing() runs before the event counts as handled, so it is over when close() returns. A
    // destroy event ends the loop without it.
    if (userClose) {
      model_->closing();
      running = false;
      if (print_) printLineToTerminal("[" + spec_.title + "] closed");
    }
    std::lock_guard<std::mutex> lk(mu_);
    handled_++;
    // Set in the same locked step as the count, so a caller waiting on the closing event finds
    // isOpen() false.
    if (!running) open_ = false;
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> lk(mu_);
  open_ = false;
  loopDone_ = true;
  cv_.notify_all();
}

namespace {
// Dropping the handle ends the window's loop even if a test still holds the window, which can then
// still be inspected.
class HeadlessWindowHandle final : public Window {
 public:
  explicit HeadlessWindowHandle(std::shared_ptr<HeadlessWindow> w) : w_(std::move(w)) {}
  ~HeadlessWindowHandle() override { w_->destroy(); }
  void raise() override { w_->raiseFromHost(); }
  void focus() override { w_->focusFromHost(); }
  void invalidate() override { w_->invalidate(); }
  bool isOpen() const override { return w_->isOpen(); }

 private:
  std::shared_ptr<HeadlessWindow> w_;
};
}  // namespace

std::unique_ptr<Window> HeadlessWindowHost::open(std::shared_ptr<WindowModel> model, Log&) {
  double scale;
  {
    std::lock_guard<std::mutex> lk(mu_);
    scale = scale_;
  }
  // Built outside the host's lock, since this starts the window's thread and the model's code with
  // it.
  auto w = std::make_shared<HeadlessWindow>(std::move(model), autoTimer_, print_, scale);
  {
    std::lock_guard<std::mutex> lk(mu_);
    std::erase_if(windows_, [](const std::weak_ptr<HeadlessWindow>& p) { return p.expired(); });
    windows_.push_back(w);
    opened_++;
  }
  return std::make_unique<HeadlessWindowHandle>(std::move(w));
}

std::vector<std::shared_ptr<HeadlessWindow>> HeadlessWindowHost::openWindows(const std::string& title) {
  std::vector<std::shared_ptr<HeadlessWindow>> out;
  std::lock_guard<std::mutex> lk(mu_);
  for (auto& p : windows_)
    if (auto w = p.lock(); w && w->isOpen() && (title.empty() || w->title() == title)) out.push_back(w);
  return out;
}

int HeadlessWindowHost::opened() const {
  std::lock_guard<std::mutex> lk(mu_);
  return opened_;
}

void HeadlessWindowHost::setDefaultScale(double scale) {
  std::lock_guard<std::mutex> lk(mu_);
  // Windows already open keep their scale; setScale changes those.
  scale_ = scale;
}
