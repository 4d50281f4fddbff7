#pragma once
// RFC 3339 times with up to nine fraction digits (trailing zeros dropped) and the local
// offset ("Z" when it is zero), as stored in devices.json.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

std::string formatRFC3339Local(std::chrono::system_clock::time_point t);
// With an explicit offset in seconds east of UTC, for tests.
std::string formatRFC3339(std::chrono::system_clock::time_point t, long offsetSeconds);
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);
