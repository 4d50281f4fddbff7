#pragma once
// The host's windows on an X11 desktop. Each window runs on a thread of its own with its
// own X connection and event loop, and paints its model through a Cairo canvas into a
// back buffer that is copied to the window in one go.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/window.h"

// display: an X display name, or empty for $DISPLAY.
std::unique_ptr<WindowHost> makeX11WindowHost(std::string display);

// The X window of an open window, 0 while it is coming up or once it is gone. For tests.
unsigned long x11WindowId(const Window& w);
// How many paints the X server has put on the screen so far. For tests.
uint64_t x11FramesShown(const Window& w);
