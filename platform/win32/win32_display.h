#pragma once
// The display topology and the display-required power request of Windows.
#include <memory>

#include "platform/display.h"

std::unique_ptr<Display> makeWin32Display();
