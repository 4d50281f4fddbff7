#pragma once
// The virtual desktop's screen: a synthetic picture spanning its monitors (by default one,
// the primary screen's size), with the virtual cursor drawn into every frame; between
// monitors it is black. By default each pixel tells its own place
// (red = x mod 256, green = y mod 256, blue = 64 × (x / 256 mod 2) + 128 × (y / 256 mod 2)),
// so a test can read back which part of the screen a frame shows; a test may paint its
// own picture instead. The cursor is a solid square in kCursorColour with its hot spot at
// its top-left corner, 32 screen pixels scaled like the picture and never under 10.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/headless/headless_input.h"
#include "platform/screen.h"

class HeadlessScreen final : public Screen {
 public:
  struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
  };
  static constexpr Rgb kCursorColour{255, 0, 255};
  // The picture: the colour of screen pixel (x, y).
  using Picture = std::function<Rgb(int32_t x, int32_t y)>;

  explicit HeadlessScreen(HeadlessInput& input) : input_(input) {}

  Size primarySize() override;
  int32_t dpi() override;
  std::vector<Monitor> monitors() override;
  std::unique_ptr<ScreenCapturer> newCapturer(int32_t width, int32_t height) override;
  std::unique_ptr<JpegEncoder> newJpegEncoder() override;

  // Inspection and steering.
  static Rgb defaultPicture(int32_t x, int32_t y);
  void setPicture(Picture p);
  // The colour the picture has at (x, y) now (without the cursor).
  Rgb pixel(int32_t x, int32_t y);
  void setDpi(int32_t dpi);
  // Several monitors, in virtual-screen pixels; the first marked primary (else the first)
  // sets the primary screen's size and the desktop grows to hold them all, so the pointer
  // reaches each. An empty list returns to the single primary screen.
  void setMonitors(std::vector<Monitor> list);
  void setCursorShown(bool shown);
  // No capturer can be made while set.
  void setCaptureUnavailable(bool unavailable);
  // Every grab fails while set.
  void setGrabFails(bool fails);
  // Every encoding fails while set.
  void setEncodeFails(bool fails);
  // How many capturers were made, and how many exist now.
  int capturersMade();
  int capturersLive();

  // Used by the capturers and encoders this screen makes.
  struct Shared;

 private:
  HeadlessInput& input_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

struct HeadlessScreen::Shared {
  std::mutex mu;
  Picture picture;
  int32_t dpi = 96;
  bool cursorShown = true, unavailable = false, grabFails = false, encodeFails = false;
  int made = 0, live = 0;
  std::vector<Monitor> monitors;
  // The picture rendered over the monitors' bounding box; remade when it or the picture
  // changes.
  uint64_t generation = 1, renderedGeneration = 0;
  Monitor renderedBox;
  std::shared_ptr<const std::vector<uint8_t>> rendered;
};

// The encoder of the virtual screen: libjpeg-turbo natively, the system's in the Windows
// tests.
std::unique_ptr<JpegEncoder> makeHeadlessJpegEncoder();
