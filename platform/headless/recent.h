#pragma once
// What the virtual desktop records for tests to inspect is a window of the latest few,
// never a log of the host's life: a host that runs for days must not grow with it.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr size_t kRecentKept = 256;

template <class T>
void keepRecent(std::vector<T>& kept, T item, size_t most = kRecentKept) {
  if (kept.size() >= most) kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - most + 1));
  kept.push_back(std::move(item));
}

// Text that is only ever read back as a whole keeps its tail.
inline void keepRecentText(std::string& kept, std::string_view more, size_t most) {
  kept.append(more);
  if (kept.size() > most) kept.erase(0, kept.size() - most);
}
