/*
 * Blends images onto the window colour and keeps the logo; decoding runs outside the lock, which
 * covers only the pointer swap, so a bitmap already handed out stays valid.
 */
#include "ui/theme.h"

namespace {
// Alpha 255 gives c and 0 gives bg; c 200, a 128 and bg 10 give 26870 / 255 = 105, rounded down.
uint8_t over(uint8_t c, uint8_t a, uint8_t bg) { return static_cast<uint8_t>((c * a + bg * (255 - a)) / 255); }
}  // namespace

Bitmap blendOntoBackground(const RgbaImage& image) {
  Bitmap b;
  size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  if (image.width <= 0 || image.height <= 0 || image.rgba.size() < n * 4) return b;
  b.width = image.width;
  b.height = image.height;
  b.bgra.resize(n * 4);
  const uint8_t bgR = clrBackground & 0xFF, bgG = (clrBackground >> 8) & 0xFF, bgB = (clrBackground >> 16) & 0xFF;
  for (size_t i = 0; i < n; i++) {
    const uint8_t* s = &image.rgba[i * 4];
    uint8_t* d = &b.bgra[i * 4];
    // Red and blue trade places, from RGBA to BGRA.
    d[0] = over(s[2], s[3], bgB);
    d[1] = over(s[1], s[3], bgG);
    d[2] = over(s[0], s[3], bgR);
    d[3] = 255;
  }
  return b;
}

void WindowContent::prepAboutContent() {
  auto logo = std::make_shared<Bitmap>();
  std::vector<uint8_t> png = images_.logoPng();
  if (!png.empty()) {
    Result<RgbaImage> decoded = images_.decodePng(png);
    if (decoded) *logo = blendOntoBackground(*decoded);
  }
  std::lock_guard<std::mutex> lk(mu_);
  logo_ = std::move(logo);
}

std::shared_ptr<const Bitmap> WindowContent::logo() const {
  std::lock_guard<std::mutex> lk(mu_);
  return logo_;
}
