// One screen-view frame's host-side work on Windows (run under Wine here): the GDI grab
// (BitBlt of the lens, cursor, box scale to RGBA) into the frame the encoder reads, the WIC JPEG
// encoding, Base64, the "tv.frame" JSON and the seal of its line, each timed, next to the
// bare WIC encoding of the same frame. 1600 x 900 shows a 1920 x 1080 screen scaled down
// (quality 55); 1600 x 1600 enlarges a 1080-pixel square of it (quality 85). Needs a
// screen at least 1920 x 1080:
//   xvfb-run -a -s "-screen 0 1920x1080x24" scripts/wine-run.sh build/windows/solvaray-screenview-bench.exe [FRAMES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/base64.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/win32_windows.h"
#include "screenview/tv_geometry.h"
#include "screenview/tv_lens.h"
#include "secure/crypto.h"
#include "secure/sv1_seal.h"
#include "wire/wire_out.h"

using namespace std::chrono;

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void measure(Screen& screen, int32_t w, int32_t h, int32_t cw, int32_t ch, int frames) {
  auto cap = screen.newCapturer(w, h);
  auto jpeg = screen.newJpegEncoder();
  if (!cap || !jpeg) {
    std::printf("%dx%d: no capturer or encoder\n", w, h);
    return;
  }
  int quality = tvQuality(cw <= w, static_cast<double>(w) / cw);
  std::vector<uint8_t> buf(cap->frameBytes());
  sv1Cipher cipher(Bytes(32, 7));
  uint64_t counter = 0;
  std::vector<double> grab, encode, rest, total;
  size_t bytes = 0;
  for (int i = 0; i < frames + 3; i++) {
    auto t0 = steady_clock::now();
    if (!cap->grab(0, 0, cw, ch, buf)) {
      std::printf("grab failed\n");
      return;
    }
    auto t1 = steady_clock::now();
    auto out = jpeg->encode(buf, w, h, quality);
    auto t2 = steady_clock::now();
    if (!out) {
      std::printf("encode failed\n");
      return;
    }
    bytes = out->size();
    std::string text = *encodeJSON(tvFrameMessage(w, h, 1, *out));
    auto sealed = cipher.seal(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                              sv1PrefixHostToPhone, counter++);
    std::string line = base64Encode(*sealed);
    auto t3 = steady_clock::now();
    if (i < 3) continue;  // warm-up
    grab.push_back(duration<double, std::milli>(t1 - t0).count());
    encode.push_back(duration<double, std::milli>(t2 - t1).count());
    rest.push_back(duration<double, std::milli>(t3 - t2).count());
    total.push_back(duration<double, std::milli>(t3 - t0).count());
  }
  // The floor: the encoder alone on the last frame.
  std::vector<double> bare;
  for (int i = 0; i < frames; i++) {
    auto t0 = steady_clock::now();
    (void)jpeg->encode(buf, w, h, quality);
    bare.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  std::printf("%dx%d of %dx%d q%d: frame %.2f ms (grab+copy %.2f, JPEG %.2f, Base64+JSON+seal %.2f), "
              "bare WIC JPEG %.2f ms, %.2fx; %zu JPEG bytes; %.1f frames/s possible\n",
              w, h, cw, ch, quality, median(total), median(grab), median(encode), median(rest), median(bare),
              median(total) / median(bare), bytes, 1000 / median(total));
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 60;
  cryptoInit();
  makeProcessDpiAware();  // as the program does at start
  auto screen = makeWin32Screen();
  Screen::Size s = screen->primarySize();
  std::printf("screen %dx%d at %d dpi\n", s.w, s.h, screen->dpi());
  measure(*screen, 1600, 900, std::min(s.w, 1920), std::min(s.h, 1080), frames);
  measure(*screen, 1600, 1600, std::min(s.h, 1080), std::min(s.h, 1080), frames);
  return 0;
}
