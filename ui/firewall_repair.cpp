/*
 * Builds a Windows script that resets the host's firewall rules and starts it with administrator
 * rights. repairFirewall holds the order of steps: find the paths, refuse those cmd would misread,
 * ask the user, write the script, launch it. The other functions work from their arguments alone
 * and change nothing on the system, so each can be called by itself.
 */
#include "ui/firewall_repair.h"

#include <filesystem>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "platform/platform.h"

// The deletions come first, because a block rule left in place would win over the new allow rules.
// Deleting by program path catches rules of any name; deleting by the two names also catches those
// made for another path of the program. Only the two add commands are followed by an errorlevel
// check, since netsh reports failure when a deletion finds no rule. %~1 strips the quotes from the
// argument, so the script puts its own around %EXE%.
std::string firewallScript() {
  const std::string rule = "echo   " + std::string(63, '-');
  const std::vector<std::string> lines = {
      "@echo off",
      "setlocal",
      "title Solvaray Host - repair firewall access",
      "",
      "set \"EXE=%~1\"",
      "",
      "echo.",
      "echo   Solvaray Host - repair firewall access",
      rule,
      "echo   Program: %EXE%",
      "echo.",
      "echo   Removing any existing rules for this program (including BLOCK",
      "echo   rules, which is what \"Cancel\" on the Windows firewall prompt",
      "echo   creates), then adding the two rules the host needs.",
      "echo.",
      "echo   Every command is shown below with its output. This window stays",
      "echo   open until you close it.",
      "echo.",
      "",
      // cmd still expands variables in a rem line, so these stay free of its special signs.
      "rem Every command is printed on its own echo line just before it runs,",
      "rem so the window shows exactly what is done to the firewall, each",
      "rem command followed by its own output.",
      "",
      "echo   ^> netsh advfirewall firewall delete rule name=all program=\"%EXE%\"",
      "netsh advfirewall firewall delete rule name=all program=\"%EXE%\"",
      "echo.",
      "echo   ^> netsh advfirewall firewall delete rule name=\"Solvaray Host (TCP-In)\"",
      "netsh advfirewall firewall delete rule name=\"Solvaray Host (TCP-In)\"",
      "echo.",
      "echo   ^> netsh advfirewall firewall delete rule name=\"Solvaray Host (UDP-In)\"",
      "netsh advfirewall firewall delete rule name=\"Solvaray Host (UDP-In)\"",
      "echo.",
      "",
      "rem The rules name the program, not a port: when port 50808 is taken the",
      "rem host listens on a port the system picks, which a port rule would miss.",
      "rem They cover both protocols: phones connect over TCP, and discovery",
      "rem needs UDP 5353 (mDNS) in any case.",
      "echo   ^> netsh advfirewall firewall add rule name=\"Solvaray Host (TCP-In)\" dir=in action=allow "
      "program=\"%EXE%\" protocol=TCP profile=any",
      "netsh advfirewall firewall add rule name=\"Solvaray Host (TCP-In)\" dir=in action=allow "
      "program=\"%EXE%\" protocol=TCP profile=any enable=yes",
      "if errorlevel 1 goto failed",
      "echo.",
      "echo   ^> netsh advfirewall firewall add rule name=\"Solvaray Host (UDP-In)\" dir=in action=allow "
      "program=\"%EXE%\" protocol=UDP profile=any",
      "netsh advfirewall firewall add rule name=\"Solvaray Host (UDP-In)\" dir=in action=allow "
      "program=\"%EXE%\" protocol=UDP profile=any enable=yes",
      "if errorlevel 1 goto failed",
      "echo.",
      rule,
      "echo   Done. Both rules are in place.",
      "echo.",
      "echo   Open Solvaray on your phone - this PC should appear within a few",
      "echo   seconds. If it still does not, check that the phone is on the same",
      "echo   Wi-Fi network, then use \"Re-advertise on network\" in the tray menu.",
      "echo.",
      "echo   Press any key to close this window.",
      "pause >nul",
      "exit /b 0",
      "",
      ":failed",
      "echo.",
      "echo   Could not add the rules.",
      "echo.",
      "echo   This usually means the window was not running as administrator.",
      "echo   Close this window and choose \"Repair firewall access\" again,",
      "echo   then click Yes when Windows asks for permission.",
      "echo.",
      "echo   Press any key to close this window.",
      "pause >nul",
      "exit /b 1",
  };
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Expects bare "\n" endings: "a\nb" becomes "a\r\nb", but a "\r\n" already there would come out as
// "\r\r\n". The extra sixteenth is only a guess at the room needed, and the string grows if the
// lines are shorter.
std::string withCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The two bullets describe what firewallScript does, so a change to its rules needs a matching
// change here.
std::string confirmationText(const std::string& exePath) {
  return "Solvaray Host will ask Windows for permission to repair its firewall rules.\n\n"
         "This is usually needed when your phone cannot find this PC \u2014 clicking \"Cancel\" on Windows' "
         "firewall prompt writes a rule that blocks the host permanently, and nothing in the app can tell you "
         "that happened.\n\n"
         "It will run these commands, in a window that shows every one of them and stays open until you close "
         "it:\n\n"
         "  \u2022 remove existing firewall rules for\n     " +
         exePath + "\n" +
         "  \u2022 allow it to receive TCP and UDP\n\n"
         "Windows will ask for administrator permission next. Continue?";
}

std::string firewallScriptPath(const std::string& tempFolder) {
  // The folder's own separator: a Windows path has backslashes, the virtual desktop's
  // (and a test's) slashes. Good enough for the folders the platform hands out.
  const char sep = tempFolder.find('\\') != std::string::npos ? '\\' : '/';
  std::string path = tempFolder;
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += sep;
  return path + kFirewallScriptName;
}

bool passesCmdSafely(std::string_view path) {
  // cmd expands %NAME% even inside quotes, a quote ends the quoting, and the script
  // echoes the program's path unquoted, where & | < > ^ would run or redirect commands
  // as administrator. Escaping each place differently is easy to get wrong; refusing is not.
  for (char c : path) {
    // The cast lets UTF-8 bytes from 0x80 up pass, so paths with accented letters are accepted. An
    // empty path passes too.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    switch (c) {
      case '"': case '%': case '&': case '|': case '<': case '>': case '^': return false;
      default: break;
    }
  }
  return true;
}

