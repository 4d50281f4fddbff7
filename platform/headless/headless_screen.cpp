#include "platform/headless/headless_screen.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kCursorPx = 32, kCursorMinPx = 10;

// RGBA of the whole picture at the given size, made once per picture and size.
std::shared_ptr<const std::vector<uint8_t>> renderedPicture(HeadlessScreen::Shared& s, Screen::Size size) {
  std::lock_guard<std::mutex> lk(s.mu);
  if (s.rendered && s.renderedGeneration == s.generation && s.renderedSize == size) return s.rendered;
  auto px = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(size.w) * size.h * 4);
  uint8_t* p = px->data();
  for (int32_t y = 0; y < size.h; y++)
    for (int32_t x = 0; x < size.w; x++, p += 4) {
      HeadlessScreen::Rgb c = s.picture ? s.picture(x, y) : HeadlessScreen::defaultPicture(x, y);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 255;
    }
  s.rendered = std::move(px);
  s.renderedGeneration = s.generation;
  s.renderedSize = size;
  return s.rendered;
}

class HeadlessCapturer final : public ScreenCapturer {
 public:
  HeadlessCapturer(std::shared_ptr<HeadlessScreen::Shared> shared, HeadlessScreen& screen, HeadlessInput& input,
                   int32_t w, int32_t h)
      : shared_(std::move(shared)), screen_(screen), input_(input), w_(w), h_(h),
        rgba_(static_cast<size_t>(w) * h * 4), cols_(static_cast<size_t>(w)) {}
  ~HeadlessCapturer() override {
    std::lock_guard<std::mutex> lk(shared_->mu);
    shared_->live--;
  }

  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }
  std::span<const uint8_t> rgba() const override { return rgba_; }

  bool grab(int32_t x, int32_t y, int32_t cw, int32_t ch) override {
    if (cw <= 0 || ch <= 0) return false;
    {
      std::lock_guard<std::mutex> lk(shared_->mu);
      if (shared_->grabFails) return false;
    }
    Screen::Size size = screen_.primarySize();
    auto picture = renderedPicture(*shared_, size);
    // Nearest screen pixel to each frame pixel's centre; outside the screen is black.
    for (int32_t ox = 0; ox < w_; ox++)
      cols_[ox] = x + static_cast<int32_t>((int64_t{ox} * 2 + 1) * cw / (int64_t{w_} * 2));
    for (int32_t oy = 0; oy < h_; oy++) {
      int32_t sy = y + static_cast<int32_t>((int64_t{oy} * 2 + 1) * ch / (int64_t{h_} * 2));
      uint8_t* out = rgba_.data() + static_cast<size_t>(oy) * w_ * 4;
      if (sy < 0 || sy >= size.h) {
        for (int32_t ox = 0; ox < w_; ox++, out += 4) out[0] = out[1] = out[2] = 0, out[3] = 255;
        continue;
      }
      const uint8_t* row = picture->data() + static_cast<size_t>(sy) * size.w * 4;
      for (int32_t ox = 0; ox < w_; ox++, out += 4) {
        int32_t sx = cols_[ox];
        if (sx < 0 || sx >= size.w) {
          out[0] = out[1] = out[2] = 0, out[3] = 255;
        } else {
          std::memcpy(out, row + static_cast<size_t>(sx) * 4, 4);
        }
      }
    }
    drawCursor(x, y, cw, ch);
    return true;
  }

 private:
  void drawCursor(int32_t x, int32_t y, int32_t cw, int32_t ch) {
    {
      std::lock_guard<std::mutex> lk(shared_->mu);
      if (!shared_->cursorShown) return;
    }
    auto cur = input_.cursorPos();
    if (!cur) return;
    double sx = static_cast<double>(w_) / cw, sy = static_cast<double>(h_) / ch;
    int32_t left = static_cast<int32_t>((cur->x - x) * sx), top = static_cast<int32_t>((cur->y - y) * sy);
    int32_t cwPx = std::max(kCursorMinPx, static_cast<int32_t>(kCursorPx * sx));
    int32_t chPx = std::max(kCursorMinPx, static_cast<int32_t>(kCursorPx * sy));
    HeadlessScreen::Rgb c = HeadlessScreen::kCursorColour;
    for (int32_t py = std::max(0, top); py < std::min(h_, top + chPx); py++)
      for (int32_t px = std::max(0, left); px < std::min(w_, left + cwPx); px++) {
        uint8_t* o = rgba_.data() + (static_cast<size_t>(py) * w_ + px) * 4;
        o[0] = c.r, o[1] = c.g, o[2] = c.b, o[3] = 255;
      }
  }

  std::shared_ptr<HeadlessScreen::Shared> shared_;
  HeadlessScreen& screen_;
  HeadlessInput& input_;
  int32_t w_, h_;
  std::vector<uint8_t> rgba_;
  std::vector<int32_t> cols_;
};

