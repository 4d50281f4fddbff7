/*
 * Builds a 32-bit drawing surface in the constructor and sets bits_ last, so that any failed step
 * leaves the object testing false; the destructor undoes just the steps that succeeded.
 */
#include "platform/win32/win32_dib.h"

DibSection::DibSection(int32_t width, int32_t height) : w_(width), h_(height) {
  if (width <= 0 || height <= 0) return;
  HDC screen = GetDC(nullptr);
  dc_ = CreateCompatibleDC(screen);
  if (screen) ReleaseDC(nullptr, screen);
  if (!dc_) return;
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width;
  bmi.bmiHeader.biHeight = -height;  // rows top-down
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  section_ = CreateDIBSection(dc_, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section_ || !bits) return;
  old_ = SelectObject(dc_, section_);
  bits_ = static_cast<uint8_t*>(bits);
}

DibSection::~DibSection() {
  // A bitmap still selected into a DC cannot be deleted, so the first one goes back before
  // section_ goes.
  if (old_) SelectObject(dc_, old_);
  if (section_) DeleteObject(section_);
  if (dc_) DeleteDC(dc_);
}

std::span<uint8_t> DibSection::pixels() const {
  if (!bits_) return {};
  return {bits_, static_cast<size_t>(w_) * static_cast<size_t>(h_) * 4};
}
