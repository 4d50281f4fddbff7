/*
 * Gives every window a thread of its own and lets a WindowModel decide what it shows. Opening a
 * window starts the thread, which creates the system window, sizes it for its DPI and then serves
 * its messages until it is destroyed. Paints reach the model through a canvas that lives for one
 * WM_PAINT; clicks, timer ticks and closing go to it directly, on that same thread. Requests from
 * other threads to raise, focus or destroy are posted to the window. The host must outlive its
 * windows, which use its DPI procedures, class list and object count by reference.
 */
#include "platform/win32/win32_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/worker.h"
#include "platform/win32/wide.h"
#include "platform/window_placement.h"

namespace {

constexpr DWORD kFrameStyle = 0x00CE0000;  // caption, system menu, sizing frame, minimize box
constexpr UINT kDestroyMessage = WM_APP + 1;
constexpr UINT kRaiseMessage = WM_APP + 2;
constexpr UINT kFocusMessage = WM_APP + 3;
constexpr UINT_PTR kTimerId = 1;

// Procedures newer systems have; looked up once per window host, from the system folder.
struct DpiProcs {
  // Null when the system lacks the procedure; each use below has a fallback.
  UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;
  UINT(WINAPI* getDpiForSystem)() = nullptr;
  BOOL(WINAPI* adjustWindowRectExForDpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;

  // The module is not freed, since the pointers lead into it.
  DpiProcs() {
    HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!user32) return;
    bind(user32, "GetDpiForWindow", getDpiForWindow);
    bind(user32, "GetDpiForSystem", getDpiForSystem);
    bind(user32, "AdjustWindowRectExForDpi", adjustWindowRectExForDpi);
  }
  template <class F>
  static void bind(HMODULE m, const char* name, F& f) {
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  }

  // 96 DPI is scale 1, so 144 gives 1.5.
  double systemScale() const {
    if (getDpiForSystem)
      if (UINT dpi = getDpiForSystem(); dpi != 0) return dpi / 96.0;
    return 1.0;
  }
  // The window's own DPI first, then the system's, then 1.0.
  double scaleForWindow(HWND h) const {
    if (getDpiForWindow)
      if (UINT dpi = getDpiForWindow(h); dpi != 0) return dpi / 96.0;
    return systemScale();
  }
  // A client rectangle grown by the frame of the style, at the scale's DPI.
  void adjust(RECT& r, DWORD style, double scale) const {
    // Half is added so the scale turns back into a whole DPI even if the product falls just short:
    // 1.25 gives 120. The fallback knows nothing of the scale and uses the frame the system
    // reports.
    if (adjustWindowRectExForDpi)
      adjustWindowRectExForDpi(&r, style, FALSE, 0, static_cast<UINT>(96 * scale + 0.5));
    else
      AdjustWindowRect(&r, style, FALSE);
  }
};

// The primary monitor without its taskbar, or the whole of that monitor when the system does not
// answer.
UiRect workArea() {
  RECT r{};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0) && r.left < r.right) return {r.left, r.top, r.right, r.bottom};
  return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// Needs an existing window, because the scale is that of the monitor it is on. The client size is
