#pragma once
// The shell's services, the activity console and the tray, on Windows.
#include <memory>

#include "platform/platform.h"

std::unique_ptr<Shell> makeWin32Shell();
std::unique_ptr<Console> makeWin32Console();
std::unique_ptr<Tray> makeWin32Tray();

// The program started as the activity console's viewer; it runs until the host closes
// the pipe or the user closes the window, and returns the exit status.
bool isActivityViewer();
int runActivityViewer();
