// JPEG with libjpeg-turbo's TurboJPEG: one compressor per encoder, and an output buffer
// of the worst-case size for the frame, allocated once per size and reused.
#include <turbojpeg.h>

#include "platform/headless/headless_screen.h"

namespace {

class TurboJpegEncoder final : public JpegEncoder {
 public:
  TurboJpegEncoder() : tj_(tjInitCompress()) {}
  ~TurboJpegEncoder() override {
    if (tj_) tjDestroy(tj_);
  }
  // A copy would share the handle, and both destructors would destroy it.
  TurboJpegEncoder(const TurboJpegEncoder&) = delete;
  TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

  // The returned span points into buf_, so it holds only until the next encode or the encoder's
  // end.
  std::optional<std::span<const uint8_t>> encode(std::span<const uint8_t> rgba, int32_t width, int32_t height,
                                                 int quality) override {
    // Rows must be packed: 1920 by 1080 needs 8294400 bytes. The cast widens the product before it
    // can overflow an int.
    if (!tj_ || width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * height * 4)
      return std::nullopt;
    unsigned long cap = tjBufSize(width, height, TJSAMP_420);
    if (cap == static_cast<unsigned long>(-1)) return std::nullopt;
    if (buf_.size() < cap) buf_.resize(cap);
    unsigned char* out = buf_.data();
    unsigned long size = cap;
    // NOREALLOC makes the library write into buf_ instead of allocating. size goes in as the
    // capacity and comes back as the JPEG's length.
    int rc = tjCompress2(tj_, rgba.data(), width, width * 4, height, TJPF_RGBA, &out, &size, TJSAMP_420, quality,
                         TJFLAG_NOREALLOC | TJFLAG_FASTDCT);
    if (rc != 0 || out != buf_.data()) return std::nullopt;
    return std::span<const uint8_t>(buf_.data(), size);
  }

 private:
  tjhandle tj_;
  std::vector<uint8_t> buf_;
};

}  // namespace

std::unique_ptr<JpegEncoder> makeHeadlessJpegEncoder() { return std::make_unique<TurboJpegEncoder>(); }
