// The virtual screen in the Windows tests encodes with the system's component.
#include "platform/headless/headless_screen.h"
#include "platform/win32/win32_screen.h"

std::unique_ptr<JpegEncoder> makeHeadlessJpegEncoder() { return makeWin32JpegEncoder(); }
