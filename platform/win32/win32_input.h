#pragma once
// The real keyboard, pointer and desktop geometry of Windows. One per process.
#include "platform/platform.h"

#include <memory>

std::unique_ptr<Input> makeWin32Input();
