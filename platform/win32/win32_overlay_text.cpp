// The overlay's glyphs: GDI draws the line white on black into a bitmap of its own, and
// the red byte of each pixel is how much of it the glyphs cover.
#include <windows.h>

#include "platform/win32/win32_overlay.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_dib.h"

std::vector<uint8_t> win32TextCoverage(std::string_view text, int32_t width, int32_t height, int32_t fontHeight,
                                       int weight, bool centred) {
  if (width <= 0 || height <= 0) return {};
  DibSection dib(width, height);
  if (!dib) return {};
  HDC dc = dib.dc();
  // Without the font the context's own draws.
  HFONT font = CreateFontW(fontHeight, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Segoe UI");
  HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT box{0, 0, width, height};
  std::wstring w = toWide(text);
  DrawTextW(dc, w.c_str(), -1, &box, (centred ? DT_CENTER : 0u) | DT_VCENTER | DT_SINGLELINE);
  GdiFlush();
  std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height));
  const uint8_t* px = dib.pixels().data();
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = px[i * 4 + 2];
  if (font) {
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  return mask;
}
