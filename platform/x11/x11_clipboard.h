#pragma once
// The X11 CLIPBOARD selection with the seam's open/close rule. Text we hand over is owned
// by a window of a Worker with its own X connection, which answers TARGETS, UTF8_STRING and
// STRING (INCR for large text) for as long as we own it; text of other programs is read
// with ConvertSelection on a second connection (INCR too). The one-file drop list stays in
// memory as on the virtual desktop: X has no common file-list target the phone's file
// transfer could use unchanged.
#include <memory>
#include <string>

#include "platform/platform.h"

// Null when the display cannot be opened.
std::unique_ptr<Clipboard> makeX11Clipboard(const std::string& display);
