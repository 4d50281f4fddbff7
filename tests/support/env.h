#pragma once
// Settings the interop scripts hand to the tests through the environment.
#include <cstdlib>
#include <string>

inline std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

inline int envInt(const char* name, int fallback) {
  std::string v = envOr(name, "");
  return v.empty() ? fallback : std::atoi(v.c_str());
}
