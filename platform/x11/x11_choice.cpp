/*
 * Picks the X11 desktop only when "--headless" is absent, a display is named and canOpen says it
 * answered; each early return leaves the default, headless.
 */
#include "platform/x11/x11_choice.h"

#include <algorithm>

namespace {
bool set(const std::optional<std::string>& v) { return v && !v->empty(); }
}  // namespace

DesktopChoice chooseDesktop(std::span<const std::string_view> args, const DesktopEnv& env,
                            const std::function<bool(const std::string&)>& canOpen) {
  DesktopChoice c;
  if (std::find(args.begin(), args.end(), std::string_view("--headless")) != args.end()) return c;
  if (!set(env.display)) return c;
  if (!canOpen(*env.display)) {
    c.notes.push_back(noDisplayNote(*env.display));
    return c;
  }
  c.kind = DesktopChoice::Kind::x11;
  // Either sign is enough; an empty WAYLAND_DISPLAY counts as unset.
  bool wayland = set(env.waylandDisplay) || (env.sessionType && *env.sessionType == "wayland");
  if (wayland) c.notes.push_back(kWaylandNote);
  return c;
}
