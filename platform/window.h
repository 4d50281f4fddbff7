#pragma once
// The host's own windows. A window model (portable: what to paint, what a click or a close
// does) is run by the platform's window host on a thread of its own with its own message
// loop. Everything in a window, buttons included, is painted: flat fills and text into a
// canvas, clicks hit-tested against rectangles the model remembers from its last paint.
// Sizes a model gives are logical pixels (1/96 inch); the canvas works in device pixels.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

class Log;

// Red in the low byte, then green, then blue: the system's colour value.
using Color = uint32_t;
constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<Color>(r) | (static_cast<Color>(g) << 8) | (static_cast<Color>(b) << 16);
}

struct UiRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  // Edges count as inside: a click on a button's border is a click on the button.
  bool contains(int32_t x, int32_t y) const { return left <= x && x <= right && top <= y && y <= bottom; }
  bool operator==(const UiRect&) const = default;
};

// Text layout flags, with the system's values.
inline constexpr uint32_t kTextCenter = 0x01, kTextVCenter = 0x04, kTextSingleLine = 0x20,
                          kTextWordBreak = 0x10, kTextNoPrefix = 0x800, kTextCalcRect = 0x400;
// A wrapped paragraph from the top left; one line centred both ways.
inline constexpr uint32_t kTextParagraph = kTextWordBreak;
inline constexpr uint32_t kTextCentered = kTextCenter | kTextVCenter | kTextSingleLine;

inline constexpr int kWeightRegular = 400, kWeightBold = 700;

// Pixels in the order blue, green, red, 255, rows top-down: ready to copy without alpha.
struct Bitmap {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
  bool empty() const { return bgra.empty() || width <= 0 || height <= 0; }
};

// A decoded picture: straight (not premultiplied) red, green, blue, alpha, rows top-down.
struct RgbaImage {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// One paint's drawing context: double-buffered by the backend, fonts made during the
// paint are deleted when it ends. Valid only inside WindowModel::paint.
class Canvas {
 public:
  using Font = int;
  virtual ~Canvas() = default;
  // The window's DPI divided by 96.
  virtual double scale() const = 0;
  // The client area in device pixels.
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;

  // Logical to device pixels, rounded half up.
  int32_t px(double v) const { return static_cast<int32_t>(v * scale() + 0.5); }
  // A "Segoe UI" font of px(size) pixels and the given weight, for this paint only.
  virtual Font font(double size, int weight) = 0;
  virtual void fill(const UiRect& r, Color c) = 0;
  // Draws text in the rectangle with the layout flags; "&" is always drawn as itself.
  virtual void text(std::string_view s, Font f, Color c, const UiRect& r, uint32_t format) = 0;
  // The height of the text wrapped at the width, in device pixels.
  virtual int32_t textHeight(std::string_view s, Font f, int32_t width) = 0;
  // The width of the text on one line, in device pixels.
  virtual int32_t textWidth(std::string_view s, Font f) = 0;
  // Copies the picture scaled into the rectangle (halftone stretching).
  virtual void image(const Bitmap& b, const UiRect& dst) = 0;

  // A flat button: the fill, then its label centred. The rectangle is for hit-testing.
  UiRect button(std::string_view label, Font f, const UiRect& r, Color background, Color foreground) {
    fill(r, background);
    text(label, f, foreground, r, kTextCentered);
    return r;
  }
};

// What a window is, fixed when it opens.
struct WindowSpec {
  std::string className;  // registered once per process
  std::string title;
  int32_t clientWidth = 0, clientHeight = 0;  // asked for, logical pixels
  int32_t minWidth = 0, minHeight = 0;        // smallest client the user may size it to
  uint32_t timerMs = 0;                       // a repaint every so often; 0 for none
  // Pull the window into the work area after sizing it and after a DPI change.
  bool fitAfterSizing = false;
  // Bring it above every window once and flash its taskbar button when it opens.
  bool raiseOnOpen = false;
};

// Called on the window's own thread only.
class WindowModel {
 public:
  virtual ~WindowModel() = default;
  virtual WindowSpec spec() const = 0;
  // On the window's thread, before the window is made.
  virtual void opening() {}
  // Paints every pixel of the client area.
  virtual void paint(Canvas& c) = 0;
  // A left click at client device pixels; true closes the window as its close box does.
  virtual bool click(int32_t x, int32_t y) {
    (void)x;
    (void)y;
    return false;
  }
  // The window's timer fired; a repaint follows.
  virtual void timer() {}
  // The user closes the window (close box, Close button), before it goes.
  virtual void closing() {}
};

// An open window, owned by whoever opened it. Destroying it takes the window down (no
// `closing`: that is for the user's close) and joins its thread.
class Window {
 public:
  virtual ~Window() = default;
  // Brings it to the front, pulls it into the work area, raises it above every window
  // once, flashes its taskbar button and repaints it.
  virtual void raise() = 0;
  // Brings it to the foreground and repaints it, nothing more.
  virtual void focus() = 0;
  // Asks for a repaint soon.
  virtual void invalidate() = 0;
  // False once its message loop has ended (closed by the user, or never created).
  virtual bool isOpen() const = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Starts the window's thread, which creates the window, sizes it and runs its loop.
  // Returns at once; the window may still be coming up, or may fail to (then isOpen
  // turns false and nothing is shown).
  virtual std::unique_ptr<Window> open(std::shared_ptr<WindowModel> model, Log& log) = 0;
};

// Pictures built into the program, and the decoder for them.
class Images {
 public:
  virtual ~Images() = default;
  // The product logo as stored in the program (PNG); empty when it is missing.
  virtual std::vector<uint8_t> logoPng() = 0;
  virtual Result<RgbaImage> decodePng(std::span<const uint8_t> png) = 0;
};
