#pragma once
// Keyboard and pointer of the X11 desktop through XTest, with the meanings of the Win32
// calls the seam is shaped after: virtual keys become the keysyms of a US keyboard's keys,
// Unicode records type their character (through a spare keycode bound for the press when
// no key has it, the map put back afterwards), wheel records become button clicks, and
// vkKeyScan / mapVirtualKey are answered from the server's own keymap.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

// The keysym a virtual key stands for (extended picks the right-hand Ctrl and Alt and the
// keypad's Enter); 0 when the key has none.
uint32_t keysymForVk(uint16_t vk, bool extended);
// The virtual key of a key whose unshifted keysym is this; 0 when none.
uint16_t vkForKeysym(uint32_t keysym);
// The keysym that types a code point: Latin-1 as itself, the rest as Unicode keysyms.
uint32_t keysymForCodePoint(uint32_t cp);

// Null when the display cannot be opened or has no XTest.
std::unique_ptr<Input> makeX11Input(const std::string& display);
