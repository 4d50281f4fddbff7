// The X11 desktop's figures, against an Xvfb of 1920 x 1080 the program starts itself:
// the bare XShmGetImage of a 1600 x 900 lens; the whole frame (grab of the full screen,
// box scale to 1600 x 900, cursor, JPEG at quality 55) next to bare TurboJPEG of the same
// frame (the floor); and one relative pointer move injected and flushed to the server,
// with its p50 and p99 as counters.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/x11/x11_input.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/x11_xlib.h"
#include "tests/support/xvfb_display.h"

namespace {

std::unique_ptr<XvfbDisplay> server;

const std::string& displayName() {
  if (!server) server = std::make_unique<XvfbDisplay>(XvfbDisplay::Options{.width = 1920, .height = 1080});
  return server->name();
}

void BM_X11ShmGetImage_1600x900Lens(benchmark::State& state) {
  XDisplay* d = XOpenDisplay(displayName().c_str());
  if (!d) {
    state.SkipWithError("no X server");
    return;
  }
  int s = DefaultScreen(d);
  XShmSegmentInfo info{};
  XImage* img = XShmCreateImage(d, DefaultVisual(d, s), static_cast<unsigned>(DefaultDepth(d, s)), ZPixmap, nullptr,
                                &info, 1600, 900);
  info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * 900, IPC_CREAT | 0600);
  info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  shmctl(info.shmid, IPC_RMID, nullptr);
  XShmAttach(d, &info);
  for (auto _ : state) benchmark::DoNotOptimize(XShmGetImage(d, DefaultRootWindow(d), img, 160, 90, AllPlanes));
  XShmDetach(d, &info);
  XSync(d, False);
  shmdt(info.shmaddr);
  img->data = nullptr;
  XDestroyImage(img);
  XCloseDisplay(d);
}
BENCHMARK(BM_X11ShmGetImage_1600x900Lens)->Unit(benchmark::kMillisecond);

void BM_X11FramePipeline_1600x900(benchmark::State& state) {
  std::unique_ptr<Screen> screen = makeX11Screen(displayName());
  std::unique_ptr<ScreenCapturer> cap = screen ? screen->newCapturer(1600, 900) : nullptr;
  if (!cap) {
    state.SkipWithError("no capturer");
    return;
  }
  std::unique_ptr<JpegEncoder> jpeg = screen->newJpegEncoder();
  std::vector<uint8_t> frame(cap->frameBytes());
  for (auto _ : state) {
    if (!cap->grab(0, 0, 1920, 1080, frame)) state.SkipWithError("grab failed");
    benchmark::DoNotOptimize(jpeg->encode(frame, 1600, 900, 55));
  }
}
BENCHMARK(BM_X11FramePipeline_1600x900)->Unit(benchmark::kMillisecond);

// The grab alone (XShmGetImage, scale, cursor), to see where the pipeline's time goes.
void BM_X11Grab_1600x900(benchmark::State& state) {
  std::unique_ptr<Screen> screen = makeX11Screen(displayName());
  std::unique_ptr<ScreenCapturer> cap = screen ? screen->newCapturer(1600, 900) : nullptr;
  if (!cap) {
    state.SkipWithError("no capturer");
    return;
  }
  std::vector<uint8_t> frame(cap->frameBytes());
  for (auto _ : state)
    if (!cap->grab(0, 0, 1920, 1080, frame)) state.SkipWithError("grab failed");
}
BENCHMARK(BM_X11Grab_1600x900)->Unit(benchmark::kMillisecond);

// The floor: TurboJPEG alone on a grabbed frame of the same screen.
void BM_X11FramePipeline_floorTurboJpeg(benchmark::State& state) {
  std::unique_ptr<Screen> screen = makeX11Screen(displayName());
  std::unique_ptr<ScreenCapturer> cap = screen ? screen->newCapturer(1600, 900) : nullptr;
  if (!cap) {
    state.SkipWithError("no capturer");
    return;
  }
  std::vector<uint8_t> frame(cap->frameBytes());
  if (!cap->grab(0, 0, 1920, 1080, frame)) state.SkipWithError("grab failed");
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  for (auto _ : state) {
    tjCompress2(tj, frame.data(), 1600, 0, 900, TJPF_RGBA, &out, &size, TJSAMP_420, 55, TJFLAG_FASTDCT);
    benchmark::DoNotOptimize(size);
  }
  tjFree(out);
  tjDestroy(tj);
}
BENCHMARK(BM_X11FramePipeline_floorTurboJpeg)->Unit(benchmark::kMillisecond);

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
