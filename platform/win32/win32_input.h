#pragma once
// The real keyboard, pointer and desktop geometry of Windows. One per process.
#include "platform/platform.h"

Input& win32Input();
