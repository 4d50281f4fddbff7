#pragma once
// The primary screen through GDI, and JPEG through the system's imaging component.
#include <memory>

#include "platform/screen.h"

std::unique_ptr<Screen> makeWin32Screen();
std::unique_ptr<JpegEncoder> makeWin32JpegEncoder();
