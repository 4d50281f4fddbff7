#pragma once
// The virtual desktop as the native program uses it: this machine's folders, name and
// load figures, windows printed to the terminal, Ctrl+C to quit. The X11 desktop keeps
// it for the facilities X has no say in.
#include <memory>
#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"

std::unique_ptr<HeadlessPlatform> makeNativeHeadless(std::vector<std::string> notesAtStart = {});

// Whether Ctrl+C or a termination request reached the native program.
bool nativeInterrupted();
