#pragma once
// What the X11 facilities say while they run (no compositor, no backlight, the tray's bus
// going away): into the host's log while the host lends it, else onto the terminal.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.h"

class FacilityLog final : public Log {
 public:
  using Terminal = std::function<void(std::string_view)>;
  explicit FacilityLog(Terminal terminal) : terminal_(std::move(terminal)) {}

  void write(std::string_view message) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (log_)
      log_->write(message);
    else
      terminal_(std::string(message) + "\n");
  }
  // Held across each write, so once `use(nullptr)` returns no write reaches the old log.
  // A log lent here must not write back into this one.
  void use(Log* log) {
    std::lock_guard<std::mutex> lk(mu_);
    log_ = log;
  }

 private:
  const Terminal terminal_;
  std::mutex mu_;
  Log* log_ = nullptr;
};
