/*
 * Switches starting at login on or off by writing or deleting one desktop entry. The file's
 * presence is the whole setting: autostartOn does not look at what it contains.
 */
#include "ui/autostart.h"

#include <system_error>

#include "base/files.h"

std::string autostartPath(const std::string& configFolder) {
  return joinPath(joinPath(configFolder, "autostart"), "solvaray-host.desktop");
}

Result<std::string> autostartEntry(const std::string& exePath) {
  if (exePath.empty() || exePath[0] != '/') return Error("autostart: the program's path is not absolute");
  // The path goes in quotes, with what the desktop would read as quoting, a variable or a
  // field code escaped; a line break would end the entry, so such a path is refused.
  std::string quoted = "\"";
  for (char c : exePath) {
    // The cast keeps UTF-8 bytes from 0x80 up from turning negative where char is signed, which
    // would refuse them as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Error("autostart: the program's path has a control character");
    // A desktop entry is decoded twice, first its string escapes and then the quoting, so the
    // escapes are doubled: $ is written as \\$, one backslash as four, and % as %%.
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += "\"";
  return "[Desktop Entry]\nType=Application\nName=Solvaray Host\nExec=" + quoted +
         "\nIcon=solvaray-host\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

bool autostartOn(const std::string& configFolder) { return fileExists(autostartPath(configFolder)); }

Status setAutostart(const std::string& configFolder, const std::string& exePath, bool on) {
  if (configFolder.empty()) return Error("autostart: no config folder");
  const std::string path = autostartPath(configFolder);
  if (!on) {
    std::error_code ec;
    // Removing a file that is not there sets no error, so switching off twice succeeds.
    std::filesystem::remove(fsPath(path), ec);
    if (ec) return Error("autostart: " + ec.message());
    return {};
  }
  // Built before the folder is made, so a refused path leaves the disk unchanged.
  Result<std::string> entry = autostartEntry(exePath);
  if (!entry) return entry.error();
  if (!makeDirs(joinPath(configFolder, "autostart"), std::filesystem::perms::owner_all))
    return Error("autostart: the autostart folder cannot be made");
  std::string err;
  if (!writeWholeFile(path, *entry, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, &err))
    return Error("autostart: " + err);
  return {};
}
