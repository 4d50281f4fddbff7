#pragma once
// Volume, brightness, load figures and the shell of Windows. One per process.
#include "platform/platform.h"

SystemControl& win32System();

// One argument as CreateProcess's command-line parser reads it back.
std::wstring quoteArgument(const std::wstring& arg);
