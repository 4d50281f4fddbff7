#pragma once
// The X11 screen for the screen view and the edge watcher: sizes, monitors and DPI from
// RandR and the resource database, frames grabbed with MIT-SHM (only the lens rectangle),
// scaled by the box scaler, with the XFixes cursor drawn in at the lens's scale.
// Coordinates are the seam's: the primary monitor's top-left corner is (0, 0), wherever
// it lies on the X root window.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

struct _XDisplay;

// The monitors of the connection's screen in RandR's order, moved so the primary (RandR's
// primary output, else the first) is at (0, 0); the whole root when RandR has none.
std::vector<Monitor> readMonitors(_XDisplay* d);
// Where the primary monitor's top-left corner lies on the root window.
struct RootOffset {
  int32_t x = 0, y = 0;
};
RootOffset primaryOrigin(_XDisplay* d);
// The Xft.dpi value of a resource database text; nothing when it names none.
std::optional<int32_t> xftDpi(std::string_view resources);

// Null when the display cannot be opened.
std::unique_ptr<Screen> makeX11Screen(const std::string& display);
