/*
 * Answers screen questions for a virtual desktop and makes the capturers and encoders that tests
 * steer. A grab asks for the monitor list, gets the cached picture over the monitors' bounding
 * box, samples it into a frame and paints the cursor on top. The screen, its capturers and its
 * encoders share ownership of one Shared block, whose mutex guards the switches, the counters and
 * the cached picture. A capturer also holds plain references to the screen and the input, so both
 * must outlive its last grab. The mutex is not recursive: code holding it must not call a method
 * that locks it again.
 */
#include "platform/headless/headless_screen.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kCursorPx = 32, kCursorMinPx = 10;

// The smallest rectangle holding every monitor.
Monitor boundingBox(const std::vector<Monitor>& list) {
  // The list must not be empty, since its first entry seeds the edges. Edges are summed in 64
  // bits. Monitors at (-1920, 0) of 1920x1080 and at (0, 0) of 2560x1440 give the box (-1920, 0)
  // of 4480x1440.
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
  // The lock is held through the whole rendering, picture function included, so a picture function
  // that calls pixel() or a setter of the same screen would deadlock.
  std::lock_guard<std::mutex> lk(s.mu);
  box = boundingBox(monitors);
  // The box is compared besides the generation because only setPicture and setMonitors raise the
  // generation; the list used when no monitors are set can change size without them.
  if (s.rendered && s.renderedGeneration == s.generation && s.renderedBox == box) return s.rendered;
  // A fresh buffer each time, never the old one overwritten: a grab goes on reading its picture
  // after the lock is released, and its shared pointer keeps that one alive.
  auto px = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(box.w) * box.h * 4);
  uint8_t* p = px->data();
  for (int32_t y = box.y; y < box.y + box.h; y++)
    for (int32_t x = box.x; x < box.x + box.w; x++, p += 4) {
      // A single monitor is the box itself, so the search is skipped for it.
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

// Opaque black, for frame pixels outside the screen.
constexpr uint8_t kBlack[4] = {0, 0, 0, 255};

void fillBlack(uint8_t* out, int32_t pixels) {
  for (int32_t i = 0; i < pixels; i++, out += 4) std::memcpy(out, kBlack, 4);
}

// Pixels [from, to) of a frame row from a screen row through the column map, two at a time.
void gatherRow(uint8_t* line, const uint8_t* row, const uint32_t* cols, int32_t from, int32_t to) {
  int32_t ox = from;
  // The map holds byte offsets, so they are added to the row as they stand. For columns 3 to 8 the
  // pairs are 3-4 and 5-6, and column 7 is left for the line after the loop.
  for (; ox + 2 <= to; ox += 2) {
    uint8_t two[8];
    std::memcpy(two, row + cols[ox], 4);
    std::memcpy(two + 4, row + cols[ox + 1], 4);
    std::memcpy(line + static_cast<size_t>(ox) * 4, two, 8);
  }
  if (ox < to) std::memcpy(line + static_cast<size_t>(ox) * 4, row + cols[ox], 4);
}

// Makes frames of one fixed size from any rectangle of the desktop. Grabs on one capturer must not
// overlap, since they reuse its column map and row buffer without a lock.
class HeadlessCapturer final : public ScreenCapturer {
 public:
  HeadlessCapturer(std::shared_ptr<HeadlessScreen::Shared> shared, HeadlessScreen& screen, HeadlessInput& input,
                   int32_t w, int32_t h)
      : shared_(std::move(shared)), screen_(screen), input_(input), w_(w), h_(h), cols_(static_cast<size_t>(w)),
        line_(static_cast<size_t>(w) * 4) {}
  // Undoes the count that newCapturer added; it touches only the shared block.
  ~HeadlessCapturer() override {
    std::lock_guard<std::mutex> lk(shared_->mu);
    shared_->live--;
  }

  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }

  bool grab(int32_t x, int32_t y, int32_t cw, int32_t ch, std::span<uint8_t> frame) override {
    // The rectangle's sides become divisors in drawCursor, so zero has to be turned away here.
    if (cw <= 0 || ch <= 0 || frame.size() < frameBytes()) return false;
    {
      // The lock ends with this block because monitors() and renderedPicture() each take it again.
      std::lock_guard<std::mutex> lk(shared_->mu);
      if (shared_->grabFails) return false;
    }
    Monitor box;
    auto picture = renderedPicture(*shared_, screen_.monitors(), box);
    // The picture starts at the box's corner, so desktop coordinates are shifted to it: with the
    // box at x = -1920, desktop column 0 is picture column 1920. The cursor below works in desktop
    // coordinates and gets x and y unshifted.
    scale(*picture, {box.w, box.h}, x - box.x, y - box.y, cw, ch, frame.data());
    drawCursor(x, y, cw, ch, frame);
    return true;
  }

 private:
  // Nearest screen pixel to each frame pixel's centre; outside the screen is black. A row
  // is put together in a small buffer that stays in the cache and then copied out whole,
  // once for each frame row that shows that screen row (every enlargement has several).
  void scale(const std::vector<uint8_t>& picture, Screen::Size size, int32_t x, int32_t y, int32_t cw, int32_t ch,
             uint8_t* frame) {
    mapColumns(x, cw, size.w);
    const size_t rowBytes = static_cast<size_t>(w_) * 4;
    const uint32_t* cols = cols_.data();
    const int32_t from = colsFrom_, to = colsTo_;
    uint8_t* line = line_.data();
    int32_t lineSy = 0;
    for (int32_t oy = 0; oy < h_; oy++) {
      // Takes the centre of the frame row, (oy + 1/2) * ch / h_, in whole numbers. With ch = 100
      // and h_ = 200, rows 0 and 1 give 0 and row 2 gives 500 / 400 = 1.
      int32_t sy = y + static_cast<int32_t>((int64_t{oy} * 2 + 1) * ch / (int64_t{h_} * 2));
      // Rows above and below the screen share the value -1, so a run of them builds the black line
      // once.
      if (sy < 0 || sy >= size.h) sy = -1;
      // The first row is always built: the buffer still holds the last row of the previous grab,
      // and lineSy starts at a value that row 0 may really have.
      if (oy == 0 || sy != lineSy) {
        lineSy = sy;
        if (sy < 0) {
          fillBlack(line, w_);
        } else {
          const uint8_t* row = picture.data() + static_cast<size_t>(sy) * size.w * 4;
          fillBlack(line, from);
          gatherRow(line, row, cols, from, to);
          fillBlack(line + static_cast<size_t>(to) * 4, w_ - to);
        }
      }
      std::memcpy(frame + static_cast<size_t>(oy) * rowBytes, line, rowBytes);
    }
  }

  // The byte offset in a screen row of each frame column's pixel, and the columns that fall
  // on the screen (they are consecutive: the map only ever goes right); kept while the
  // rectangle's columns and the screen's width stay.
  void mapColumns(int32_t x, int32_t cw, int32_t screenW) {
    if (mapped_ && x == mapX_ && cw == mapCw_ && screenW == mapScreenW_) return;
    // w_ stands for "not found yet". If no column is on the screen both stay w_, and scale() fills
    // the whole line black. With x = -10, cw = 40, w_ = 4 and a screen 20 wide, the columns fall
    // on -5, 5, 15 and 25, giving the range [1, 3).
    colsFrom_ = w_, colsTo_ = w_;
    for (int32_t ox = 0; ox < w_; ox++) {
      int32_t sx = x + static_cast<int32_t>((int64_t{ox} * 2 + 1) * cw / (int64_t{w_} * 2));
      bool on = sx >= 0 && sx < screenW;
      if (on && colsFrom_ == w_) colsFrom_ = ox;
      if (!on && colsFrom_ != w_ && colsTo_ == w_) colsTo_ = ox;
      // The 0 for a column off the screen is only a filler; gatherRow stays inside the range and
      // does not read it.
      cols_[ox] = on ? static_cast<uint32_t>(sx) * 4 : 0;
    }
    mapped_ = true, mapX_ = x, mapCw_ = cw, mapScreenW_ = screenW;
  }

  void drawCursor(int32_t x, int32_t y, int32_t cw, int32_t ch, std::span<uint8_t> frame) {
    {
      std::lock_guard<std::mutex> lk(shared_->mu);
      if (!shared_->cursorShown) return;
    }
    auto cur = input_.cursorPos();
    if (!cur) return;
    double sx = static_cast<double>(w_) / cw, sy = static_cast<double>(h_) / ch;
    // The corner may lie outside the frame, even at negative places; the loops below clip the
    // square to the frame.
    int32_t left = static_cast<int32_t>((cur->x - x) * sx), top = static_cast<int32_t>((cur->y - y) * sy);
    // At a quarter of the size 32 * 0.25 = 8 is raised to 10; at half the size it is 16. Width and
    // height are scaled apart, so a stretched frame stretches the cursor too.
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
  std::vector<uint32_t> cols_;
  std::vector<uint8_t> line_;
  int32_t colsFrom_ = 0, colsTo_ = 0;
  bool mapped_ = false;
  int32_t mapX_ = 0, mapCw_ = 0, mapScreenW_ = 0;
};

// Wraps the real encoder and looks at the switch on every call, so setEncodeFails also reaches
// encoders made earlier. The lock is dropped before the encoding itself.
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
  // Place (300, 520) gives red 44, green 8 and blue 64. Negative places go on with the same
  // pattern: x = -1 gives red 255 and an odd block.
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
  // Called with the mutex released, which leaves the base class free to use dpi(), which locks it.
  return Screen::monitors();
}

void HeadlessScreen::setMonitors(std::vector<Monitor> list) {
  // Monitors without an area are dropped first, so a list of nothing else acts like an empty one.
  list.erase(std::remove_if(list.begin(), list.end(), [](const Monitor& m) { return m.w <= 0 || m.h <= 0; }),
             list.end());
  if (!list.empty()) {
    auto primary = std::find_if(list.begin(), list.end(), [](const Monitor& m) { return m.primary; });
    if (primary == list.end()) primary = list.begin();
    // Comparing addresses leaves exactly one monitor marked, even if several came in marked.
    for (Monitor& m : list) m.primary = &m == &*primary;
    Monitor box = boundingBox(list);
    input_.setPrimaryScreen(primary->w, primary->h);
    input_.setVirtualDesktop({box.x, box.y, box.w, box.h});
  }
  std::lock_guard<std::mutex> lk(shared_->mu);
  shared_->monitors = std::move(list);
  // Needed even when the box stays the same, since the black gaps inside it may have moved.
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
    // Counted only after both refusals, so a null result changes neither figure.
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
  // Ignores the monitor layout: a place between monitors gives the picture's colour here though
  // frames show black.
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
  // Looked at only in newCapturer; capturers that already exist go on working.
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
