#pragma once
// Where the host's windows go on the desktop: the arithmetic, apart from the calls that
// read and move windows, so every backend places them alike.
#include <algorithm>
#include <cstdint>

#include "platform/window.h"

struct Placement {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placement&) const = default;
};

// A new window of the given outer size, shrunk to the work area less a margin of 40
// logical pixels (truncated, not rounded) and centred in it, never left of or above 0.
inline Placement centreInWorkArea(int32_t outerWidth, int32_t outerHeight, const UiRect& work, double scale) {
  int32_t margin = static_cast<int32_t>(40 * scale);
  Placement p;
  p.width = std::min(outerWidth, work.width() - margin);
  p.height = std::min(outerHeight, work.height() - margin);
  p.x = std::max(work.left + (work.width() - p.width) / 2, 0);
  p.y = std::max(work.top + (work.height() - p.height) / 2, 0);
  return p;
}

// A window pulled back into the work area, shrunk when it is larger than it.
inline Placement fitInto(const UiRect& window, const UiRect& work) {
  Placement p;
  p.width = std::min(window.width(), work.width());
  p.x = window.left + p.width > work.right ? work.right - p.width : window.left;
  p.x = std::max(p.x, work.left);
  p.height = std::min(window.height(), work.height());
  p.y = window.top + p.height > work.bottom ? work.bottom - p.height : window.top;
  p.y = std::max(p.y, work.top);
  return p;
}

// Logical to device pixels for a size, rounded half up.
inline int32_t scaledSize(int32_t logical, double scale) { return static_cast<int32_t>(logical * scale + 0.5); }
