// The Windows grab two ways, under Wine here: GDI's HALFTONE StretchBlt of the lens into a
// frame-sized section (then blue-green-red to RGBA, as the capturer does), against a BitBlt
// of the lens rectangle followed by our box scaler (which swaps red and blue on the way).
// Each is timed on the bare screen, then with a window of small text over a gradient
// covering it, so both have something worth looking at; with an output folder, each way's
// frame of the text is written there as a PPM to be compared by eye. Times are medians of
// wall time and of this thread's CPU time (under Wine, the X server's part shows only in
// the first).
//   xvfb-run -a -s "-screen 0 1920x1080x24" scripts/wine-run.sh build/windows/solvaray-grab-bench.exe [FRAMES] [DIR]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pixels/box_scale.h"
#include "platform/win32/win32_dib.h"
#include "platform/win32/win32_windows.h"

using namespace std::chrono;

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

LRESULT CALLBACK paintText(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  for (int y = 0; y < r.bottom; y += 8) {
    RECT band{0, y, r.right, y + 8};
    HBRUSH b = CreateSolidBrush(RGB(40 + y * 150 / std::max<LONG>(1, r.bottom), 90, 200 - y * 120 / std::max<LONG>(1, r.bottom)));
    FillRect(dc, &band, b);
    DeleteObject(b);
  }
  RECT page{60, 40, r.right - 60, r.bottom - 40};
  FillRect(dc, &page, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY, 0, L"Tahoma");
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  const wchar_t* words[] = {L"quarterly", L"figures", L"meeting", L"notes", L"the", L"screen", L"view", L"of",
                            L"a", L"phone", L"budget", L"2026", L"draft", L"slide", L"and", L"text"};
  unsigned seed = 7;
  for (int y = page.top + 8; y < page.bottom - 14; y += 14) {
    std::wstring line;
    while (line.size() < 230) {
      seed = seed * 1103515245u + 12345u;
      line += words[(seed >> 16) % 16];
      line += L' ';
    }
    SetTextColor(dc, (y / 14) % 7 == 0 ? RGB(200, 0, 0) : RGB(0, 0, 0));
    TextOutW(dc, page.left + 10, y, line.c_str(), static_cast<int>(line.size()));
  }
  SelectObject(dc, old);
  DeleteObject(font);
  EndPaint(hwnd, &ps);
  return 0;
}

HWND showTextWindow(int w, int h) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = paintText;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"SolvarayGrabBench";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"grab bench", WS_POPUP | WS_VISIBLE, 0, 0, w, h,
                              nullptr, nullptr, wc.hInstance, nullptr);
  UpdateWindow(hwnd);
  // Let the window reach the screen before anything is grabbed.
  auto until = steady_clock::now() + milliseconds(1500);
  MSG m;
  while (steady_clock::now() < until) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(10);
  }
  return hwnd;
}

void writePpm(const std::string& path, const std::vector<uint8_t>& rgba, int32_t w, int32_t h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (size_t i = 0; i < rgba.size(); i += 4) std::fwrite(&rgba[i], 1, 3, f);
  std::fclose(f);
}

double threadCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto ms = [](FILETIME f) { return ((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e4; };
  return ms(kernel) + ms(user);
}

void toRGBA(const DibSection& dib, std::vector<uint8_t>& out) {
  const auto px = dib.pixels();
  for (size_t i = 0; i + 3 < out.size() && i + 3 < px.size(); i += 4) {
    out[i] = px[i + 2], out[i + 1] = px[i + 1], out[i + 2] = px[i];
    out[i + 3] = 255;
  }
}

void measure(const char* what, HDC screen, int32_t cw, int32_t ch, int32_t w, int32_t h, int frames,
             const std::string& dir) {
  DibSection frame(w, h), lens(cw, ch);
  if (!frame || !lens) {
    std::printf("%dx%d: no sections\n", w, h);
    return;
  }
  SetStretchBltMode(frame.dc(), HALFTONE);
  SetBrushOrgEx(frame.dc(), 0, 0, nullptr);
  std::vector<uint8_t> a(static_cast<size_t>(w) * h * 4), b(a.size());
  std::vector<double> stretch, stretchCpu, blit, blitCpu;
  // Thread CPU time ticks coarsely, so it is summed over the run rather than taken per frame.
  double cpuA = 0, cpuB = 0;
  for (int i = 0; i < frames + 3; i++) {
    const double c0 = threadCpuMs();
    auto t0 = steady_clock::now();
    StretchBlt(frame.dc(), 0, 0, w, h, screen, 0, 0, cw, ch, SRCCOPY);
    GdiFlush();
    toRGBA(frame, a);
    auto t1 = steady_clock::now();
    const double c1 = threadCpuMs();
    BitBlt(lens.dc(), 0, 0, cw, ch, screen, 0, 0, SRCCOPY);
    GdiFlush();
    boxScale(lens.pixels().data(), cw * 4, cw, ch, b.data(), w, h, true);
    auto t2 = steady_clock::now();
    const double c2 = threadCpuMs();
    if (i < 3) continue;  // warm-up
    stretch.push_back(duration<double, std::milli>(t1 - t0).count());
    blit.push_back(duration<double, std::milli>(t2 - t1).count());
    cpuA += c1 - c0;
    cpuB += c2 - c1;
  }
  std::printf("%s %dx%d of %dx%d: HALFTONE StretchBlt + to RGBA %.2f ms (CPU %.2f); BitBlt + boxScale %.2f ms "
              "(CPU %.2f)\n",
              what, w, h, cw, ch, median(stretch), cpuA / frames, median(blit), cpuB / frames);
  if (!dir.empty()) {
    writePpm(dir + "/stretchblt-" + std::to_string(w) + ".ppm", a, w, h);
    writePpm(dir + "/boxscale-" + std::to_string(w) + ".ppm", b, w, h);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 40;
  const std::string dir = argc > 2 ? argv[2] : "";
  makeProcessDpiAware();  // as the program does at start
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  std::printf("screen %dx%d\n", sw, sh);
  HDC screen = GetDC(nullptr);
  const int32_t cw = std::min(sw, 1920), ch = std::min(sh, 1080);
  measure("bare screen", screen, cw, ch, 1600, 900, frames, "");
  measure("bare screen", screen, cw, ch, 800, 450, frames, "");
  HWND text = showTextWindow(sw, sh);
  measure("text window", screen, cw, ch, 1600, 900, frames, dir);
  measure("text window", screen, cw, ch, 800, 450, frames, dir);
  ReleaseDC(nullptr, screen);
  DestroyWindow(text);
  return 0;
}
