#pragma once
// The screen as the screen view sees it: the primary monitor's size, the DPI, the monitors
// on the virtual screen, a capturer that scales a rectangle of the virtual screen into a
// fixed-size RGBA frame with the cursor drawn in, and a JPEG encoder for those frames.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// One frame size's grabber. Made, used and destroyed on one thread (the capture loop's):
// the backend may hold device contexts for its whole life. Frames are the caller's, so a
// grabbed frame can be encoded or sent while the next one is grabbed into another.
class ScreenCapturer {
 public:
  virtual ~ScreenCapturer() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  // A frame's size in bytes: height top-down rows of width pixels, red, green, blue,
  // alpha 255.
  size_t frameBytes() const { return static_cast<size_t>(width()) * static_cast<size_t>(height()) * 4; }
  // Copies the screen rectangle (x, y, cw, ch) scaled into the whole of frame, paints the
  // cursor at the same scale and converts to RGBA. False for an empty rectangle, a frame
  // shorter than frameBytes() or a failed copy; the frame is then left as it was.
  [[nodiscard]] virtual bool grab(int32_t x, int32_t y, int32_t cw, int32_t ch, std::span<uint8_t> frame) = 0;
};

// Encodes RGBA frames as JPEG. Made, used and destroyed on one thread (an encoder task);
// its output buffer is reused from frame to frame.
class JpegEncoder {
 public:
  virtual ~JpegEncoder() = default;
  // rgba holds height rows of 4 × width bytes; quality is on the common 1 to 100 scale.
  // The bytes stay valid until the next call; nothing when the encoder failed.
  virtual std::optional<std::span<const uint8_t>> encode(std::span<const uint8_t> rgba, int32_t width,
                                                         int32_t height, int quality) = 0;
};

// One monitor's rectangle in virtual-screen pixels, where the primary monitor's top-left
// corner is (0, 0) and the others may lie left of or above it.
struct Monitor {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

class Screen {
 public:
  struct Size {
    int32_t w = 0, h = 0;
    bool operator==(const Size&) const = default;
  };
  virtual ~Screen() = default;
  // The primary screen in pixels as the system reports it; 0 where it reports none.
  virtual Size primarySize() = 0;
  // The screen's horizontal dots per inch, read afresh; 0 when it cannot be read.
  virtual int32_t dpi() = 0;
  // The monitors in the system's order, read afresh; called by a screen-view session's
  // capture loop. A backend that knows of one screen only reports it as the primary.
  virtual std::vector<Monitor> monitors() {
    Size s = primarySize();
    return {Monitor{0, 0, s.w, s.h, true}};
  }
  // Nothing when the screen cannot be captured now.
  virtual std::unique_ptr<ScreenCapturer> newCapturer(int32_t width, int32_t height) = 0;
  virtual std::unique_ptr<JpegEncoder> newJpegEncoder() = 0;
};

// The primary screen's size, 1920 × 1080 when the system reports either side as 0.
inline Screen::Size primaryScreenSize(Screen& screen) {
  Screen::Size s = screen.primarySize();
  if (s.w == 0 || s.h == 0) return {1920, 1080};
  return s;
}
