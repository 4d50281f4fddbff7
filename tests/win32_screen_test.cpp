// The GDI capturer and the WIC encoder on the real (Wine's) screen: sizes, the alpha of
// every converted pixel whatever the section held, empty rectangles and short frames, and
// JPEG output.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "platform/win32/win32_screen.h"

namespace {

TEST(Win32Screen, capturer_grabsScaledFramesWithOpaquePixels_refusesEmptyRectangles) {
  auto screen = makeWin32Screen();
  Screen::Size s = screen->primarySize();
  ASSERT_GT(s.w, 0);
  ASSERT_GT(s.h, 0);
  EXPECT_GT(screen->dpi(), 0);
  // Scaled down (HALFTONE), one to one and enlarged (COLORONCOLOR); 7 rows stay on one thread.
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
