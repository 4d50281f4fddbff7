#pragma once
// Input records as short text, so a journal reads like the keys and moves it stands for:
// "vk17v" key down, "vk37x^" extended key up, "U+0061v" Unicode down, "btn 0x4" a button.
#include <cstdio>
#include <string>
#include <vector>

#include "input/input_devices.h"

inline std::string show(const InputRecord& r) {
  char buf[64];
  if (r.type == InputRecord::kMouse) {
    if (r.dwFlags == kMouseMove)
      std::snprintf(buf, sizeof buf, "move %d,%d", r.dx, r.dy);
    else if (r.dwFlags == kMouseWheel)
      std::snprintf(buf, sizeof buf, "wheel %d", r.mouseData);
    else if (r.dwFlags == kMouseHWheel)
      std::snprintf(buf, sizeof buf, "hwheel %d", r.mouseData);
    else
      std::snprintf(buf, sizeof buf, "btn 0x%x", r.dwFlags);
    return buf;
  }
  const char* edge = (r.dwFlags & kKeyUp) ? "^" : "v";
  if (r.dwFlags & kKeyUnicode)
    std::snprintf(buf, sizeof buf, "U+%04X%s", r.wScan, edge);
  else
    std::snprintf(buf, sizeof buf, "vk%d%s%s", r.wVk, (r.dwFlags & kKeyExtended) ? "x" : "", edge);
  return buf;
}

inline std::vector<std::string> shown(const std::vector<InputRecord>& records) {
  std::vector<std::string> out;
  for (const InputRecord& r : records) out.push_back(show(r));
  return out;
}
