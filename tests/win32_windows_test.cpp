#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/headless/headless_platform.h"
#include "platform/win32/win32_windows.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "trust/pairing_code.h"
#include "ui/about_window.h"
#include "ui/pairing_window.h"

namespace {

using namespace std::chrono_literals;

HWND waitForHandle(const Window& w) {
  for (int i = 0; i < 1000 && w.isOpen(); i++) {
    if (HWND h = reinterpret_cast<HWND>(win32WindowHandle(w))) return h;
    std::this_thread::sleep_for(10ms);
  }
  return nullptr;
}

bool waitClosed(const Window& w) {
  return eventually([&] { return !w.isOpen(); });
}

std::pair<bool, std::string> noSession() { return {false, ""}; }

struct Windows {
  TempDir dir;
  HeadlessPlatform platform{HeadlessOptions{dir.str(), std::string("test-pc")}};
  FakeClock clock;
  LogCapture log;
  pairingCode code{platform, clock, log};
  std::unique_ptr<Images> images = makeWin32Images();
  WindowContent content{*images};
  std::unique_ptr<WindowHost> host = makeWin32WindowHost();
};

TEST(Win32Windows, pairingWindow_paintsTenThousandTimesWithoutKeepingGdiObjects) {
  Windows f;
  f.code.show();
  auto w = f.host->open(std::make_shared<PairingWindowModel>(f.code, noSession), f.log);
  HWND h = waitForHandle(*w);
  ASSERT_NE(h, nullptr);
  auto paint = [&] { RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); };
  paint();
  // The system's count where it keeps one (Wine answers 0); the paints' own balance always.
  DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  for (int i = 0; i < 10000; i++) paint();
  DWORD after = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  // The window's own timer paints too: the balance is read once its thread has ended, not
  // in the middle of one of its paints.
  w.reset();
  EXPECT_EQ(win32PaintObjectsLive(*f.host), 0);
  EXPECT_LE(after, before + 2) << "GDI objects before " << before << ", after " << after;
  std::printf("GDI objects across 10,000 paints: system count %lu -> %lu; made and not deleted: %lld\n",
              static_cast<unsigned long>(before), static_cast<unsigned long>(after),
              static_cast<long long>(win32PaintObjectsLive(*f.host)));
}

TEST(Win32Windows, pairingWindow_onlyAClickOnTheCloseButtonClosesIt_andRetiresTheCode) {
  Windows f;
  f.code.show();
  auto model = std::make_shared<PairingWindowModel>(f.code, noSession);
  auto w = f.host->open(model, f.log);
  HWND h = waitForHandle(*w);
  ASSERT_NE(h, nullptr);
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  UiRect b = model->closeButton();
  ASSERT_GT(b.width(), 0);
  // One pixel right of the button: nothing. A close it asked for would be posted and
  // handled well within the wait.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(b.right + 1, b.bottom));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(w->isOpen());
  EXPECT_FALSE(f.code.live().empty());
  // Its bottom-right corner still counts.
  PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(b.right, b.bottom));
  ASSERT_TRUE(waitClosed(*w));
  EXPECT_EQ(f.code.live(), "");
  EXPECT_TRUE(f.log.has("SV1: pairing code retired \xE2\x80\x94 window closed before a phone paired"));
}

TEST(Win32Windows, aboutWindows_areIndependent_andTakenDownByTheirOwner) {
  Windows f;
  AboutWindows about(*f.host, f.content, f.log);
  about.show();
  about.show();
  ASSERT_EQ(about.openCount(), 2);
  // Find both and close one as the user would.
  std::vector<HWND> found;
  for (int i = 0; i < 500 && found.size() < 2; i++) {
    found.clear();
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
          wchar_t cls[64] = {};
          GetClassNameW(h, cls, 64);
          if (std::wstring(cls) == L"SolvarayAboutWnd") reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found.size() < 2) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(found.size(), 2u);
  wchar_t title[64] = {};
  GetWindowTextW(found[0], title, 64);
  EXPECT_EQ(std::wstring(title), L"About Solvaray Host");
  PostMessageW(found[0], WM_CLOSE, 0, 0);
  EXPECT_TRUE(eventually([&] { return about.openCount() == 1; }));
  EXPECT_TRUE(IsWindow(found[1]));
  about.closeAll();
  EXPECT_EQ(about.openCount(), 0);
  EXPECT_FALSE(IsWindow(found[1]));
}

TEST(Win32Windows, window_sizedForItsClientAtTheSystemScale) {
  Windows f;
  AboutWindows about(*f.host, f.content, f.log);
  auto w = f.host->open(std::make_shared<AboutWindowModel>(f.content), f.log);
  HWND h = waitForHandle(*w);
  ASSERT_NE(h, nullptr);
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  RECT rc{};
  GetClientRect(h, &rc);
  UINT dpi = GetDpiForWindow(h);
  double s = dpi ? dpi / 96.0 : 1.0;
  EXPECT_EQ(rc.right, static_cast<LONG>(560 * s + 0.5));
  EXPECT_EQ(rc.bottom, static_cast<LONG>(520 * s + 0.5));
}

// Opens an About window and keeps it until the user closes it (or a minute passes): the
// Windows test suite reads its pixels from the display.
TEST(Win32Windows, DISABLED_showForScreenshots) {
  Windows f;
  f.code.show();
  auto about = f.host->open(std::make_shared<AboutWindowModel>(f.content), f.log);
  for (int i = 0; i < 600 && about->isOpen(); i++) std::this_thread::sleep_for(100ms);
}

}  // namespace