class FailableEncoder final : public JpegEncoder {
 public:
  FailableEncoder(std::shared_ptr<HeadlessScreen::Shared> shared, std::unique_ptr<JpegEncoder> inner)
      : shared_(std::move(shared)), inner_(std::move(inner)) {}
  std::optional<std::span<const uint8_t>> encode(std::span<const uint8_t> rgba, int32_t width, int32_t height,
                                                 int quality) override {
    {
      std::lock_guard<std::mutex> lk(shared_->mu);
      if (shared_->encodeFails) return std::nullopt;
    }
    return inner_->encode(rgba, width, height, quality);
  }

 private:
  std::shared_ptr<HeadlessScreen::Shared> shared_;
  std::unique_ptr<JpegEncoder> inner_;
};

}  // namespace

HeadlessScreen::Rgb HeadlessScreen::defaultPicture(int32_t x, int32_t y) {
  return {static_cast<uint8_t>(x & 255), static_cast<uint8_t>(y & 255),
          static_cast<uint8_t>(64 * ((x >> 8) & 1) + 128 * ((y >> 8) & 1))};
}

Screen::Size HeadlessScreen::primarySize() {
  return {input_.systemMetric(kMetricPrimaryWidth), input_.systemMetric(kMetricPrimaryHeight)};
}

int32_t HeadlessScreen::dpi() {
  std::lock_guard<std::mutex> lk(shared_->mu);
  return shared_->dpi;
}

std::unique_ptr<ScreenCapturer> HeadlessScreen::newCapturer(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  {
    std::lock_guard<std::mutex> lk(shared_->mu);
    if (shared_->unavailable) return nullptr;
    shared_->made++;
    shared_->live++;
  }
  return std::make_unique<HeadlessCapturer>(shared_, *this, input_, width, height);
}

std::unique_ptr<JpegEncoder> HeadlessScreen::newJpegEncoder() {
  auto inner = makeHeadlessJpegEncoder();
  if (!inner) return nullptr;
  return std::make_unique<FailableEncoder>(shared_, std::move(inner));
}

void HeadlessScreen::setPicture(Picture p) {
  std::lock_guard<std::mutex> lk(shared_->mu);
  shared_->picture = std::move(p);
  shared_->generation++;
}

HeadlessScreen::Rgb HeadlessScreen::pixel(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> lk(shared_->mu);
  return shared_->picture ? shared_->picture(x, y) : defaultPicture(x, y);
}

void HeadlessScreen::setDpi(int32_t dpi) {
  std::lock_guard<std::mutex> lk(shared_->mu);
  shared_->dpi = dpi;
}

void HeadlessScreen::setCursorShown(bool shown) {
  std::lock_guard<std::mutex> lk(shared_->mu);
  shared_->cursorShown = shown;
}

void HeadlessScreen::setCaptureUnavailable(bool unavailable) {
  std::lock_guard<std::mutex> lk(shared_->mu);
  shared_->unavailable = unavailable;
}

void HeadlessScreen::setGrabFails(bool fails) {
  std::lock_guard<std::mutex> lk(shared_->mu);
  shared_->grabFails = fails;
}

void HeadlessScreen::setEncodeFails(bool fails) {
  std::lock_guard<std::mutex> lk(shared_->mu);
  shared_->encodeFails = fails;
}

int HeadlessScreen::capturersMade() {
  std::lock_guard<std::mutex> lk(shared_->mu);
  return shared_->made;
}

int HeadlessScreen::capturersLive() {
  std::lock_guard<std::mutex> lk(shared_->mu);
  return shared_->live;
}
