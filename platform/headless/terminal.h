#pragma once
// What the native program prints for a person at a terminal. Texts there carry what phones
// send (names, paths), so no control sequence of theirs may reach the terminal: control
// characters are shown as "?".
#include <cstdio>
#include <string>
#include <string_view>

inline std::string terminalSafe(std::string_view text, bool keepLineFeeds) {
  std::string s(text);
  for (char& c : s)
    if ((static_cast<unsigned char>(c) < 0x20 && !(keepLineFeeds && c == '\n')) || c == 0x7f) c = '?';
  return s;
}

// Text of several lines, as it comes.
inline void printToTerminal(std::string_view text) {
  std::string s = terminalSafe(text, true);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// One line: a line feed inside it is shown as "?" too, so it cannot pose as another line.
inline void printLineToTerminal(std::string_view text) {
  std::string s = terminalSafe(text, false) + "\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}
