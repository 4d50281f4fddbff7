#pragma once
// The host's windows on Windows: one thread and message loop per window, painting
// double-buffered with GDI, placed by the DPI of the monitor it is on.
#include <cstdint>
#include <memory>

#include "platform/window.h"

std::unique_ptr<WindowHost> makeWin32WindowHost();
// The logo from the program's resources, decoded with WIC.
std::unique_ptr<Images> makeWin32Images();
// Per-monitor DPI awareness, the best the system offers; before any window exists.
void makeProcessDpiAware();
// The system's handle of an open window (0 while it is coming up or after it went), for
// the backend's own tests.
uintptr_t win32WindowHandle(const Window& w);
// GDI objects the windows' paints made and have not deleted yet.
int64_t win32PaintObjectsLive(const WindowHost& host);
