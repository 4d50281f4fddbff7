#pragma once
// Windows of the virtual desktop. Each runs its model on a thread of its own, like the
// real ones, and paints into a recording canvas. Tests find a window by title and click,
// close, tick, resize or rescale it; every call waits until the window has handled it.
// The native program prints each window's text to standard output as it changes.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/worker.h"
#include "platform/headless/recording_canvas.h"
#include "platform/window.h"

class HeadlessWindow {
 public:
  HeadlessWindow(std::shared_ptr<WindowModel> model, bool autoTimer, bool print, double scale);
  ~HeadlessWindow();

  const WindowSpec& spec() const { return spec_; }
  std::string title() const { return spec_.title; }
  bool isOpen() const;
  // The user's actions and the system's events; each returns once handled.
  void click(int32_t x, int32_t y);
  void close();
  void tick();
  void resize(int32_t clientWidth, int32_t clientHeight);
  void setScale(double scale);
  // The last paint, and how many paints and raises there were.
  RecordingCanvas lastPaint() const;
  int paints() const;
  int raises() const;
  int focuses() const;
  // Client size in device pixels.
  std::pair<int32_t, int32_t> clientSize() const;

  // For the window handle.
  void raiseFromHost();
  void focusFromHost();
  void invalidate();
  void destroy();

 private:
  struct Event {
    enum class Kind { paint, click, close, timer, resize, rescale, raise, focus, destroy } kind;
    int32_t x = 0, y = 0;
    double scale = 1;
  };
  void post(Event e, bool wait);
  void loop(const StopSignal& stop);
  void paintNow();
  void print(const std::vector<std::string>& lines);

  std::shared_ptr<WindowModel> model_;
  WindowSpec spec_;
  const bool autoTimer_, print_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  uint64_t posted_ = 0, handled_ = 0;
  bool open_ = true;
  bool loopDone_ = false;
  double scale_ = 1;
  int32_t w_ = 0, h_ = 0;
  int paints_ = 0, raises_ = 0, focuses_ = 0;
  std::optional<RecordingCanvas> last_;
  std::vector<std::string> printed_;
  Worker worker_;
};

class HeadlessWindowHost final : public WindowHost {
 public:
  // autoTimer: windows with a timer tick on their own, in real time (the native
  // program); tests leave it off and tick by hand.
  HeadlessWindowHost(bool autoTimer, bool print) : autoTimer_(autoTimer), print_(print) {}
  std::unique_ptr<Window> open(std::shared_ptr<WindowModel> model, Log& log) override;

  // Windows open now, oldest first; the title picks.
  std::vector<std::shared_ptr<HeadlessWindow>> openWindows(const std::string& title = {});
  // Every window ever opened, for counting.
  int opened() const;
  // The scale new windows start with.
  void setDefaultScale(double scale);

 private:
  const bool autoTimer_, print_;
  mutable std::mutex mu_;
  double scale_ = 1;
  std::vector<std::weak_ptr<HeadlessWindow>> windows_;
  int opened_ = 0;
};
