#pragma once
// What every host window paints with: the palette and the logo, pre-blended onto the
// background so it is copied without alpha.
#include <memory>
#include <mutex>

#include "platform/window.h"

class Log;

// The one palette of the host's windows, each colour named by what it is for.
inline constexpr Color clrBackground = rgb(0x0B, 0x0E, 0x1A);
inline constexpr Color clrText = rgb(0xEE, 0xF1, 0xFB);
// Secondary text.
inline constexpr Color clrMuted = rgb(0x9A, 0xA3, 0xC2);
// A link-like line, such as the support address.
inline constexpr Color clrAccent = rgb(0x9F, 0xB6, 0xFF);
// Text quieter than muted: a caption, the label of a button that is not the next step.
inline constexpr Color clrFaint = rgb(0x6A, 0x72, 0x8C);
// The button that is the next step; its label is clrOnPrimary.
inline constexpr Color clrPrimary = rgb(0x30, 0x49, 0xE0);
inline constexpr Color clrOnPrimary = rgb(0xFF, 0xFF, 0xFF);
// Raised surfaces: the other buttons, the panels of the wizard's pictures.
inline constexpr Color clrRaised = rgb(0x16, 0x1A, 0x2A);
// Sunken surfaces: the code box, the status strip.
inline constexpr Color clrSunken = rgb(0x0F, 0x13, 0x22);
// What a picture sits on, darker than the window.
inline constexpr Color clrBackdrop = rgb(0x08, 0x0B, 0x14);
// A pictured window's title bar and a pictured screen.
inline constexpr Color clrTitleBar = rgb(0x1D, 0x22, 0x36);
// Dividers, and what is drawn as switched off.
inline constexpr Color clrLine = rgb(0x23, 0x2A, 0x42);
// Draws the eye: a waiting light, a small label, a focus frame.
inline constexpr Color clrHighlight = rgb(0x3D, 0x5B, 0xFF);
// Something worked: a phone connected, a box ticked.
inline constexpr Color clrSuccess = rgb(0x34, 0xC7, 0x59);

// Straight-alpha pixels blended onto clrBackground, in integer arithmetic.
Bitmap blendOntoBackground(const RgbaImage& image);

class WindowContent {
 public:
  explicit WindowContent(Images& images) : images_(images) {}
  // Decodes the logo again; each window calls it on its own thread before it opens.
  // A logo that does not decode leaves an empty bitmap, and windows draw none.
  void prepAboutContent();
  std::shared_ptr<const Bitmap> logo() const;

 private:
  Images& images_;
  mutable std::mutex mu_;
  std::shared_ptr<const Bitmap> logo_ = std::make_shared<Bitmap>();
};
