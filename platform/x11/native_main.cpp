// The native program's platform: the real X11 desktop when an X server answers, the
// virtual one otherwise or when asked for with --headless.
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/headless/native.h"
#include "platform/x11/x11_choice.h"
#include "platform/x11/x11_platform.h"
#include "platform/x11/x11_xlib.h"

namespace {
std::optional<std::string> envText(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool displayAnswers(const std::string& name) {
  XDisplay* d = XOpenDisplay(name.c_str());
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}
}  // namespace

std::unique_ptr<Platform> makePlatform(std::span<const std::string_view> args) {
  DesktopEnv env{envText("DISPLAY"), envText("WAYLAND_DISPLAY"), envText("XDG_SESSION_TYPE")};
  DesktopChoice choice = chooseDesktop(args, env, displayAnswers);
  if (choice.kind == DesktopChoice::Kind::headless) return makeNativeHeadless(std::move(choice.notes));
  X11Face face;
  // Started from a terminal, a person reads the activity there, as the headless program's.
  face.fromTerminal = isatty(STDOUT_FILENO) == 1;
  face.interrupted = nativeInterrupted;
  return std::make_unique<X11Platform>(makeNativeHeadless(), *env.display, std::move(choice.notes), std::move(face));
}
