#pragma once
// Volume, brightness, load figures and the shell of Windows. One per process.
#include "platform/platform.h"

#include <memory>
#include <string>

std::unique_ptr<SystemControl> makeWin32System();

// One argument as CreateProcess's command-line parser reads it back.
std::wstring quoteArgument(const std::wstring& arg);
