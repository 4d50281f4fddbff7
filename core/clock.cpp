#include "core/clock.h"

#include <thread>

namespace {
class SystemClock final : public Clock {
 public:
  Mono monoNow() override { return std::chrono::steady_clock::now(); }
  Wall wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

Clock& systemClock() {
  static SystemClock c;
  return c;
}
