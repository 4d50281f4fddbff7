#pragma once
// The presenter overlay on Windows: a hidden topmost layered window of its own, made and
// served on the overlay's thread, with per-pixel alpha; glyphs drawn by GDI.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/overlay.h"

std::unique_ptr<OverlayDisplay> makeWin32Overlay();
// One line of text in "Segoe UI", antialiased, as coverage (the overlay's glyphs).
std::vector<uint8_t> win32TextCoverage(std::string_view text, int32_t width, int32_t height, int32_t fontHeight,
                                       int weight, bool centred);
