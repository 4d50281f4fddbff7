#pragma once
// Which desktop the native program drives, decided once at start from its arguments and
// environment: the real X11 desktop when an X server answers, else the virtual one.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct DesktopEnv {
  std::optional<std::string> display;         // DISPLAY
  std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
  std::optional<std::string> sessionType;     // XDG_SESSION_TYPE
};

struct DesktopChoice {
  enum class Kind { headless, x11 } kind = Kind::headless;
  // What the host says once at start about the choice; empty when nothing needs saying.
  std::vector<std::string> notes;
};

// canOpen tries the X display of that name and says whether it answered.
DesktopChoice chooseDesktop(std::span<const std::string_view> args, const DesktopEnv& env,
                            const std::function<bool(const std::string&)>& canOpen);

// The texts of the notes, so tests name them once.
inline constexpr const char* kWaylandNote =
    "This is a Wayland session: the phone's keys, pointer and screen view reach only the X11 programs "
    "(those running through XWayland), not the Wayland ones.";
inline std::string noDisplayNote(const std::string& display) {
  return "The X display " + display + " could not be opened: the phone drives a virtual desktop instead.";
}
