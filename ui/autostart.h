#pragma once
// Starting the host when the user logs in, on desktops that follow the XDG autostart rule:
// an entry in the autostart folder under the user's config folder. Only the user's own
// choice in the setup wizard writes or removes it.
#include <string>

#include "base/result.h"

std::string autostartPath(const std::string& configFolder);
// The entry that starts this program; nothing when the path cannot be written into one.
Result<std::string> autostartEntry(const std::string& exePath);
bool autostartOn(const std::string& configFolder);
Status setAutostart(const std::string& configFolder, const std::string& exePath, bool on);
