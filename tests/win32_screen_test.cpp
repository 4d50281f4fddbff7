// The GDI capturer and the WIC encoder on the real (Wine's) screen: sizes, the alpha of
// every converted pixel whatever the section held, empty rectangles and short frames, a
// frame pixel the mean of the screen pixels it covers, and JPEG output.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "tests/support/eventually.h"

#include "platform/win32/win32_screen.h"

namespace {

TEST(Win32Screen, capturer_grabsScaledFramesWithOpaquePixels_refusesEmptyRectangles) {
  auto screen = makeWin32Screen();
  Screen::Size s = screen->primarySize();
  ASSERT_GT(s.w, 0);
  ASSERT_GT(s.h, 0);
  EXPECT_GT(screen->dpi(), 0);
  // Scaled down, one to one and enlarged.
  struct Case {
    int32_t w, h, cw, ch;
  } cases[] = {{320, 200, s.w, s.h}, {200, 100, 200, 100}, {640, 7, 64, 7}};
  for (const Case& k : cases) {
    auto cap = screen->newCapturer(k.w, k.h);
    ASSERT_TRUE(cap);
    EXPECT_EQ(cap->width(), k.w);
    EXPECT_EQ(cap->height(), k.h);
    std::vector<uint8_t> px(cap->frameBytes());
    ASSERT_EQ(px.size(), static_cast<size_t>(k.w) * k.h * 4);
    EXPECT_FALSE(cap->grab(0, 0, 0, k.ch, px));
    EXPECT_FALSE(cap->grab(0, 0, k.cw, -1, px));
    EXPECT_FALSE(cap->grab(0, 0, k.cw, k.ch, std::span<uint8_t>(px).first(px.size() - 1)));
    ASSERT_TRUE(cap->grab(0, 0, k.cw, k.ch, px));
    size_t transparent = 0;
    for (size_t i = 3; i < px.size(); i += 4) transparent += px[i] != 255;
    EXPECT_EQ(transparent, 0u) << k.w << "x" << k.h;
  }
}

LRESULT CALLBACK stripes(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  for (LONG x = 1; x < r.right; x += 2) {
    RECT col{x, 0, x + 1, r.bottom};
    FillRect(dc, &col, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  EndPaint(hwnd, &ps);
  return 0;
}

TEST(Win32Screen, capturer_halvingOneOnOneOffStripes_givesTheirMeanGrey) {
  // Nearest sampling would show black or white columns; a mean shows (0 + 255 + 1) / 2.
  WNDCLASSW wc{};
  wc.lpfnWndProc = stripes;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"SolvarayStripes";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"stripes", WS_POPUP | WS_VISIBLE, 0, 0, 640, 400,
                              nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(hwnd);
  UpdateWindow(hwnd);
  auto screen = makeWin32Screen();
  Screen::Size s = screen->primarySize();
  SetCursorPos(s.w - 1, s.h - 1);
  auto cap = screen->newCapturer(320, 200);
  ASSERT_TRUE(cap);
  std::vector<uint8_t> px(cap->frameBytes());
  auto allGrey = [&] {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    if (!cap->grab(0, 0, 640, 400, px)) return false;
    for (size_t i = 0; i < px.size(); i += 4)
      if (px[i] != 128 || px[i + 1] != 128 || px[i + 2] != 128 || px[i + 3] != 255) return false;
    return true;
  };
  EXPECT_TRUE(eventually(allGrey)) << "first pixel " << int{px[0]} << "," << int{px[1]} << "," << int{px[2]};
  DestroyWindow(hwnd);
  UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

TEST(Win32Screen, jpeg_encodesAtTheQualityAsked_andReusesItsEncoder) {
  auto enc = makeWin32JpegEncoder();
  const int32_t w = 160, h = 120;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  uint32_t v = 1;
  for (size_t i = 0; i < rgba.size(); i++) rgba[i] = static_cast<uint8_t>((v = v * 1103515245u + 12345u) >> 24);
  size_t sizes[2] = {};
  int qualities[2] = {55, 85};
  for (int i = 0; i < 2; i++) {
    auto out = enc->encode(rgba, w, h, qualities[i]);
    ASSERT_TRUE(out);
    ASSERT_GT(out->size(), 4u);
    EXPECT_EQ((*out)[0], 0xFF);
    EXPECT_EQ((*out)[1], 0xD8);
    EXPECT_EQ((*out)[out->size() - 1], 0xD9);
    sizes[i] = out->size();
  }
  EXPECT_FALSE(enc->encode(std::span<const uint8_t>(rgba).first(16), w, h, 85));
  // Wine's imaging component (8.0) accepts the ImageQuality option and encodes at its own
  // quality, so the two sizes say nothing there. That the screen view hands the encoder the
  // quality it chose is checked on the virtual desktop (TvSession.frameQuality_*).
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine ignores the JPEG quality (55 and 85 gave " << sizes[0] << " and " << sizes[1]
                 << " bytes); the quality reaching the encoder is checked on the virtual desktop";
  EXPECT_LT(sizes[0], sizes[1]) << "quality 85 keeps more of a noisy picture than 55";
}

}  // namespace
