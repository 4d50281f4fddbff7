#pragma once
// Whether this PC can drive a wireless display, read from what "netsh wlan show drivers"
// prints.
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

struct MiracastProbe {
  bool supported = false;
  // "line", "subflags", "none", or "execfail" when the command gave nothing.
  std::string reason;
  bool operator==(const MiracastProbe&) const = default;
};

// The verdict of the command's output; nothing stands for a run that failed.
MiracastProbe parseMiracastSupport(const std::optional<std::string>& output);

// Runs the command hidden, time-limited, and reads its verdict.
MiracastProbe queryMiracastSupport(SystemControl& sys);
