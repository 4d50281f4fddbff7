// Keyboard and mouse injection, key mapping and pointer placement through user32.
#include "platform/win32/win32_input.h"

#include <windows.h>

#include <vector>

namespace {

// The record size the system expects on every 64-bit Windows.
static_assert(sizeof(void*) != 8 || sizeof(INPUT) == 40);
// Records cross the seam unchanged: its flags and indices are the system's own values.
static_assert(kKeyExtended == KEYEVENTF_EXTENDEDKEY && kKeyUp == KEYEVENTF_KEYUP && kKeyUnicode == KEYEVENTF_UNICODE);
static_assert(kMouseMove == MOUSEEVENTF_MOVE && kMouseLeftDown == MOUSEEVENTF_LEFTDOWN &&
              kMouseLeftUp == MOUSEEVENTF_LEFTUP && kMouseRightDown == MOUSEEVENTF_RIGHTDOWN &&
              kMouseRightUp == MOUSEEVENTF_RIGHTUP && kMouseMiddleDown == MOUSEEVENTF_MIDDLEDOWN &&
              kMouseMiddleUp == MOUSEEVENTF_MIDDLEUP && kMouseWheel == MOUSEEVENTF_WHEEL &&
              kMouseHWheel == MOUSEEVENTF_HWHEEL && kWheelDelta == WHEEL_DELTA);
static_assert(kMetricPrimaryWidth == SM_CXSCREEN && kMetricPrimaryHeight == SM_CYSCREEN &&
              kMetricDesktopLeft == SM_XVIRTUALSCREEN && kMetricDesktopTop == SM_YVIRTUALSCREEN &&
              kMetricDesktopWidth == SM_CXVIRTUALSCREEN && kMetricDesktopHeight == SM_CYVIRTUALSCREEN);

INPUT toInput(const InputRecord& r) {
  INPUT in{};
  if (r.type == InputRecord::kMouse) {
    in.type = INPUT_MOUSE;
    in.mi.dx = r.dx;
    in.mi.dy = r.dy;
    // The wheel amount is signed; the field is a DWORD carrying its two's complement.
    in.mi.mouseData = static_cast<DWORD>(r.mouseData);
    in.mi.dwFlags = r.dwFlags;
  } else {
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = r.wVk;
    in.ki.wScan = r.wScan;
    in.ki.dwFlags = r.dwFlags;
  }
  return in;
}

class Win32Input final : public Input {
 public:
  uint32_t sendInput(std::span<const InputRecord> records) override {
    if (records.empty()) return 0;
    std::vector<INPUT> inputs;
    inputs.reserve(records.size());
    for (const InputRecord& r : records) inputs.push_back(toInput(r));
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  }

  uint32_t mapVirtualKey(uint32_t code, uint32_t mapType) override {
    return MapVirtualKeyW(code, mapType);
  }

  uint16_t vkKeyScan(char16_t unit) override {
    return static_cast<uint16_t>(VkKeyScanW(static_cast<WCHAR>(unit)));
  }

  std::optional<Point> cursorPos() override {
    POINT p{};
    if (!GetCursorPos(&p)) return std::nullopt;
    return Point{p.x, p.y};
  }

  bool setCursorPos(int32_t x, int32_t y) override { return SetCursorPos(x, y) != 0; }

  int32_t systemMetric(int32_t index) override { return GetSystemMetrics(index); }
};

}  // namespace

std::unique_ptr<Input> makeWin32Input() { return std::make_unique<Win32Input>(); }
