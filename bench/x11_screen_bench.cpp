// The X11 desktop's figures, against an Xvfb of 1920 x 1080 the program starts itself and
// paints as a working desktop (a photo-like wallpaper, windows of text): a black screen
// would flatter the JPEG floor. The bare XShmGetImage of a 1600 x 900 lens and of the whole
// screen, and of the whole screen read through once; the frame
// pipeline for a 1600 x 900 and an 800 x 450 view of the whole screen in three stages (the
// grab alone: XShmGetImage, box scale, cursor; the grab and JPEG at quality 55; and bare
// TurboJPEG of the same frame, the floor); and one relative pointer move injected and
// flushed to the server, with its p50 and p99 as counters.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <memory>
#include <vector>

#include "platform/x11/x11_input.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/x11_xlib.h"
#include "tests/support/xvfb_display.h"

namespace {

std::unique_ptr<XvfbDisplay> server;

// A desktop as people have one: a wallpaper with the soft gradients and grain of a photo,
// and four white windows full of lines of text in the server's own font.
void paintDesktop(const std::string& name) {
  XDisplay* d = XOpenDisplay(name.c_str());
  if (!d) return;
  const int s = DefaultScreen(d);
  const int w = DisplayWidth(d, s), h = DisplayHeight(d, s);
  XImage* img = XCreateImage(d, DefaultVisual(d, s), static_cast<unsigned>(DefaultDepth(d, s)), ZPixmap, 0, nullptr,
                             static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  if (!img) {
    XCloseDisplay(d);
    return;
  }
  std::vector<char> pixels(static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(h));
  img->data = pixels.data();
  std::mt19937 grain(29);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double u = x / 240.0, v = y / 180.0;
      const int n = static_cast<int>(grain() % 5) - 2;
      auto ch = [&](double f) { return static_cast<unsigned long>(std::clamp(static_cast<int>(f) + n, 0, 255)); };
      XPutPixel(img, x, y,
                (ch(110 + 70 * std::sin(u + 0.7 * v)) << 16) | (ch(120 + 60 * std::cos(0.8 * u - v)) << 8) |
                    ch(140 + 80 * std::sin(0.5 * u * v)));
    }
  const XWindow root = RootWindow(d, s);
  const Pixmap pm = XCreatePixmap(d, root, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                  static_cast<unsigned>(DefaultDepth(d, s)));
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XPutImage(d, pm, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  img->data = nullptr;
  XDestroyImage(img);
  const char* words[] = {"screen", "view", "phone", "the", "frame", "of", "a", "desktop", "with", "text", "slide",
                         "meeting", "notes", "2026", "budget", "and", "figures", "per", "quarter", "draft"};
  std::mt19937 pick(7);
  const int windows[][4] = {{40, 30, 900, 620}, {980, 60, 900, 480}, {120, 680, 760, 360}, {960, 580, 920, 460}};
  for (const auto& r : windows) {
    XSetForeground(d, gc, WhitePixel(d, s));
    XFillRectangle(d, pm, gc, r[0], r[1], static_cast<unsigned>(r[2]), static_cast<unsigned>(r[3]));
    XSetForeground(d, gc, BlackPixel(d, s));
    XDrawRectangle(d, pm, gc, r[0], r[1], static_cast<unsigned>(r[2]), static_cast<unsigned>(r[3]));
    // Lines of ragged length with room between them, as a document or a mail shows.
    for (int line = r[1] + 24; line < r[1] + r[3] - 6; line += 18) {
      const auto len = static_cast<size_t>((r[2] / 6 - 4) * static_cast<int>(40 + pick() % 61) / 100);
      std::string text;
      while (text.size() < len) text += std::string(words[pick() % 20]) + " ";
      text.resize(len);
      XDrawString(d, pm, gc, r[0] + 8, line, text.c_str(), static_cast<int>(text.size()));
    }
  }
  XSetWindowBackgroundPixmap(d, root, pm);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XFreePixmap(d, pm);
  XSync(d, False);
  XCloseDisplay(d);
}

const std::string& displayName() {
  if (!server) {
    server = std::make_unique<XvfbDisplay>(XvfbDisplay::Options{.width = 1920, .height = 1080});
    paintDesktop(server->name());
  }
  return server->name();
}

// Arguments: the lens's width and height, and whether each grabbed picture is then read
// through once (summed), the least any scaler must do with it: what the grab costs when the
// server has just written the picture from another core.
void BM_X11ShmGetImage(benchmark::State& state) {
  const auto w = static_cast<unsigned>(state.range(0)), h = static_cast<unsigned>(state.range(1));
  const bool read = state.range(2) != 0;
  XDisplay* d = XOpenDisplay(displayName().c_str());
  if (!d) {
    state.SkipWithError("no X server");
    return;
  }
  int s = DefaultScreen(d);
  XShmSegmentInfo info{};
  XImage* img = XShmCreateImage(d, DefaultVisual(d, s), static_cast<unsigned>(DefaultDepth(d, s)), ZPixmap, nullptr,
                                &info, w, h);
  info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * h, IPC_CREAT | 0600);
  info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  shmctl(info.shmid, IPC_RMID, nullptr);
  XShmAttach(d, &info);
  const size_t bytes = static_cast<size_t>(img->bytes_per_line) * h;
  for (auto _ : state) {
    benchmark::DoNotOptimize(XShmGetImage(d, DefaultRootWindow(d), img, (1920 - static_cast<int>(w)) / 2,
                                          (1080 - static_cast<int>(h)) / 2, AllPlanes));
    if (read) {
      // Four sums, so the loads are not waiting on one add chain: what bounds this is the memory.
      uint64_t sum[4] = {};
      for (size_t i = 0; i + 32 <= bytes; i += 32)
        for (size_t k = 0; k < 4; ++k) {
          uint64_t v;
          std::memcpy(&v, img->data + i + 8 * k, 8);
          sum[k] += v;
        }
      benchmark::DoNotOptimize(sum[0] + sum[1] + sum[2] + sum[3]);
    }
  }
  XShmDetach(d, &info);
  XSync(d, False);
  shmdt(info.shmaddr);
  img->data = nullptr;
  XDestroyImage(img);
  XCloseDisplay(d);
}
BENCHMARK(BM_X11ShmGetImage)->Args({1600, 900, 0})->Args({1920, 1080, 0})->Args({1920, 1080, 1})->Unit(benchmark::kMillisecond);

enum class Stage { grab, grabAndJpeg, bareJpeg };

// Arguments: the view's width and height; the lens is the whole screen.
void framePipeline(benchmark::State& state, Stage stage) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  std::unique_ptr<Screen> screen = makeX11Screen(displayName());
  std::unique_ptr<ScreenCapturer> cap = screen ? screen->newCapturer(w, h) : nullptr;
  if (!cap) {
    state.SkipWithError("no capturer");
    return;
  }
  std::unique_ptr<JpegEncoder> jpeg = screen->newJpegEncoder();
  std::vector<uint8_t> frame(cap->frameBytes());
  if (!cap->grab(0, 0, 1920, 1080, frame)) state.SkipWithError("grab failed");
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  for (auto _ : state) {
    if (stage != Stage::bareJpeg && !cap->grab(0, 0, 1920, 1080, frame)) state.SkipWithError("grab failed");
    if (stage == Stage::grabAndJpeg) {
      auto bytes = jpeg->encode(frame, w, h, 55);
      size = bytes ? bytes->size() : 0;
    } else if (stage == Stage::bareJpeg) {
      tjCompress2(tj, frame.data(), w, 0, h, TJPF_RGBA, &out, &size, TJSAMP_420, 55, TJFLAG_FASTDCT);
    }
    benchmark::DoNotOptimize(size);
  }
  if (stage != Stage::grab) state.counters["jpeg_bytes"] = static_cast<double>(size);
  tjFree(out);
  tjDestroy(tj);
}
BENCHMARK_CAPTURE(framePipeline, X11Grab, Stage::grab)->Args({1600, 900})->Args({800, 450})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(framePipeline, X11FramePipeline, Stage::grabAndJpeg)
    ->Args({1600, 900})
    ->Args({800, 450})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(framePipeline, X11FramePipeline_floorTurboJpeg, Stage::bareJpeg)
    ->Args({1600, 900})
    ->Args({800, 450})
    ->Unit(benchmark::kMillisecond);

// One "mm" record from the input service's call to the flush that hands it to the server.
void BM_X11PointerMove_toXFlush(benchmark::State& state) {
  std::unique_ptr<Input> input = makeX11Input(displayName());
  if (!input) {
    state.SkipWithError("no XTest");
    return;
  }
  InputRecord r;
  r.type = InputRecord::kMouse;
  r.dwFlags = kMouseMove;
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    r.dx = (i++ % 2) ? 3 : -3;
    auto t0 = std::chrono::steady_clock::now();
    input->sendInput({&r, 1});
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_X11PointerMove_toXFlush)->Unit(benchmark::kMicrosecond);

}  // namespace
