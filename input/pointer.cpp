// The pointer, the wheel and the media keys.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "input/input_devices.h"

namespace {

struct MediaKey {
  std::string_view name;
  uint16_t vk;
};

constexpr std::array<MediaKey, 6> kMediaKeys = {{
    {"playpause", 179}, {"next", 176}, {"prev", 177},
    {"mute", 173},      {"volup", 175}, {"voldown", 174},
}};

constexpr int kBrightnessStep = 8;

int32_t saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Whole notches as a wheel amount; a phone's absurd count turns the wheel as far as the
// record can carry, in whole notches.
int32_t wheelAmount(int64_t notches) {
  // The count is clamped before it is multiplied, so the product fits 32 bits whichever way the
  // wheel turns.
  constexpr int64_t most = std::numeric_limits<int32_t>::max() / kWheelDelta;
  return static_cast<int32_t>(std::clamp<int64_t>(notches, -most, most) * kWheelDelta);
}

}  // namespace

std::optional<uint16_t> mediaKeyVK(std::string_view name) {
  for (const MediaKey& k : kMediaKeys)
    if (k.name == name) return k.vk;
  return std::nullopt;
}

InputRecord mouseInput(int32_t dx, int32_t dy, int32_t data, uint32_t flags) {
  InputRecord r;
  r.type = InputRecord::kMouse;
  r.dx = dx;
  r.dy = dy;
  r.mouseData = data;
  r.dwFlags = flags;
  return r;
}

double clamp01(double v) {
  // NaN is caught first because std::clamp would pass it through, and casting it to an integer in
  // moveCursorNormalized is undefined.
  if (std::isnan(v)) return 0;
  return std::clamp(v, 0.0, 1.0);
}

void InputDevices::sendMouse(int32_t dx, int32_t dy, int32_t data, uint32_t flags) {
  InputRecord r = mouseInput(dx, dy, data, flags);
  inject({&r, 1});
}

// Button 1 is right, 2 is middle, and any other number is left. releaseAllModifiers reads the held
// flags to let go of a button left down.
void InputDevices::mouseButton(int64_t button, bool down) {
  uint32_t flags;
  {
    std::lock_guard<std::mutex> lk(stateMu_);
    if (button == 1) {
      rightHeld_ = down;
      flags = down ? kMouseRightDown : kMouseRightUp;
    } else if (button == 2) {
      flags = down ? kMouseMiddleDown : kMouseMiddleUp;  // not tracked: never released for a phone
    } else {
      leftHeld_ = down;
      flags = down ? kMouseLeftDown : kMouseLeftUp;
    }
  }
  sendMouse(0, 0, 0, flags);
}

// Reads the position and sets the sum as an absolute point, which keeps pointer acceleration out
// of the movement.
void InputDevices::moveMouse(int32_t dx, int32_t dy) {
  std::optional<Input::Point> at = input_.cursorPos();
  if (!at) {
    // The system then applies its pointer acceleration; better than not moving.
    sendMouse(dx, dy, 0, kMouseMove);
    return;
  }
  // Added in 64 bits, since the sum of two 32-bit values could overflow.
  warpCursorAbs(int64_t{at->x} + dx, int64_t{at->y} + dy);
}

void InputDevices::warpCursorAbs(int64_t x, int64_t y) {
  int64_t left = input_.systemMetric(kMetricDesktopLeft);
  int64_t top = input_.systemMetric(kMetricDesktopTop);
  int64_t width = input_.systemMetric(kMetricDesktopWidth);
  int64_t height = input_.systemMetric(kMetricDesktopHeight);
  // The desktop starts at negative coordinates when a monitor sits left of or above the primary
  // one: left -1920 and width 3840 allow x from -1920 to 1919. A zero width or height skips the
  // bounds, leaving saturate32 to fit the values.
  if (width != 0 && height != 0) {
    x = std::clamp(x, left, std::max(left, left + width - 1));
    y = std::clamp(y, top, std::max(top, top + height - 1));
  }
  input_.setCursorPos(saturate32(x), saturate32(y));
}

// Takes fractions of the primary display, whose top left corner is (0, 0), so no offset is added.
// With a width of 1920, x = 0.5 gives 960.
void InputDevices::moveCursorNormalized(double x, double y) {
  int32_t width = input_.systemMetric(kMetricPrimaryWidth);
  int32_t height = input_.systemMetric(kMetricPrimaryHeight);
  if (width == 0 || height == 0) return;
  input_.setCursorPos(static_cast<int32_t>(clamp01(x) * width),
                      static_cast<int32_t>(clamp01(y) * height));
}

void InputDevices::scrollWheel(int32_t dx, int32_t dy) {
  if (dy != 0) sendMouse(0, 0, wheelAmount(dy), kMouseWheel);
  if (dx != 0) sendMouse(0, 0, wheelAmount(dx), kMouseHWheel);
}

void InputDevices::zoom(int64_t notches) {
  withMods(kModCtrl, [&] { sendMouse(0, 0, wheelAmount(notches), kMouseWheel); });
}

void InputDevices::consumer(std::string_view name) {
  if (name == "brightup" || name == "brightdown") {
    // Brightness steps go to the callback instead of the keyboard; with none set, the name does
    // nothing.
    if (adjustBrightness) adjustBrightness(name == "brightup" ? kBrightnessStep : -kBrightnessStep);
    return;
  }
  if (auto vk = mediaKeyVK(name)) keyTap(*vk);
}
