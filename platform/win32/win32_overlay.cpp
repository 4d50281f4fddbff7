// The overlay window: hidden until there is something to show, over every window, never
// activated, clicks passing through to what is beneath.
#include "platform/win32/win32_overlay.h"

#include <windows.h>

#include "platform/win32/wide.h"
#include "platform/win32/win32_dib.h"

namespace {

constexpr wchar_t kClassName[] = L"SolvarayOverlayWnd";
constexpr wchar_t kTitle[] = L"Solvaray Overlay";
constexpr UINT kWake = WM_APP;
constexpr DWORD kExStyle = WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE;

using UpdateIndirect = BOOL(WINAPI*)(HWND, const UPDATELAYEREDWINDOWINFO*);

class Win32OverlaySurface final : public OverlaySurface {
 public:
  Win32OverlaySurface(HWND hwnd, int32_t w, int32_t h) : hwnd_(hwnd), w_(w), h_(h), dib_(w, h) {
    HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user32)
      updateIndirect_ =
          reinterpret_cast<UpdateIndirect>(reinterpret_cast<void*>(GetProcAddress(user32, "UpdateLayeredWindowIndirect")));
  }

  ~Win32OverlaySurface() override { DestroyWindow(hwnd_); }

  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }
  std::span<uint8_t> pixels() override { return dib_.pixels(); }

  void present(const PixelRect& changed) override {
    // The bitmap was written through its bits: the system must see it finished.
    GdiFlush();
    POINT dst{0, 0}, src{0, 0};
    SIZE size{w_, h_};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // A hidden window is given the whole picture: what it showed last is stale.
    RECT dirty = shown_ ? RECT{changed.left, changed.top, changed.right, changed.bottom} : RECT{0, 0, w_, h_};
    if (shown_ && changed.empty()) return;
    // The window was made at the primary monitor's top-left and stays there: (0, 0) is
    // that corner whatever monitors lie left of or above it.
    bool done = false;
    if (updateIndirect_) {
      UPDATELAYEREDWINDOWINFO info{};
      info.cbSize = sizeof info;
      info.pptDst = &dst;
      info.psize = &size;
      info.hdcSrc = dib_.dc();
      info.pptSrc = &src;
      info.pblend = &blend;
      info.dwFlags = ULW_ALPHA;
      info.prcDirty = &dirty;
      done = updateIndirect_(hwnd_, &info) != FALSE;
    }
    if (!done) UpdateLayeredWindow(hwnd_, nullptr, &dst, &size, dib_.dc(), &src, 0, &blend, ULW_ALPHA);
    if (!shown_) {
      // Shown only once it holds the new picture, so the old one never flashes up.
      ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
      shown_ = true;
    }
  }

  void hide() override {
    if (!shown_) return;
    ShowWindow(hwnd_, SW_HIDE);
    shown_ = false;
  }

  bool waitForWake() override {
    MSG m;
    for (;;) {
      BOOL r = GetMessageW(&m, nullptr, 0, 0);
      if (r <= 0) return false;
      if (m.message == kWake && m.hwnd == hwnd_) return true;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  void wake() override { PostMessageW(hwnd_, kWake, 0, 0); }

 private:
  HWND hwnd_;
  const int32_t w_, h_;
  UpdateIndirect updateIndirect_ = nullptr;
  DibSection dib_;
  bool shown_ = false;
};

class Win32Overlay final : public OverlayDisplay {
 public:
  std::unique_ptr<OverlaySurface> open() override {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    // A class left from an earlier overlay of this process serves as well.
    RegisterClassExW(&wc);
    int32_t w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    if (w <= 0 || h <= 0) {
      w = 1920;
      h = 1080;
    }
    HWND hwnd = CreateWindowExW(kExStyle, kClassName, kTitle, WS_POPUP, 0, 0, w, h, nullptr, nullptr, module, nullptr);
    if (!hwnd) return nullptr;
    return std::make_unique<Win32OverlaySurface>(hwnd, w, h);
  }

  std::vector<uint8_t> textCoverage(std::string_view text, int32_t width, int32_t height, int32_t fontHeight,
                                    int weight, bool centred) override {
    return win32TextCoverage(text, width, height, fontHeight, weight, centred);
  }
};

}  // namespace

std::unique_ptr<OverlayDisplay> makeWin32Overlay() { return std::make_unique<Win32Overlay>(); }
