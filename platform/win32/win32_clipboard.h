#pragma once
// The system clipboard of Windows. One per process, like the clipboard itself.
#include "platform/platform.h"

#include <memory>

std::unique_ptr<Clipboard> makeWin32Clipboard();
