#include "ui/window_slot.h"

#include <utility>

bool WindowSlot::openOrForward(const std::function<std::unique_ptr<Window>()>& open,
                               const std::function<void(Window&)>& forward) {
  std::unique_ptr<Window> ended;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (window_ && window_->isOpen()) {
      forward(*window_);
      return false;
    }
    ended = std::move(window_);
    window_ = open();
  }
  // The window the user closed has ended its thread; joining it is immediate, and done
  // outside the lock all the same.
  return true;
}

std::unique_ptr<Window> WindowSlot::take() {
  std::lock_guard<std::mutex> lk(mu_);
  return std::move(window_);
}

void WindowSlot::invalidate() {
  std::lock_guard<std::mutex> lk(mu_);
  if (window_ && window_->isOpen()) window_->invalidate();
}

bool WindowSlot::isOpen() {
  std::lock_guard<std::mutex> lk(mu_);
  return window_ && window_->isOpen();
}
