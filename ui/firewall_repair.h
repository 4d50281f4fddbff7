#pragma once
// Firewall repair: after a confirmation box, a visible elevated console runs a script that
// removes every rule naming the host's program (a cancelled firewall prompt leaves a block
// rule nobody tells the user about) and allows the program in on TCP and UDP, all profiles.
#include <string>
#include <string_view>

#include "base/result.h"

class Folders;
class Log;
class Shell;

inline constexpr const char* kFirewallScriptName = "solvaray-fix-firewall.cmd";
inline constexpr const char* kFirewallRepairTitle = "Solvaray Host \u2014 repair firewall access";

// The script, lines ended by "\n". It takes the program's path as its first argument.
std::string firewallScript();
// The text with every "\n" made "\r\n", as the script is written for cmd.exe.
std::string withCrlf(std::string_view text);
// What the confirmation box says before anything is done.
std::string confirmationText(const std::string& exePath);
// Where the script goes in the temporary folder.
std::string firewallScriptPath(const std::string& tempFolder);
// False when cmd.exe would read part of the path as an operator, a variable or a quote
// once the path is inside the elevated command line or the script.
bool passesCmdSafely(std::string_view path);

// Asks, writes the script and starts it elevated. Ok also when the user declines; the
// caller logs a returned error. Returns as soon as the console has been started.
Status repairFirewall(Shell& shell, Folders& folders, Log& log);
