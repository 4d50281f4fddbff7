// One screen-view frame's host-side work on the virtual desktop's synthetic screen: grab
// (scale and cursor) into one of the frames that circulate between capture and encoder,
// JPEG, Base64, the "tv.frame" JSON and the seal of its line, next to the bare TurboJPEG
// encode of the same frame (the floor). 1600 x 900 shows the whole 1920 x 1080 screen
// scaled down (quality 55); 1600 x 1600 enlarges a 1080-pixel square of it (quality 85).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <array>
#include <vector>

#include "base/base64.h"
#include "platform/headless/headless_input.h"
#include "platform/headless/headless_screen.h"
#include "screenview/tv_geometry.h"
#include "screenview/tv_lens.h"
#include "secure/crypto.h"
#include "secure/sv1_seal.h"
#include "wire/wire_out.h"

namespace {

struct FrameCase {
  int32_t w, h, cw, ch;
  bool native() const { return cw <= w; }
  double mag() const { return static_cast<double>(w) / cw; }
};

FrameCase frameCase(const benchmark::State& state) {
  if (state.range(0) == 900) return {1600, 900, 1920, 1080};
  return {1600, 1600, 1080, 1080};
}

// The synthetic screen with the pointer on it, a capturer for the case's frame size and the
// three frames the capture loop grabs into in turn.
struct Frames {
  explicit Frames(const FrameCase& c) : f(c), screen(input) {
    input.placeCursor(700, 500);
    cap = screen.newCapturer(f.w, f.h);
    for (auto& fr : frames) fr.resize(cap->frameBytes());
  }
  std::vector<uint8_t>& next() { return frames[n++ % frames.size()]; }
  bool grab(std::vector<uint8_t>& frame) { return cap->grab(0, 0, f.cw, f.ch, frame); }
  FrameCase f;
  HeadlessInput input;
  HeadlessScreen screen;
  std::unique_ptr<ScreenCapturer> cap;
  std::array<std::vector<uint8_t>, 3> frames;
  size_t n = 0;
};

// With the grab, or from an already grabbed frame (what the pipeline adds to
// the capture itself, which on Windows is GDI's work).
void framePipeline(benchmark::State& state, bool withGrab) {
  cryptoInit();
  Frames fr(frameCase(state));
  const FrameCase& f = fr.f;
  auto jpeg = fr.screen.newJpegEncoder();
  sv1Cipher cipher(Bytes(32, 7));
  uint64_t counter = 0;
  int quality = tvQuality(f.native(), f.mag());
  size_t bytes = 0;
  for (auto& frame : fr.frames)
    if (!fr.grab(frame)) state.SkipWithError("grab");
  for (auto _ : state) {
    std::vector<uint8_t>& frame = fr.next();
    if (withGrab && !fr.grab(frame)) state.SkipWithError("grab");
    auto out = jpeg->encode(frame, f.w, f.h, quality);
    if (!out) state.SkipWithError("encode");
    bytes = out->size();
    std::string text = *encodeJSON(tvFrameMessage(f.w, f.h, 1, *out));
    auto sealed = cipher.seal(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                              sv1PrefixHostToPhone, counter++);
    std::string line = base64Encode(*sealed);
    benchmark::DoNotOptimize(line.data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
  state.counters["quality"] = quality;
}
void BM_TvFramePipeline(benchmark::State& state) { framePipeline(state, true); }
void BM_TvFrameAfterGrab(benchmark::State& state) { framePipeline(state, false); }
BENCHMARK(BM_TvFramePipeline)->Arg(900)->Arg(1600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TvFrameAfterGrab)->Arg(900)->Arg(1600)->Unit(benchmark::kMillisecond);

// The synthetic screen's grab alone, into the frames in turn.
void BM_TvGrab(benchmark::State& state) {
  Frames fr(frameCase(state));
  for (auto _ : state) {
    std::vector<uint8_t>& frame = fr.next();
    if (!fr.grab(frame)) state.SkipWithError("grab");
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_TvGrab)->Arg(900)->Arg(1600)->Unit(benchmark::kMillisecond);

// The floor: TurboJPEG alone on the same frame and quality.
void BM_TvBareTurboJpeg(benchmark::State& state) {
  Frames fr(frameCase(state));
  const FrameCase& f = fr.f;
  std::vector<uint8_t>& frame = fr.next();
  if (!fr.grab(frame)) state.SkipWithError("grab");
  tjhandle tj = tjInitCompress();
  std::vector<unsigned char> out(tjBufSize(f.w, f.h, TJSAMP_420));
  int quality = tvQuality(f.native(), f.mag());
  for (auto _ : state) {
    unsigned char* p = out.data();
    unsigned long size = out.size();
    tjCompress2(tj, frame.data(), f.w, f.w * 4, f.h, TJPF_RGBA, &p, &size, TJSAMP_420, quality,
                TJFLAG_NOREALLOC | TJFLAG_FASTDCT);
    benchmark::DoNotOptimize(p);
  }
  tjDestroy(tj);
}
BENCHMARK(BM_TvBareTurboJpeg)->Arg(900)->Arg(1600)->Unit(benchmark::kMillisecond);

}  // namespace
