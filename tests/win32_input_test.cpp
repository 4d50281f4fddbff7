// The real keyboard and pointer of Windows: what the host injects or places is read back
// with the system's own calls, and typed text reaches a window of ours.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "input/input_devices.h"
#include "platform/platform.h"
#include "platform/win32/win32_input.h"

namespace {

using namespace std::chrono_literals;

POINT systemCursor() {
  POINT p{};
  GetCursorPos(&p);
  return p;
}

TEST(Win32Input, setCursorPos_cases_readBackByTheSystem) {
  auto owned = makeWin32Input();
  Input& in = *owned;
  struct Case {
    int32_t x, y;
  } cases[] = {{50, 60}, {10, 20}, {200, 150}};
  // The positions differ, so wherever the pointer started, at least two of the three calls must
  // really move it.
  for (const Case& k : cases) {
    ASSERT_TRUE(in.setCursorPos(k.x, k.y));
    POINT p = systemCursor();
    EXPECT_EQ(p.x, k.x);
    EXPECT_EQ(p.y, k.y);
    auto ours = in.cursorPos();
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(*ours, (Input::Point{k.x, k.y}));
  }
}

TEST(Win32Input, sendInput_relativeMove_movesThePointer) {
  auto owned = makeWin32Input();
  Input& in = *owned;
  ASSERT_TRUE(in.setCursorPos(100, 100));
  InputRecord move = mouseInput(10, 5, 0, kMouseMove);
  EXPECT_EQ(in.sendInput({&move, 1}), 1u);
  bool moved = false;
  // Injected input reaches the cursor some time after the call returns, so the position is polled,
  // up to 100 times 10 ms, about a second.
  for (int i = 0; i < 100 && !moved; i++) {
    POINT p = systemCursor();
    moved = p.x > 100 && p.y > 100;  // acceleration may stretch the distance
    if (!moved) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(moved);
}

TEST(Win32Input, moveMouse_pastTheEdge_stopsOnTheLastPixel) {
  auto owned = makeWin32Input();
  SystemClock realClock;
  InputDevices devices(*owned, realClock);
  // The virtual screen spans all monitors, and its origin is negative when one lies left of or
  // above the primary. The last pixel is origin plus size minus one: 0 and 1920 give 1919.
  int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  struct Case {
    int32_t dx, dy;
    LONG x, y;
  } cases[] = {
      {1'000'000, 1'000'000, left + width - 1, top + height - 1},
      {-1'000'000, -1'000'000, left, top},
  };
  for (const Case& k : cases) {
    // The second case starts from the corner the first one reached, so it has to cross the whole
    // desktop.
    devices.moveMouse(k.dx, k.dy);
    POINT p = systemCursor();
    EXPECT_EQ(p.x, k.x) << k.dx;
    EXPECT_EQ(p.y, k.y) << k.dy;
  }
}

TEST(Win32Input, metricsAndLayout_answerLikeTheSystem) {
  auto owned = makeWin32Input();
  Input& in = *owned;
  EXPECT_EQ(in.systemMetric(0), GetSystemMetrics(SM_CXSCREEN));
  // The plain numbers are the system's own metric indexes: 0 is SM_CXSCREEN and 78 is
  // SM_CXVIRTUALSCREEN.
  EXPECT_EQ(in.systemMetric(78), GetSystemMetrics(SM_CXVIRTUALSCREEN));
  EXPECT_EQ(in.vkKeyScan(u'a'), static_cast<uint16_t>(VkKeyScanW(L'a')));
  // The low byte is the virtual key, which for a letter is its capital in ASCII; the high byte
  // holds the shift state.
  EXPECT_EQ(in.vkKeyScan(u'a') & 0xFF, 'A');
  EXPECT_EQ(in.mapVirtualKey(VK_CONTROL, 0), MapVirtualKeyW(VK_CONTROL, MAPVK_VK_TO_VSC));
}

// A window of ours that keeps every WM_CHAR it receives.
std::wstring g_chars;

// Called from DispatchMessageW inside pump, on the test's own thread, so g_chars needs no lock.
// WM_CHAR carries one UTF-16 unit at a time.
LRESULT CALLBACK keepChars(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CHAR) {
    g_chars.push_back(static_cast<wchar_t>(wp));
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// Dispatches messages for the time given, or until `done` says enough came.
void pump(std::chrono::milliseconds total, const std::function<bool()>& done = nullptr) {
  auto end = std::chrono::steady_clock::now() + total;
  // The condition is checked only after the queue has been drained, so more characters than it
  // asks for may already have arrived.
  while (std::chrono::steady_clock::now() < end && !(done && done())) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Turns key presses into WM_CHAR messages, without which keepChars would see nothing of
      // them.
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(5ms);
  }
}

TEST(Win32Input, typeString_focusedWindow_receivesTheCharacters) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = keepChars;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"SolvarayInputTestWindow";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"typing target", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                           0, 0, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(w, nullptr);
  SetForegroundWindow(w);
  SetFocus(w);
  pump(300ms);
  // Keys go to whichever window has the focus, so without it the text would be typed into some
  // other program. The pump before this gives the activation time to take effect.
  if (GetForegroundWindow() != w) {
    DestroyWindow(w);
    GTEST_SKIP() << "the desktop gives our window no keyboard focus";
  }
  g_chars.clear();

  auto owned = makeWin32Input();
  SystemClock realClock;
  InputDevices devices(*owned, realClock);
  devices.typeString("Hi \xC3\xA9\r\n!");
  // Eight UTF-8 bytes go in and six characters are expected: é is one unit, and the CR LF pair
  // arrives as a single CR. The short pump that follows would catch a second line break.
  pump(5s, [] { return g_chars.size() >= 6; });
  pump(100ms);  // and any that should not come
  DestroyWindow(w);
  EXPECT_EQ(g_chars, L"Hi \x00E9\r!");
}

}  // namespace
