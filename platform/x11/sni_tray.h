#pragma once
// The tray on a Linux desktop: a StatusNotifierItem on the session bus, with its menu
// exported as com.canonical.dbusmenu, registered with the desktop's StatusNotifierWatcher
// (KDE Plasma, XFCE, GNOME with the AppIndicator extension, most others).
#include <functional>
#include <memory>
#include <string>

#include "platform/tray.h"

class Log;

// What the host says (log and terminal) when the desktop shows no tray icons.
inline constexpr const char* kNoWatcherLine =
    "This desktop shows no tray icons (no StatusNotifierWatcher on the session bus): the tray menu is on the "
    "terminal instead.";

// busAddress: a D-Bus address, or empty for the user's session bus.
// Whether a watcher owns its name on that bus now.
bool statusNotifierWatcherPresent(const std::string& busAddress);
// interrupted, when set, is polled a few times a second: true ends the loop as quit does.
std::unique_ptr<Tray> makeSniTray(std::string busAddress, Log& log, std::function<bool()> interrupted = nullptr);
