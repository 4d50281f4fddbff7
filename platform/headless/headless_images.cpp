/*
 * Decodes PNG bytes into RGBA pictures with libspng and hands out copies of the built-in logo.
 * Each decode makes its own context, so nothing carries over between calls, and a failed step
 * returns an Error rather than a partial picture.
 */
#include "platform/headless/headless_images.h"

#include <spng.h>

namespace {

class SpngImages final : public Images {
 public:
  std::vector<uint8_t> logoPng() override {
    std::span<const uint8_t> b = embeddedLogoPng();
    return {b.begin(), b.end()};
  }

  Result<RgbaImage> decodePng(std::span<const uint8_t> png) override {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) return Error("png: no decoder");
    // The picture is ours, but a damaged one must not take memory without bound.
    spng_set_image_limits(ctx.get(), 8192, 8192);
    // libspng keeps this pointer instead of copying the bytes, so the input must stay alive until
    // the decode below is done.
    if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return Error("png: unreadable");
    spng_ihdr ihdr{};
    if (int r = spng_get_ihdr(ctx.get(), &ihdr); r != 0) return Error(std::string("png: ") + spng_strerror(r));
    size_t size = 0;
    if (int r = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); r != 0)
      return Error(std::string("png: ") + spng_strerror(r));
    RgbaImage img;
    img.width = static_cast<int32_t>(ihdr.width);
    img.height = static_cast<int32_t>(ihdr.height);
    img.rgba.resize(size);
    // SPNG_DECODE_TRNS applies a tRNS chunk to the alpha channel; without it such pixels would
    // come out opaque.
    if (int r = spng_decode_image(ctx.get(), img.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); r != 0)
      return Error(std::string("png: ") + spng_strerror(r));
    return img;
  }
};

}  // namespace

std::unique_ptr<Images> makeHeadlessImages() { return std::make_unique<SpngImages>(); }
