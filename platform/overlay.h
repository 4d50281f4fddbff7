#pragma once
// The presenter overlay's surface: one picture the size of the primary screen, over every
// window, letting clicks through, shown with its own alpha. The overlay's thread makes
// it, draws into it and serves it; other threads only wake that thread.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// A region of pixels: columns left to right - 1, rows top to bottom - 1.
struct PixelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const PixelRect&) const = default;
};

// Made, used and destroyed on one thread (the overlay's), but for wake.
class OverlaySurface {
 public:
  virtual ~OverlaySurface() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  // The picture to draw into: height rows of width pixels, each blue, green, red, alpha,
  // premultiplied by alpha. Empty when no bitmap could be made: then nothing is shown.
  virtual std::span<uint8_t> pixels() = 0;
  // Shows the picture over the primary screen, top-left on its top-left. Only `changed`
  // differs from what the last present showed, unless the surface was hidden since.
  virtual void present(const PixelRect& changed) = 0;
  virtual void hide() = 0;
  // Serves the system until wake is called; false once the surface can serve no more
  // (its thread's message loop was ended from outside).
  virtual bool waitForWake() = 0;
  // From any thread, while the surface exists.
  virtual void wake() = 0;
};

class OverlayDisplay {
 public:
  virtual ~OverlayDisplay() = default;
  // Makes the hidden surface for the calling thread, sized to the primary screen (1920 ×
  // 1080 when the system reports no size); nothing when it cannot be made.
  virtual std::unique_ptr<OverlaySurface> open() = 0;
  // How much of each pixel one line of bold "Segoe UI" covers when drawn into a box of
  // width × height (vertically centred, horizontally centred or from the left) with a
  // cell height of fontHeight: width × height values, 0 to 255, rows top-down. Empty when
  // it cannot be drawn.
  virtual std::vector<uint8_t> textCoverage(std::string_view text, int32_t width, int32_t height,
                                            int32_t fontHeight, int weight, bool centred) = 0;
};
