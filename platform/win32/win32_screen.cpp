// Screen capture with GDI: the lens rectangle is copied one to one into a 32-bit DIB section
// of its size, the cursor drawn in, and the section brought to frame size as RGBA by the box
// scaler. Under Wine that is quicker than a HALFTONE StretchBlt into a frame-sized section
// and, for small text, easier to read: each frame pixel is the mean of what it covers.
#include "platform/win32/win32_screen.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/pixels/box_scale.h"
#include "platform/win32/win32_dib.h"

namespace {

constexpr int32_t kCursorPx = 32, kCursorMinPx = 10;

class GdiCapturer final : public ScreenCapturer {
 public:
  // Nothing when the screen cannot be had.
  static std::unique_ptr<GdiCapturer> make(int32_t w, int32_t h) {
    auto c = std::unique_ptr<GdiCapturer>(new GdiCapturer(w, h));
    c->screenDC_ = GetDC(nullptr);
    if (!c->screenDC_) return nullptr;
    return c;
  }

  ~GdiCapturer() override {
    lens_.reset();
    if (screenDC_) ReleaseDC(nullptr, screenDC_);
  }

  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }

  bool grab(int32_t x, int32_t y, int32_t cw, int32_t ch, std::span<uint8_t> frame) override {
    if (cw <= 0 || ch <= 0 || !screenDC_ || frame.size() < frameBytes()) return false;
    if (!lens_ || lensW_ != cw || lensH_ != ch) {
      lens_.reset();
      auto made = std::make_unique<DibSection>(cw, ch);
      if (!*made) return false;
      lens_ = std::move(made);
      lensW_ = cw, lensH_ = ch;
    }
    if (!BitBlt(lens_->dc(), 0, 0, cw, ch, screenDC_, x, y, SRCCOPY)) return false;
    drawCursor(x, y, cw, ch);
    GdiFlush();  // the section's bits are read directly below
    boxScale(lens_->pixels().data(), cw * 4, cw, ch, frame.data(), w_, h_, true);
    return true;
  }

 private:
  GdiCapturer(int32_t w, int32_t h) : w_(w), h_(h) {}

  // Drawn into the lens before it is scaled, at the size that comes out as the frame's
  // cursor: 32 lens pixels, never under 10 frame pixels.
  void drawCursor(int32_t x, int32_t y, int32_t cw, int32_t ch) {
    CURSORINFO ci{};
    ci.cbSize = sizeof(ci);
    if (!GetCursorInfo(&ci) || !(ci.flags & CURSOR_SHOWING) || !ci.hCursor) return;
    ICONINFO ii{};
    DWORD hx = 0, hy = 0;
    if (GetIconInfo(ci.hCursor, &ii)) {
      hx = ii.xHotspot;
      hy = ii.yHotspot;
      if (ii.hbmMask) DeleteObject(ii.hbmMask);
      if (ii.hbmColor) DeleteObject(ii.hbmColor);
    }
    const double sx = static_cast<double>(w_) / cw, sy = static_cast<double>(h_) / ch;
    const auto sw = static_cast<int32_t>(std::max<double>(kCursorPx, kCursorMinPx / sx));
    const auto sh = static_cast<int32_t>(std::max<double>(kCursorPx, kCursorMinPx / sy));
    const auto left = static_cast<int32_t>(ci.ptScreenPos.x - x - static_cast<int32_t>(hx) * sw / kCursorPx);
    const auto top = static_cast<int32_t>(ci.ptScreenPos.y - y - static_cast<int32_t>(hy) * sh / kCursorPx);
    DrawIconEx(lens_->dc(), left, top, ci.hCursor, sw, sh, 0, nullptr, DI_NORMAL);
  }

  int32_t w_, h_;
  HDC screenDC_ = nullptr;
  std::unique_ptr<DibSection> lens_;
  int32_t lensW_ = 0, lensH_ = 0;
};

BOOL CALLBACK addMonitor(HMONITOR handle, HDC, LPRECT, LPARAM list) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(handle, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  reinterpret_cast<std::vector<Monitor>*>(list)->push_back(
      {r.left, r.top, r.right - r.left, r.bottom - r.top, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}

class GdiScreen final : public Screen {
 public:
  Size primarySize() override { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }
  int32_t dpi() override {
    HDC dc = GetDC(nullptr);
    if (!dc) return 0;
    int d = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return d;
  }
  std::vector<Monitor> monitors() override {
    std::vector<Monitor> list;
    EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&list));
    if (list.empty()) return Screen::monitors();
    return list;
  }
  std::unique_ptr<ScreenCapturer> newCapturer(int32_t width, int32_t height) override {
    if (width <= 0 || height <= 0) return nullptr;
    return GdiCapturer::make(width, height);
  }
  std::unique_ptr<JpegEncoder> newJpegEncoder() override { return makeWin32JpegEncoder(); }
};

}  // namespace

std::unique_ptr<Screen> makeWin32Screen() { return std::make_unique<GdiScreen>(); }
