#pragma once
// What every host window paints with: the palette and the logo, pre-blended onto the
// background so it is copied without alpha.
#include <memory>
#include <mutex>

#include "platform/window.h"

class Log;

inline constexpr Color clrBackground = rgb(0x0B, 0x0E, 0x1A);
inline constexpr Color clrText = rgb(0xEE, 0xF1, 0xFB);
inline constexpr Color clrMuted = rgb(0x9A, 0xA3, 0xC2);
inline constexpr Color clrAccent = rgb(0x9F, 0xB6, 0xFF);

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
