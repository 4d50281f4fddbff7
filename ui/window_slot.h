#pragma once
// The place of a window of which at most one exists: the first request opens it, a
// request while it is open brings that one forward instead. Safe from any thread.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/window.h"

class WindowSlot {
 public:
  // Opens a window with `open` when none is open and returns true; otherwise hands the
  // open one to `forward` and returns false. Both run under the slot's lock, so two
  // requests at once still make one window.
  bool openOrForward(const std::function<std::unique_ptr<Window>()>& open,
                     const std::function<void(Window&)>& forward);
  // Takes the window out of the slot, open or ended; destroying it takes it down.
  [[nodiscard]] std::unique_ptr<Window> take();
  // Asks the open window, if any, for a repaint.
  void invalidate();
  bool isOpen();

 private:
  std::mutex mu_;
  std::unique_ptr<Window> window_;
};
