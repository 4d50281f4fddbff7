#pragma once
// The presenter overlay on an X11 desktop: an override-redirect window with a 32-bit ARGB
// visual over the primary monitor, on an X connection of the overlay thread's own. Clicks
// pass through it (an empty input shape). A compositing manager shows its alpha; without
// one, only its opaque pixels are shown, through a bounding shape, and the dimmed modes
// are said to be missing once in the log.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "platform/overlay.h"

// displayName empty: the DISPLAY of the environment.
std::unique_ptr<OverlayDisplay> makeX11Overlay(Log& log, std::string displayName = {});

// One line of bold text in "Segoe UI" (or the sans-serif face fontconfig gives in its place)
// as coverage, drawn by Pango on Cairo; the overlay's glyphs.
std::vector<uint8_t> pangoTextCoverage(std::string_view text, int32_t width, int32_t height, int32_t fontHeight,
                                       int weight, bool centred);

// Which pixels of a premultiplied BGRA picture go into the bounding shape when no
// compositor shows alpha: only fully opaque ones, so a translucent dim never turns into
// black. One bit per pixel of rows top-down, least significant bit first, each row
// padded to whole bytes; the rectangle is clipped to the picture.
struct ShapeBits {
  std::vector<uint8_t> bits;
  int32_t bytesPerRow = 0;
  uint64_t translucent = 0;  // pixels neither clear nor opaque
};
ShapeBits opaqueBits(const uint8_t* bgra, int32_t width, int32_t height, const PixelRect& rect);
