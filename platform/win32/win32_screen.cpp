// Screen capture with GDI: the screen is stretched into a 32-bit DIB section of the frame
// size, the cursor drawn in at the same scale, and the section's blue-green-red rows
// turned into RGBA on up to 8 threads.
#include "platform/win32/win32_screen.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/worker.h"
#include "platform/win32/win32_dib.h"

namespace {

constexpr int kMaxConvertThreads = 8;
constexpr int32_t kCursorPx = 32, kCursorMinPx = 10;

// Threads that run the chunks of one job at a time; the caller runs chunks too and
// returns when all are done.
class RowPool {
 public:
  explicit RowPool(int helpers) {
    for (int i = 0; i < helpers; i++)
      workers_.push_back(std::make_unique<Worker>([this](const StopSignal&) { help(); }));
  }
  ~RowPool() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    workers_.clear();
  }
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  void run(int chunks, const std::function<void(int)>& job) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      job_ = &job;
      chunks_ = chunks;
      next_ = 0;
      left_ = chunks;
      gen_++;
    }
    cv_.notify_all();
    work();
    std::unique_lock<std::mutex> lk(mu_);
    done_.wait(lk, [&] { return left_ == 0; });
    job_ = nullptr;
  }

 private:
  void work() {
    while (true) {
      const std::function<void(int)>* job;
      int i;
      {
        std::lock_guard<std::mutex> lk(mu_);
        if (!job_ || next_ >= chunks_) return;
        job = job_;
        i = next_++;
      }
      (*job)(i);
      std::lock_guard<std::mutex> lk(mu_);
      if (--left_ == 0) done_.notify_all();
    }
  }
  void help() {
    uint64_t seen = 0;
    while (true) {
      {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return quit_ || (gen_ != seen && job_); });
        if (quit_) return;
        seen = gen_;
      }
      work();
    }
  }

  std::mutex mu_;  // guards every field below
  std::condition_variable cv_, done_;
  const std::function<void(int)>* job_ = nullptr;
  int chunks_ = 0, next_ = 0, left_ = 0;
  uint64_t gen_ = 0;
  bool quit_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

int convertThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, static_cast<unsigned>(kMaxConvertThreads)));
}

class GdiCapturer final : public ScreenCapturer {
 public:
  // Nothing when the screen, a memory DC or the section cannot be had; whatever was made
  // is given back.
  static std::unique_ptr<GdiCapturer> make(int32_t w, int32_t h) {
    auto c = std::unique_ptr<GdiCapturer>(new GdiCapturer(w, h));
    if (!c->dib_) return nullptr;
    c->screenDC_ = GetDC(nullptr);
    if (!c->screenDC_) return nullptr;
    SetStretchBltMode(c->dib_.dc(), COLORONCOLOR);
    return c;
  }

  ~GdiCapturer() override {
    pool_.reset();
    if (screenDC_) ReleaseDC(nullptr, screenDC_);
  }

  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }

  bool grab(int32_t x, int32_t y, int32_t cw, int32_t ch, std::span<uint8_t> frame) override {
    if (cw <= 0 || ch <= 0 || !screenDC_ || frame.size() < frameBytes()) return false;
    // Averaging only pays when the source is clearly wider than the frame.
    int mode = 0.8 * cw > w_ ? HALFTONE : COLORONCOLOR;
    if (mode != blitMode_) {
      SetStretchBltMode(dib_.dc(), mode);
      if (mode == HALFTONE) SetBrushOrgEx(dib_.dc(), 0, 0, nullptr);
      blitMode_ = mode;
    }
    if (!StretchBlt(dib_.dc(), 0, 0, w_, h_, screenDC_, x, y, cw, ch, SRCCOPY)) return false;
    drawCursor(x, y, cw, ch);
    GdiFlush();  // the section's bits are read directly below
    toRGBA(frame.data());
    return true;
  }

 private:
  GdiCapturer(int32_t w, int32_t h) : w_(w), h_(h), dib_(w, h) {
    int threads = convertThreads();
    if (threads >= 2) {
      threads_ = threads;
      pool_ = std::make_unique<RowPool>(threads - 1);
    }
  }

  void drawCursor(int32_t x, int32_t y, int32_t cw, int32_t ch) {
    if (cw < 1 || ch < 1) return;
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
    double sx = static_cast<double>(w_) / cw, sy = static_cast<double>(h_) / ch;
    auto left = static_cast<int32_t>(((ci.ptScreenPos.x - x) - static_cast<double>(hx)) * sx);
    auto top = static_cast<int32_t>(((ci.ptScreenPos.y - y) - static_cast<double>(hy)) * sy);
    int32_t sw = std::max(kCursorMinPx, static_cast<int32_t>(kCursorPx * sx));
    int32_t sh = std::max(kCursorMinPx, static_cast<int32_t>(kCursorPx * sy));
    DrawIconEx(dib_.dc(), left, top, ci.hCursor, sw, sh, 0, nullptr, DI_NORMAL);
  }

  void convertRows(uint8_t* rgba, size_t firstRow, size_t rows, size_t n) {
    const size_t stride = static_cast<size_t>(w_) * 4;
    size_t from = std::min(n, firstRow * stride), to = std::min(n, (firstRow + rows) * stride);
    const uint8_t* s = dib_.pixels().data() + from;
    uint8_t* d = rgba + from;
    for (size_t i = from; i < to; i += 4, s += 4, d += 4) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = 255;
    }
  }

  void toRGBA(uint8_t* rgba) {
    const size_t n = frameBytes();
    const size_t rowBytes = static_cast<size_t>(w_) * 4;
    // Threads made afresh for each frame cost more than the conversion saves (measured under
    // Wine): the helpers live as long as the capturer.
    if (!pool_ || w_ <= 0 || n < 8 * rowBytes) {
      convertRows(rgba, 0, n / rowBytes + 1, n);
      return;
    }
    size_t rows = n / rowBytes;
    size_t per = (rows + threads_ - 1) / threads_;
    pool_->run(threads_, [&](int i) { convertRows(rgba, static_cast<size_t>(i) * per, per, n); });
  }

  int32_t w_, h_;
  DibSection dib_;
  HDC screenDC_ = nullptr;
  int blitMode_ = COLORONCOLOR;
  int threads_ = 1;
  std::unique_ptr<RowPool> pool_;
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