// scaled first and the frame added after, since the frame has its own size at each DPI.
void sizeWindowForClient(const DpiProcs& dpi, HWND h, int32_t clientWidth, int32_t clientHeight) {
  double s = dpi.scaleForWindow(h);
  DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
  if (style == 0) style = kFrameStyle;
  RECT r{0, 0, scaledSize(clientWidth, s), scaledSize(clientHeight, s)};
  dpi.adjust(r, style, s);
  // Growing by the frame moves left and top below zero, so the outer size is the difference of the
  // edges, not right and bottom.
  Placement p = centreInWorkArea(r.right - r.left, r.bottom - r.top, workArea(), s);
  SetWindowPos(h, HWND_TOP, p.x, p.y, p.width, p.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void fitIntoWorkArea(const DpiProcs& dpi, HWND h, Log& log) {
  RECT r{};
  if (!GetWindowRect(h, &r)) return;
  UiRect work = workArea();
  double s = dpi.scaleForWindow(h);
  log.logf("ui: fit window rect=(%d,%d %dx%d) workarea=(%d,%d,%d,%d) scale=%.2f", static_cast<int>(r.left),
           static_cast<int>(r.top), static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top),
           work.left, work.top, work.right, work.bottom, s);
  UiRect window{r.left, r.top, r.right, r.bottom};
  Placement p = fitInto(window, work);
  // Nothing is moved when the window already fits, which spares it needless size and move
  // messages.
  if (p == Placement{window.left, window.top, window.width(), window.height()}) return;
  SetWindowPos(h, HWND_TOP, p.x, p.y, p.width, p.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void clampMinSize(const DpiProcs& dpi, HWND h, MINMAXINFO* info, int32_t minWidth, int32_t minHeight) {
  if (!info) return;
  double s = dpi.scaleForWindow(h);
  RECT r{0, 0, scaledSize(minWidth, s), scaledSize(minHeight, s)};
  dpi.adjust(r, kFrameStyle, s);
  // Never larger than the work area: on a small screen at a high scale the window must
  // still fit, Close button included.
  UiRect work = workArea();
  // If the minimum with its frame is 1300 wide and the work area 1280, the window can be narrowed
  // to 1280.
  info->ptMinTrackSize.x = std::min<LONG>(r.right - r.left, work.width());
  info->ptMinTrackSize.y = std::min<LONG>(r.bottom - r.top, work.height());
}

// Above every window once, without taking the focus and without staying on top.
void raiseOnce(HWND h) {
  constexpr UINT flags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW;
  // Topmost puts it over all ordinary windows; the second call takes the topmost state away but
  // leaves it in front of them. Without that call it would stay on top for good.
  SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, flags);
  SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
}

// The taskbar button flashes until the window comes to the foreground.
void flash(HWND h) {
  FLASHWINFO f{};
  f.cbSize = sizeof f;
  f.hwnd = h;
  f.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  FlashWindowEx(&f);
}

// One paint: a memory bitmap the size of the client area when it can be had, copied to
// the window in one go at the end; fonts made during the paint are deleted with it.
class GdiCanvas final : public Canvas {
 public:
  // live counts the objects made and not yet deleted, for the backend's tests: the
  // system's own count is not available everywhere.
  GdiCanvas(HWND h, double scale, std::atomic<int64_t>& live) : hwnd_(h), scale_(scale), live_(live) {
    // Paired with EndPaint in the destructor. Drawing goes to hdc_, which is the window's own
    // context until a memory bitmap is ready, so a paint still works, only unbuffered, when none
    // can be had.
    winDC_ = BeginPaint(h, &ps_);
    hdc_ = winDC_;
    RECT r{};
    GetClientRect(h, &r);
    w_ = r.right - r.left;
    h_ = r.bottom - r.top;
    if (w_ > 0 && h_ > 0 && winDC_) {
      memDC_ = made(CreateCompatibleDC(winDC_));
      if (memDC_) {
        memBmp_ = made(CreateCompatibleBitmap(winDC_, w_, h_));
        if (memBmp_) {
          // The bitmap the context came with is kept, to be put back before ours is deleted.
          oldBmp_ = static_cast<HBITMAP>(SelectObject(memDC_, memBmp_));
          hdc_ = memDC_;
        } else {
          // A memory context without our bitmap has only a single-pixel one to draw on, so it is
          // given up.
          DeleteDC(memDC_);
          gone();
          memDC_ = nullptr;
        }
      }
    }
    SetBkMode(hdc_, TRANSPARENT);
  }

  ~GdiCanvas() override {
    // A font is never deleted while a context holds it.
    if (oldFont_) SelectObject(hdc_, oldFont_);
    // The order matters: copy while the bitmap is still selected, take it out, then delete it and
    // its context. Fonts go once no context holds them, and EndPaint comes last because it gives
    // up winDC_.
    if (memBmp_) {
      BitBlt(winDC_, 0, 0, w_, h_, memDC_, 0, 0, SRCCOPY);
      SelectObject(memDC_, oldBmp_);
      if (DeleteObject(memBmp_)) gone();
      if (DeleteDC(memDC_)) gone();
    }
    for (auto it = fonts_.rbegin(); it != fonts_.rend(); ++it)
      if (*it && DeleteObject(*it)) gone();
    fonts_.clear();
    EndPaint(hwnd_, &ps_);
  }

  double scale() const override { return scale_; }
  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }

  // Returns an index that is good for this paint only. A font that could not be made still takes
  // its place as null, and select() passes over it. The negative height asks for the height of the
  // characters, not of the line cell.
  Font font(double size, int weight) override {
    fonts_.push_back(made(CreateFontW(-px(size), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                      DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI")));
    return static_cast<Font>(fonts_.size() - 1);
  }

  void fill(const UiRect& r, Color c) override {
    HBRUSH b = made(CreateSolidBrush(c));
    if (!b) return;
    RECT rc{r.left, r.top, r.right, r.bottom};
    // FillRect leaves out the right and bottom edges, so rectangles that share an edge do not
    // overlap.
    FillRect(hdc_, &rc, b);
    if (DeleteObject(b)) gone();
  }

  void text(std::string_view s, Font f, Color c, const UiRect& r, uint32_t format) override {
    select(f);
    SetTextColor(hdc_, c);
    std::wstring w = toWide(s);
    RECT rc{r.left, r.top, r.right, r.bottom};
    // Without DT_NOPREFIX an ampersand would vanish and underline the next letter. The length -1
    // means the text ends at its first null character.
    DrawTextW(hdc_, w.c_str(), -1, &rc, format | DT_NOPREFIX);
  }

  // Measures without drawing: DT_CALCRECT keeps the width as the limit for wrapping and moves the
  // bottom down to fit the lines. The flags match text() only if that is given DT_WORDBREAK too.
  int32_t textHeight(std::string_view s, Font f, int32_t width) override {
    select(f);
    std::wstring w = toWide(s);
    RECT rc{0, 0, width, 0};
    DrawTextW(hdc_, w.c_str(), -1, &rc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    return rc.bottom - rc.top;
  }

  int32_t textWidth(std::string_view s, Font f) override {
    select(f);
    std::wstring w = toWide(s);
    RECT rc{0, 0, 0, 0};
    DrawTextW(hdc_, w.c_str(), -1, &rc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    return rc.right - rc.left;
  }

  void image(const Bitmap& b, const UiRect& dst) override {
    if (b.empty()) return;
    SetStretchBltMode(hdc_, HALFTONE);
    // HALFTONE requires the brush origin to be set again after the mode is chosen, or the brush
    // pattern may be misaligned.
    SetBrushOrgEx(hdc_, 0, 0, nullptr);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = b.width;
    // A negative height says the first row is the top one; a positive one would draw the picture
    // upside down.
    bmi.bmiHeader.biHeight = -b.height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    StretchDIBits(hdc_, dst.left, dst.top, dst.width(), dst.height(), 0, 0, b.width, b.height, b.bgra.data(), &bmi,
                  DIB_RGB_COLORS, SRCCOPY);
  }

 private:
  // Counts only what was really made, so a null handle passes through without upsetting the
  // balance with gone().
  template <class H>
  H made(H h) {
    if (h) live_++;
    return h;
  }
  void gone() { live_--; }

  void select(Font f) {
    if (f < 0 || static_cast<size_t>(f) >= fonts_.size() || !fonts_[static_cast<size_t>(f)]) return;
    HGDIOBJ old = SelectObject(hdc_, fonts_[static_cast<size_t>(f)]);
    // Only the first font replaced is remembered. After fonts 0 and 1 are selected in turn, this
    // is still the context's own, which the destructor puts back.
    if (!oldFont_) oldFont_ = old;
  }

  HWND hwnd_;
  double scale_;
  PAINTSTRUCT ps_{};
  HDC winDC_ = nullptr, hdc_ = nullptr, memDC_ = nullptr;
  HBITMAP memBmp_ = nullptr, oldBmp_ = nullptr;
  HGDIOBJ oldFont_ = nullptr;
  int32_t w_ = 0, h_ = 0;
  std::vector<HFONT> fonts_;
  // The host's count, shared by the threads of all its windows, hence atomic.
  std::atomic<int64_t>& live_;
};

class Win32WindowHost;

// The public calls can come from other threads: they read the atomic handle and post or
// invalidate. Before the window is ready and after it has gone the handle is null, and the request
// is dropped, not kept.
class Win32Window final : public Window {
 public:
  Win32Window(Win32WindowHost& host, std::shared_ptr<WindowModel> model, Log& log);
  ~Win32Window() override;

  void raise() override {
    if (HWND h = hwnd_.load()) PostMessageW(h, kRaiseMessage, 0, 0);
  }
  void focus() override {
    if (HWND h = hwnd_.load()) PostMessageW(h, kFocusMessage, 0, 0);
  }
  void invalidate() override {
    if (HWND h = hwnd_.load()) InvalidateRect(h, nullptr, FALSE);
  }
  bool isOpen() const override { return open_.load(); }
  HWND handle() const { return hwnd_.load(); }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l);
  LRESULT onMessage(HWND h, UINT m, WPARAM w, LPARAM l);
  void run();
  void raiseNow(HWND h);

  Win32WindowHost& host_;
  std::shared_ptr<WindowModel> model_;
  WindowSpec spec_;
  Log& log_;
  std::atomic<HWND> hwnd_{nullptr};
  // True from construction on, before there is a window; false once creation fails or the message
  // loop ends.
  std::atomic<bool> open_{true};
  std::atomic<bool> destroyRequested_{false};
  Worker thread_;
};

class Win32WindowHost final : public WindowHost {
 public:
  // A window that could not be created is still returned; isOpen() turning false is the only sign
  // of it.
  std::unique_ptr<Window> open(std::shared_ptr<WindowModel> model, Log& log) override {
    return std::make_unique<Win32Window>(*this, std::move(model), log);
  }

  // Registers a class once per process; true when it exists now.
  bool registerClass(const std::wstring& name, WNDPROC proc) {
    // Windows register from their own threads, so two may ask for the same class at once.
    std::lock_guard<std::mutex> lk(mu_);
    if (registered_.count(name)) return true;
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = 0;
    wc.lpfnWndProc = proc;
    wc.hInstance = module;
    wc.hIcon = LoadIconW(module, MAKEINTRESOURCEW(1));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // No background brush, and WM_ERASEBKGND is answered as done: the canvas covers the area, and
    // erasing first would flicker.
    wc.hbrBackground = nullptr;
    wc.lpszClassName = name.c_str();
    wc.hIconSm = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
    // A class that another host in this process registered counts as success.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    registered_.insert(name);
    return true;
  }

  const DpiProcs dpi;
  std::atomic<int64_t> gdiLive{0};

 private:
  std::mutex mu_;
  std::set<std::wstring> registered_;
};

Win32Window::Win32Window(Win32WindowHost& host, std::shared_ptr<WindowModel> model, Log& log)
    : host_(host), model_(std::move(model)), spec_(model_->spec()), log_(log) {
  // Started in the body, when all members are set, since run() uses them at once. The spec was
  // read before this, on the caller's thread.
  thread_.start([this](const StopSignal&) { run(); });
}

Win32Window::~Win32Window() {
  // Whichever of this and the window's thread looks second sees the other's mark.
  destroyRequested_.store(true);
  if (HWND h = hwnd_.load()) PostMessageW(h, kDestroyMessage, 0, 0);
  // Comes after the posted message, which is what gets the thread out of GetMessageW.
  thread_.stop();
}

void Win32Window::run() {
  model_->opening();
  std::wstring cls = toWide(spec_.className), title = toWide(spec_.title);
  HWND h = nullptr;
  if (host_.registerClass(cls, &Win32Window::proc))
    h = CreateWindowExW(0, cls.c_str(), title.c_str(), WS_VISIBLE | kFrameStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!h) {
    open_.store(false);
    return;
  }
  sizeWindowForClient(host_.dpi, h, spec_.clientWidth, spec_.clientHeight);
  if (spec_.fitAfterSizing) fitIntoWorkArea(host_.dpi, h, log_);
  // Published only now, so requests from other threads cannot arrive before the window has its
  // size.
  hwnd_.store(h);
  // The destructor sets its mark and then reads the handle; here the handle is stored and then the
  // mark read. If the window is destroyed here, WM_DESTROY has already asked for the quit, and the
  // loop below ends.
  if (destroyRequested_.load()) DestroyWindow(h);
  if (spec_.timerMs > 0) SetTimer(h, kTimerId, spec_.timerMs, nullptr);
  SetForegroundWindow(h);
  ShowWindow(h, SW_SHOWNORMAL);
  if (spec_.raiseOnOpen) {
    raiseOnce(h);
    flash(h);
  }
  // Paints at once instead of when the queue runs empty.
  UpdateWindow(h);
  MSG m;
  // Zero is WM_QUIT and -1 an error; either ends the loop.
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  hwnd_.store(nullptr);
  open_.store(false);
}

// Windows may refuse the foreground to a background program, so the window is also lifted above
// the others and its taskbar button flashed.
void Win32Window::raiseNow(HWND h) {
  SetForegroundWindow(h);
  fitIntoWorkArea(host_.dpi, h, log_);
  raiseOnce(h);
  flash(h);
  InvalidateRect(h, nullptr, FALSE);
}

// The object comes with WM_NCCREATE and is kept in the window's user data for the messages that
// follow.
LRESULT CALLBACK Win32Window::proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  // Some messages come before the window knows its object.
  if (!self) return DefWindowProcW(h, m, w, l);
  return self->onMessage(h, m, w, l);
}

LRESULT Win32Window::onMessage(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_TIMER:
      model_->timer();
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_SIZE:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_PAINT: {
      // The braces matter: the canvas's destructor copies the picture to the window and ends the
      // paint before the case returns.
      GdiCanvas c(h, host_.dpi.scaleForWindow(h), host_.gdiLive);
      model_->paint(c);
      return 0;
    }
    case WM_CLOSE:
      // The model hears of closing only on this path; a window destroyed by its owner through
      // kDestroyMessage does not call closing().
      model_->closing();
      if (spec_.timerMs > 0) KillTimer(h, kTimerId);
      DestroyWindow(h);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETMINMAXINFO:
      clampMinSize(host_.dpi, h, reinterpret_cast<MINMAXINFO*>(l), spec_.minWidth, spec_.minHeight);
      return 0;
    case WM_LBUTTONDOWN: {
      // The halves are signed: 0xFFFF is -1, not 65535.
      int32_t x = static_cast<int16_t>(LOWORD(l)), y = static_cast<int16_t>(HIWORD(l));
      // Posted, so the click is finished before the window closes, by the same path as its Close
      // button.
      if (model_->click(x, y)) PostMessageW(h, WM_CLOSE, 0, 0);
      return 0;
    }
    case WM_DPICHANGED: {
      // The system suggests a rectangle for the new DPI; taking it keeps the window on the monitor
      // it was moved to.
      if (const RECT* r = reinterpret_cast<const RECT*>(l))
        SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      if (spec_.fitAfterSizing) fitIntoWorkArea(host_.dpi, h, log_);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case kDestroyMessage:
      DestroyWindow(h);
      return 0;
    case kRaiseMessage:
      raiseNow(h);
      return 0;
    case kFocusMessage:
      SetForegroundWindow(h);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    default:
      return DefWindowProcW(h, m, w, l);
  }
}

}  // namespace

std::unique_ptr<WindowHost> makeWin32WindowHost() { return std::make_unique<Win32WindowHost>(); }

// The cast is unchecked: the host must be one from makeWin32WindowHost().
int64_t win32PaintObjectsLive(const WindowHost& host) {
  return static_cast<const Win32WindowHost&>(host).gdiLive.load();
}

// Zero until the window is ready, and again once its loop has ended.
uintptr_t win32WindowHandle(const Window& w) {
  return reinterpret_cast<uintptr_t>(static_cast<const Win32Window&>(w).handle());
}

// Tries three calls from the newest to the oldest and stops at the first that works. A missing or
// refused call leads to the next, and if none works the process goes on as it was.
void makeProcessDpiAware() {
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user32) {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    auto setContext = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (setContext && setContext(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)))) return;
  }
  if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    using SetAwareness = HRESULT(WINAPI*)(int);
    auto setAwareness =
        reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    if (setAwareness && setAwareness(2) == S_OK) return;
  }
  if (user32) {
    using SetAware = BOOL(WINAPI*)();
    auto setAware = reinterpret_cast<SetAware>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")));
    if (setAware) setAware();
  }
}
