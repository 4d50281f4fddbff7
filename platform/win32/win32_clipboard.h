#pragma once
// The system clipboard of Windows. One per process, like the clipboard itself.
#include "platform/platform.h"

Clipboard& win32Clipboard();
