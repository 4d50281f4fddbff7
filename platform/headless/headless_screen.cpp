#include "platform/headless/headless_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/pixels/box_scale.h"

namespace {

constexpr int32_t kCursorPx = 32, kCursorMinPx = 10;

// The smallest rectangle holding every monitor.
Monitor boundingBox(const std::vector<Monitor>& list) {
  int64_t l = list[0].x, t = list[0].y, r = l + list[0].w, b = t + list[0].h;
  for (const Monitor& m : list) {
    l = std::min<int64_t>(l, m.x), t = std::min<int64_t>(t, m.y);
    r = std::max<int64_t>(r, int64_t{m.x} + m.w), b = std::max<int64_t>(b, int64_t{m.y} + m.h);
  }
  return {static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r - l), static_cast<int32_t>(b - t)};
}

// RGBA of the whole picture over the monitors' box, made once per picture and layout.
std::shared_ptr<const std::vector<uint8_t>> renderedPicture(HeadlessScreen::Shared& s,
                                                             const std::vector<Monitor>& monitors, Monitor& box) {
  std::lock_guard<std::mutex> lk(s.mu);
  box = boundingBox(monitors);
  if (s.rendered && s.renderedGeneration == s.generation && s.renderedBox == box) return s.rendered;
  auto px = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(box.w) * box.h * 4);
  uint8_t* p = px->data();
  for (int32_t y = box.y; y < box.y + box.h; y++)
    for (int32_t x = box.x; x < box.x + box.w; x++, p += 4) {
      bool shown = monitors.size() == 1 || std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& m) {
                     return x >= m.x && x - m.x < m.w && y >= m.y && y - m.y < m.h;
                   });
      HeadlessScreen::Rgb c = !shown ? HeadlessScreen::Rgb{}
                              : s.picture ? s.picture(x, y)
                                          : HeadlessScreen::defaultPicture(x, y);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 255;
    }
  s.rendered = std::move(px);
  s.renderedGeneration = s.generation;
  s.renderedBox = box;
  return s.rendered;
}

class HeadlessCapturer final : public ScreenCapturer {
 public:
  HeadlessCapturer(std::shared_ptr<HeadlessScreen::Shared> shared, HeadlessScreen& screen, HeadlessInput& input,
                   int32_t w, int32_t h)
      : shared_(std::move(shared)), screen_(screen), input_(input), w_(w), h_(h) {}
  ~HeadlessCapturer() override {
    std::lock_guard<std::mutex> lk(shared_->mu);
    shared_->live--;
  }

  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }

  bool grab(int32_t x, int32_t y, int32_t cw, int32_t ch, std::span<uint8_t> frame) override {
    if (cw <= 0 || ch <= 0 || frame.size() < frameBytes()) return false;
    {
      std::lock_guard<std::mutex> lk(shared_->mu);
      if (shared_->grabFails) return false;
    }
    Grabbed now = seen(x, y, cw, ch);
    Monitor box;
    auto picture = renderedPicture(*shared_, screen_.monitors(), box);
    scale(*picture, {box.w, box.h}, x - box.x, y - box.y, cw, ch, frame.data());
    drawCursor(x, y, cw, ch, frame);
    last_ = now;
    return true;
  }

  // The picture's generation says whether it was painted again, as a damage report would.
  bool unchangedSinceLastGrab(int32_t x, int32_t y, int32_t cw, int32_t ch) override {
    {
      std::lock_guard<std::mutex> lk(shared_->mu);
      if (shared_->grabFails) return false;
    }
    return last_ && *last_ == seen(x, y, cw, ch);
  }

 private:
  // What a grab showed: the rectangle, the picture's generation and the cursor.
  struct Grabbed {
    int32_t x, y, cw, ch;
    uint64_t generation;
    bool cursorShown;
    std::optional<Input::Point> cursor;
    bool operator==(const Grabbed&) const = default;
  };
  Grabbed seen(int32_t x, int32_t y, int32_t cw, int32_t ch) {
    Grabbed g{x, y, cw, ch, 0, false, input_.cursorPos()};
    std::lock_guard<std::mutex> lk(shared_->mu);
    g.generation = shared_->generation;
    g.cursorShown = shared_->cursorShown;
    return g;
  }

  // Each frame pixel is the mean of the screen pixels it covers, through the scaler the
  // real backends use; off the picture is black. A rectangle partly off the picture is
  // first copied onto black, which only a test asks for: the lens stays on its monitor.
  void scale(const std::vector<uint8_t>& picture, Screen::Size size, int32_t x, int32_t y, int32_t cw, int32_t ch,
             uint8_t* frame) {
    const int32_t stride = size.w * 4;
    if (x >= 0 && y >= 0 && int64_t{x} + cw <= size.w && int64_t{y} + ch <= size.h) {
      boxScale(picture.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, stride, cw, ch, frame,
               w_, h_, false);
      return;
    }
    padded_.assign(static_cast<size_t>(cw) * ch * 4, 0);
    const int32_t left = std::max(x, 0), right = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + cw, size.w));
    for (int32_t sy = std::max(y, 0); sy < std::min<int64_t>(int64_t{y} + ch, size.h) && left < right; sy++)
      std::memcpy(&padded_[(static_cast<size_t>(sy - y) * cw + static_cast<size_t>(left - x)) * 4],
                  &picture[static_cast<size_t>(sy) * stride + static_cast<size_t>(left) * 4],
                  static_cast<size_t>(right - left) * 4);
    boxScale(padded_.data(), cw * 4, cw, ch, frame, w_, h_, false);
  }

  void drawCursor(int32_t x, int32_t y, int32_t cw, int32_t ch, std::span<uint8_t> frame) {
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
        uint8_t* o = frame.data() + (static_cast<size_t>(py) * w_ + px) * 4;
        o[0] = c.r, o[1] = c.g, o[2] = c.b, o[3] = 255;
      }
  }

  std::shared_ptr<HeadlessScreen::Shared> shared_;
  HeadlessScreen& screen_;
  HeadlessInput& input_;
  int32_t w_, h_;
  std::vector<uint8_t> padded_;
  std::optional<Grabbed> last_;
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

