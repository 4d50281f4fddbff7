// The pairing window painted by GDI into its off-screen bitmap and copied to the screen,
// at a 1080p and a 4K client, next to the floor: a window whose paint only fills its
// background (BeginPaint, the bitmap, one fill, the copy). Each paint is asked for from
// another thread, as the window's timer does not, so the figures include one thread
// switch each way. Run under Wine on a display at least 4K large:
//   xvfb-run -a -s "-screen 0 4000x2400x24" scripts/wine-run.sh build/windows/solvaray-paint-bench.exe
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "platform/headless/headless_platform.h"
#include "platform/win32/win32_windows.h"
#include "trust/pairing_code.h"
#include "ui/pairing_window.h"
#include "ui/theme.h"

namespace {

class NullLog final : public Log {
 public:
  void write(std::string_view) override {}
};

class BackgroundOnly final : public WindowModel {
 public:
  WindowSpec spec() const override { return {"SolvarayBenchWnd", "floor", 760, 620, 0, 0}; }
  void paint(Canvas& c) override { c.fill({0, 0, c.width(), c.height()}, clrBackground); }
};

double microsPerPaint(WindowHost& host, std::shared_ptr<WindowModel> model, int w, int h, int paints) {
  NullLog log;
  auto win = host.open(std::move(model), log);
  HWND hwnd = nullptr;
  for (int i = 0; i < 1000 && !hwnd; i++) {
    hwnd = reinterpret_cast<HWND>(win32WindowHandle(*win));
    if (!hwnd) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!hwnd) return -1;
  RECT r{0, 0, w, h};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE, 0);
  SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT got{};
  GetClientRect(hwnd, &got);
  if (got.right != w || got.bottom != h) std::printf("  (client is %ldx%ld)\n", got.right, got.bottom);
  for (int i = 0; i < 20; i++) RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < paints; i++) RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / paints;
}

}  // namespace

int main() {
  HeadlessPlatform platform;
  SystemClock clock;
  NullLog log;
  pairingCode code(platform, clock, log);
  code.show();
  auto host = makeWin32WindowHost();
  auto session = [] { return std::pair<bool, std::string>{false, ""}; };
  struct Size {
    const char* name;
    int w, h, paints;
  } sizes[] = {{"1920x1080", 1920, 1080, 400}, {"3840x2160", 3840, 2160, 100}};
  for (const Size& s : sizes) {
    double pairing = microsPerPaint(*host, std::make_shared<PairingWindowModel>(code, session), s.w, s.h,
                                    s.paints);
    double floor = microsPerPaint(*host, std::make_shared<BackgroundOnly>(), s.w, s.h, s.paints);
    std::printf("pairing window %s: %.0f us per paint (floor, background only: %.0f us)\n", s.name, pairing, floor);
  }
  return 0;
}
