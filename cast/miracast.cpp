/*
 * Decides from captured netsh text whether wireless display works. The text is lowercased once and
 * searched for the capability line; if that gives no clear yes or no, two driver flags anywhere in
 * the text decide. The reason returned tells which step gave the verdict.
 */
#include "cast/miracast.h"

#include <chrono>
#include <vector>

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// netsh answers within a second or two; a hung one must not hold the refresher for long.
constexpr std::chrono::seconds kNetshLimit{10};

}  // namespace

MiracastProbe parseMiracastSupport(const std::optional<std::string>& output) {
  if (!output) return {false, "execfail"};
  std::string text = lower(*output);
  // Only the first line that names the capability counts.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    if (line.find("wireless display supported") != std::string_view::npos) {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view v = trim(line.substr(colon + 1));
        // Matched as a prefix because more may follow: "yes (graphics driver: yes, wi-fi driver:
        // yes)" still counts as yes.
        if (v.starts_with("yes")) return {true, "line"};
        if (v.starts_with("no")) return {false, "line"};
      }
      // A line with no colon or another value settles nothing, so the flags below are tried.
      break;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  bool graphics = text.find("graphics driver: yes") != std::string::npos;
  bool wifi = text.find("wi-fi driver: yes") != std::string::npos;
  if (graphics && wifi) return {true, "subflags"};
  // One flag without the other, or a flag with another value, means no.
  if (text.find("graphics driver:") != std::string::npos || text.find("wi-fi driver:") != std::string::npos)
    return {false, "subflags"};
  return {false, "none"};
}

MiracastProbe queryMiracastSupport(SystemControl& sys) {
  return parseMiracastSupport(sys.runCaptured("netsh", {"wlan", "show", "drivers"}, kNetshLimit));
}