std::optional<std::vector<Monitor>> parseMonitorLayout(std::string_view text) {
  std::vector<Monitor> out;
  for (bool more = !text.empty(); more;) {
    size_t comma = text.find(',');
    std::string one(text.substr(0, comma));
    more = comma != std::string_view::npos;
    text = more ? text.substr(comma + 1) : std::string_view{};
    long long w = 0, h = 0, x = 0, y = 0;
    char sx = 0, sy = 0;
    int used = 0;
    if (std::sscanf(one.c_str(), "%lldx%lld%c%lld%c%lld%n", &w, &h, &sx, &x, &sy, &y, &used) != 6 ||
        used != static_cast<int>(one.size()) || (sx != '+' && sx != '-') || (sy != '+' && sy != '-'))
      return std::nullopt;
    if (sx == '-') x = -x;
    if (sy == '-') y = -y;
    constexpr long long kMax = 1 << 16;
    if (w <= 0 || h <= 0 || w > kMax || h > kMax || x < -kMax || x > kMax || y < -kMax || y > kMax)
      return std::nullopt;
    out.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                   static_cast<int32_t>(h), out.empty()});
  }
  if (out.empty() || out[0].x != 0 || out[0].y != 0) return std::nullopt;
  return out;
}

HeadlessScreen::Rgb HeadlessScreen::defaultPicture(int32_t x, int32_t y) {
  return {static_cast<uint8_t>(x & 255), static_cast<uint8_t>(y & 255),
          static_cast<uint8_t>(64 * ((x >> 8) & 1) + 128 * ((y >> 8) & 1))};
}

Screen::Size HeadlessScreen::primarySize() {
  return {input_.systemMetric(kMetricPrimaryWidth), input_.systemMetric(kMetricPrimaryHeight)};
}

std::vector<Monitor> HeadlessScreen::monitors() {
  {
    std::lock_guard<std::mutex> lk(shared_->mu);
    if (!shared_->monitors.empty()) return shared_->monitors;
  }
  return Screen::monitors();
}

void HeadlessScreen::setMonitors(std::vector<Monitor> list) {
  list.erase(std::remove_if(list.begin(), list.end(), [](const Monitor& m) { return m.w <= 0 || m.h <= 0; }),
             list.end());
  if (!list.empty()) {
    auto primary = std::find_if(list.begin(), list.end(), [](const Monitor& m) { return m.primary; });
    if (primary == list.end()) primary = list.begin();
    for (Monitor& m : list) m.primary = &m == &*primary;
    Monitor box = boundingBox(list);
    input_.setPrimaryScreen(primary->w, primary->h);
    input_.setVirtualDesktop({box.x, box.y, box.w, box.h});
  }
  std::lock_guard<std::mutex> lk(shared_->mu);
  shared_->monitors = std::move(list);
  shared_->generation++;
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