Status repairFirewall(Shell& shell, Folders& folders, Log& log) {
  Result<std::string> exe = shell.executablePath();
  if (!exe) return Error("could not find my own path: " + exe.error().text);
  if (exe->empty()) return Error("could not find my own path: the system gave an empty path");

  const std::string temp = folders.temp();
  // An unknown temporary folder is carried on as an empty script path. It gets through the check
  // below and is reported only after the user has agreed.
  const std::string script = temp.empty() ? std::string() : firewallScriptPath(temp);
  // Checked before asking: a box the repair cannot honour would only mislead.
  if (!passesCmdSafely(*exe))
    return Error("the program's path has a character the repair script cannot pass safely");
  if (!passesCmdSafely(script))
    return Error("the temporary folder's path has a character the repair script cannot pass safely");

  if (!shell.askYesNo(kFirewallRepairTitle, confirmationText(*exe))) {
    log.logf("firewall repair: declined at the explanation");
    return Status::ok();
  }

  if (script.empty()) return Error("could not write the repair script: the temporary folder is unknown");
  std::string err;
  // Readable by all: an administrator other than the user may be the one who runs it.
  namespace fs = std::filesystem;
  const fs::perms perms =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  if (!writeWholeFile(script, withCrlf(firewallScript()), perms, &err))
    return Error("could not write the repair script: " + err);

  // Given more than two quotes after /c, cmd removes the first and the last and keeps the rest. So
  // /c ""S" "E"" runs "S" "E", and both paths may contain spaces. Without the outer pair it would
  // strip the quotes that belong to the paths.
  const std::string params = "/c \"\"" + script + "\" \"" + *exe + "\"\"";
  // The "runas" verb is what brings up the Windows permission prompt. The result follows the
  // ShellExecute convention, where values above 32 mean success: 5 is reported as a refusal, 2 as
  // "code 2", and 42 counts as started.
  const intptr_t r = shell.shellExecute("runas", "cmd.exe", params);
  if (r == 5) return Error("permission was declined");
  if (r <= 32) return Error("could not start the repair (code " + std::to_string(r) + ")");

  // Success here means only that the console was started. Whether the rules were added shows in
  // that window alone, because the script's exit code is not waited for.
  log.logf("firewall repair launched (UAC) for %s \u2014 rules for ALL network profiles, incl. Public", exe->c_str());
  return Status::ok();
}
