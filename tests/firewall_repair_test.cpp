// Firewall repair: the script byte for byte, the confirmation box, and the flow on the
// virtual desktop's shell, including the paths it refuses to hand to an elevated cmd.exe.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "ui/firewall_repair.h"

namespace {

namespace fs = std::filesystem;

const char* const kDeclined = "firewall repair: declined at the explanation";
// Has spaces and parentheses, which cmd takes correctly only inside quotes, so the flow tests
// exercise the quoting by default.
const char* const kProgramFiles = "C:\\Program Files (x86)\\Solvaray Host\\solvaray-host.exe";

// Reads the expected script from the source tree. A read failure is reported here, but the
// function still returns, so the caller's comparison runs as well.
std::string golden() {
  std::string out, err;
  EXPECT_TRUE(readWholeFile(std::string(SOLVARAY_SOURCE_DIR) + "/tests/data/solvaray-fix-firewall.cmd", &out, &err))
      << err;
  return out;
}

// The log line expected after a successful start, with the program's path unquoted.
std::string launched(const std::string& exe) {
  return "firewall repair launched (UAC) for " + exe + " \u2014 rules for ALL network profiles, incl. Public";
}

// Cuts at each separator and keeps empty pieces, so n separators give n + 1 pieces: "a\nb\n"
// becomes "a", "b" and "". sep must not be empty, since an empty one is found at the same place
// each time and the loop would not end.
std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + sep.size())
    out.push_back(text.substr(from, at - from));
  out.push_back(text.substr(from));
  return out;
}

// Pins chosen lines by number and then checks rules that hold for whole groups of lines. The
// numbers count from 1, so adding or removing a script line means renumbering the tables below.
TEST(FirewallScript, LinesAsTheTableHasThem) {
  const std::string script = firewallScript();
  // back() on an empty string is undefined, so the test has to stop here if there is no script.
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(script.back(), '\n');
  std::vector<std::string> lines = split(script, "\n");
  ASSERT_EQ(lines.back(), "");  // after the final line break
  // The last piece is only what follows the final line break. Dropping it leaves the 67 real
  // lines.
  lines.pop_back();
  ASSERT_EQ(lines.size(), 67u);

  const std::string rule = "echo   " + std::string(63, '-');
  // Pairs of line number and exact text. Lines that aren't listed are compared only by the golden
  // file test.
  const std::vector<std::pair<size_t, std::string>> exact = {
      {1, "@echo off"},
      {3, "title Solvaray Host - repair firewall access"},
      {4, ""},
      {5, "set \"EXE=%~1\""},
      {9, rule},
      {10, "echo   Program: %EXE%"},
      {13, "echo   rules, which is what \"Cancel\" on the Windows firewall prompt"},
      {19, ""},
      {23, ""},
      {24, "echo   ^> netsh advfirewall firewall delete rule name=all program=\"%EXE%\""},
      {25, "netsh advfirewall firewall delete rule name=all program=\"%EXE%\""},
      {31, "netsh advfirewall firewall delete rule name=\"Solvaray Host (UDP-In)\""},
      {33, ""},
      {38, "echo   ^> netsh advfirewall firewall add rule name=\"Solvaray Host (TCP-In)\" dir=in action=allow "
           "program=\"%EXE%\" protocol=TCP profile=any"},
      {39, "netsh advfirewall firewall add rule name=\"Solvaray Host (TCP-In)\" dir=in action=allow "
           "program=\"%EXE%\" protocol=TCP profile=any enable=yes"},
      {40, "if errorlevel 1 goto failed"},
      {43, "netsh advfirewall firewall add rule name=\"Solvaray Host (UDP-In)\" dir=in action=allow "
           "program=\"%EXE%\" protocol=UDP profile=any enable=yes"},
      {44, "if errorlevel 1 goto failed"},
      {46, rule},
      {51, "echo   Wi-Fi network, then use \"Re-advertise on network\" in the tray menu."},
      {54, "pause >nul"},
      {55, "exit /b 0"},
      {56, ""},
      {57, ":failed"},
      {62, "echo   Close this window and choose \"Repair firewall access\" again,"},
      {66, "pause >nul"},
      {67, "exit /b 1"},
  };
  for (const auto& [n, text] : exact) EXPECT_EQ(lines[n - 1], text) << "line " << n;

  // These lines are the script's remarks.
  for (size_t n : {20, 21, 22, 34, 35, 36, 37}) {
    const std::string& l = lines[n - 1];
    EXPECT_EQ(l.rfind("rem ", 0), 0u) << "line " << n;
    // cmd expands and escapes even in a remark; a trailing caret would swallow the next line.
    EXPECT_EQ(l.find_first_of("%^&|<>\""), std::string::npos) << "line " << n << ": " << l;
  }
  // An echo line is either "echo.", which prints an empty line, or has exactly three spaces before
  // its text. "echo   " is 7 characters long, so l[7] is the first character of the text, and the
  // size check before it keeps that index in range.
  for (size_t n = 1; n <= lines.size(); ++n) {
    const std::string& l = lines[n - 1];
    // "@echo off" begins with @ and is skipped here.
    if (l.rfind("echo", 0) != 0) continue;
    EXPECT_TRUE(l == "echo." || (l.rfind("echo   ", 0) == 0 && l.size() > 7 && l[7] != ' '))
        << "line " << n << ": " << l;
  }
}

// Compares the whole script with the stored file, then checks the file's own line ends in both
// directions: a line feed needs a return before it, and a return needs a line feed after it.
TEST(FirewallScript, GoldenBytesWithCrlfThroughout) {
  const std::string bytes = golden();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(withCrlf(firewallScript()), bytes);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
    }
    if (bytes[i] == '\r') {
      EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "lone return at " << i;
    }
  }
  // 67 lines, each with its line end, give 68 pieces, the last one empty.
  EXPECT_EQ(split(bytes, "\r\n").size(), 68u);
}

// Each line feed gains a return and nothing else changes, so text without a final line break
// doesn't get one.
TEST(FirewallScript, CrlfConversion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"a", "a"}, {"a\n", "a\r\n"}, {"\n\n", "\r\n\r\n"}, {"a\nb\n", "a\r\nb\r\n"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(withCrlf(in), out) << in;
}

// The whole message is written out here, so any change of wording must be made in both places. The
// program's path appears in it exactly as given.
TEST(FirewallRepair, ConfirmationText) {
  EXPECT_EQ(confirmationText(kProgramFiles),
            "Solvaray Host will ask Windows for permission to repair its firewall rules.\n"
            "\n"
            "This is usually needed when your phone cannot find this PC — clicking \"Cancel\" on Windows' firewall "
            "prompt writes a rule that blocks the host permanently, and nothing in the app can tell you that "
            "happened.\n"
            "\n"
            "It will run these commands, in a window that shows every one of them and stays open until you close it:\n"
            "\n"
            "  • remove existing firewall rules for\n"
            "     C:\\Program Files (x86)\\Solvaray Host\\solvaray-host.exe\n"
            "  • allow it to receive TCP and UDP\n"
            "\n"
            "Windows will ask for administrator permission next. Continue?");
}

// The separator follows the one the folder already uses, and a folder that ends in one doesn't get
// a second.
TEST(FirewallRepair, ScriptPathUsesTheFoldersSeparator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Users\\Ann\\AppData\\Local\\Temp", "C:\\Users\\Ann\\AppData\\Local\\Temp\\solvaray-fix-firewall.cmd"},
      {"C:\\Temp\\", "C:\\Temp\\solvaray-fix-firewall.cmd"},
      {"/tmp", "/tmp/solvaray-fix-firewall.cmd"},
      {"/tmp/", "/tmp/solvaray-fix-firewall.cmd"},
  };
  for (const auto& [folder, path] : cases) EXPECT_EQ(firewallScriptPath(folder), path);
}

TEST(FirewallRepair, PathsCmdCanTakeSafely) {
  // Characters that look risky but have to pass, among them spaces, parentheses and an exclamation
  // mark. The name with the umlaut has UTF-8 bytes above 0x7F, which must not be mistaken for
  // control characters where char is signed.
  const std::vector<std::string> safe = {
      kProgramFiles, "C:\\Users\\Ann Lee\\Apps\\solvaray host.exe", "/opt/solvaray/solvaray-host",
      "C:\\Users\\J\xC3\xB6rg\\Solvaray (old)\\solvaray-host.exe", "C:\\a!b;c,d=e'f@g#h$~+[]{}\\x.exe"};
  for (const std::string& p : safe) EXPECT_TRUE(passesCmdSafely(p)) << p;
  // Covers cmd's operators, the percent sign, the quote and control characters. The path with a
  // zero byte needs an explicit length, or the string would end there. The last literal is split
  // because b is a hexadecimal digit and would otherwise join the \x1f escape.
  const std::vector<std::string> unsafe = {
      "C:\\A&B\\x.exe", "C:\\100%\\x.exe", "C:\\%TEMP%\\x.exe", "C:\\a^b\\x.exe", "C:\\a|b\\x.exe",
      "C:\\a<b\\x.exe", "C:\\a>b\\x.exe", "C:\\a\"b\\x.exe", "C:\\a\nb\\x.exe", "C:\\a\rb\\x.exe",
      "C:\\a\tb\\x.exe", std::string("C:\\a\0b\\x.exe", 13), "C:\\a\x1f" "b\\x.exe"};
  for (const std::string& p : unsafe) EXPECT_FALSE(passesCmdSafely(p)) << p;
}

// A virtual desktop whose temporary folder lives in a test folder.
class FirewallRepairFlow : public ::testing::Test {
 protected:
  // The members below are already built when this body runs, so the platform exists before its tmp
  // folder does. By default the program's path is known and the user agrees, and each test changes
  // only what it is about.
  explicit FirewallRepairFlow(std::string rootName = "root") : root(dir.str() + "/" + rootName) {
    fs::create_directories(fs::path(root) / "tmp");
    shell().setExecutablePath(std::string(kProgramFiles));
    shell().setAnswer(true);
  }

  HeadlessShell& shell() { return platform.virtualShell(); }
  std::string script() { return firewallScriptPath(platform.folders().temp()); }
  // The repair gets the platform's general shell and folders, while the tests steer and inspect
  // the same desktop through virtualShell().
  Status run() { return repairFirewall(platform.shell(), platform.folders(), log); }
  // The extra outer quotes are for cmd: after /c it strips the first and the last quote when there
  // are more than two. So /c ""S" "E"" runs "S" "E", and the script receives the program's path as
  // its first argument even when the path has spaces.
  std::string params(const std::string& exe) { return "/c \"\"" + script() + "\" \"" + exe + "\"\""; }
  std::string onDisk() {
    std::string out, err;
    EXPECT_TRUE(readWholeFile(script(), &out, &err)) << err;
    return out;
  }
  // Nothing was started and no script was left behind.
  void expectNothingDone() {
    EXPECT_TRUE(shell().executed().empty());
    EXPECT_FALSE(fileExists(script()));
  }

  // The order of these members matters: root is made from dir, and platform is built from root.
  TempDir dir;
  std::string root;
  HeadlessPlatform platform{HeadlessOptions{root, "pc"}};
  LogCapture log;
};

// Saying no is not an error. The status is a success, and one log line is the only trace.
TEST_F(FirewallRepairFlow, DeclinedWritesAndStartsNothing) {
  shell().setAnswer(false);
  Status s = run();
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(shell().questions(),
            std::vector<std::string>{std::string(kFirewallRepairTitle) + "\n" + confirmationText(kProgramFiles)});
  // Spelled out because the comparison above uses the constant on both sides and wouldn't notice a
  // changed title.
  EXPECT_EQ(std::string(kFirewallRepairTitle), "Solvaray Host — repair firewall access");
  EXPECT_EQ(log.lines(), std::vector<std::string>{kDeclined});
  expectNothingDone();
}

TEST_F(FirewallRepairFlow, AcceptedWritesTheScriptAndStartsItElevated) {
  Status s = run();
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(shell().questions().size(), 1u);
  // The file on disk equals the golden bytes, so the line ends were converted before writing.
  EXPECT_EQ(onDisk(), golden());
  auto ex = shell().executed();
  ASSERT_EQ(ex.size(), 1u);
  // runas is the verb that makes Windows ask for administrator rights.
  EXPECT_EQ(ex[0].verb, "runas");
  EXPECT_EQ(ex[0].file, "cmd.exe");
  EXPECT_EQ(ex[0].parameters, params(kProgramFiles));
  EXPECT_EQ(ex[0].parameters, "/c \"\"" + script() + "\" \"" + kProgramFiles + "\"\"");
  EXPECT_EQ(log.lines(), std::vector<std::string>{launched(kProgramFiles)});
}

// ShellExecute reports success with a value above 32, so 33 and 32 test both sides of that limit.
// Code 5, access denied, gets its own message, and the other failures show their number.
TEST_F(FirewallRepairFlow, ShellExecuteOutcomes) {
  struct Case {
    intptr_t result;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {{42, std::nullopt},
                                   {33, std::nullopt},
                                   {5, "permission was declined"},
                                   {2, "could not start the repair (code 2)"},
                                   {32, "could not start the repair (code 32)"},
                                   {0, "could not start the repair (code 0)"}};
  for (const Case& c : cases) {
    // Without this, lines from an earlier case would count in the exact comparison below.
    log.clear();
    shell().setExecuteResult(c.result);
    Status s = run();
    if (c.error) {
      ASSERT_FALSE(s) << c.result;
      EXPECT_EQ(s.error().text, *c.error);
      EXPECT_TRUE(log.lines().empty()) << c.result;  // the caller logs the error
    } else {
      EXPECT_TRUE(s) << c.result << ": " << s.error().text;
      EXPECT_EQ(log.lines(), std::vector<std::string>{launched(kProgramFiles)});
    }
  }
  // A start that fails is recorded by the virtual shell too, so the count covers all six cases.
  EXPECT_EQ(shell().executed().size(), cases.size());
}

// An unknown path and an empty one must both end the repair before any question is put.
TEST_F(FirewallRepairFlow, OwnPathUnavailable) {
  for (std::optional<std::string> exe : {std::optional<std::string>(), std::optional<std::string>("")}) {
    shell().setExecutablePath(exe);
    Status s = run();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text.rfind("could not find my own path: ", 0), 0u) << s.error().text;
    // The text must be longer than its prefix, so a reason is given in both cases.
    EXPECT_GT(s.error().text.size(), std::string("could not find my own path: ").size());
  }
  // The loop ended with the empty path. This goes back to the unknown one, whose exact message is
  // checked next.
  shell().setExecutablePath(std::nullopt);
  EXPECT_EQ(run().error().text, "could not find my own path: the program's path is unknown");
  EXPECT_TRUE(shell().questions().empty());
  EXPECT_TRUE(log.lines().empty());
  expectNothingDone();
}

TEST_F(FirewallRepairFlow, ScriptCannotBeWritten) {
  // A folder where the script would go, then no temporary folder at all.
  fs::create_directories(script());
  Status s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text.rfind("could not write the repair script: ", 0), 0u) << s.error().text;

  // This removes the blocking folder along with its parent, so the second failure comes from the
  // missing temporary folder, which the repair doesn't create.
  fs::remove_all(fs::path(root) / "tmp");
  s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text.rfind("could not write the repair script: ", 0), 0u) << s.error().text;

  EXPECT_EQ(shell().questions().size(), 2u);  // writing comes after the user agreed
  EXPECT_TRUE(shell().executed().empty());
  EXPECT_TRUE(log.lines().empty());
}

// The path must arrive unchanged in three places: the command line, the question and the log.
TEST_F(FirewallRepairFlow, SafePathsReachTheCommandLineIntact) {
  for (const std::string exe : {"C:\\Program Files (x86)\\Solvaray Host\\solvaray-host.exe",
                                "/home/ann lee/My Apps/solvaray host"}) {
    shell().setExecutablePath(exe);
    Status s = run();
    ASSERT_TRUE(s) << exe << ": " << s.error().text;
    ASSERT_FALSE(shell().executed().empty());
    EXPECT_EQ(shell().executed().back().parameters, params(exe));
    EXPECT_EQ(shell().questions().back(), std::string(kFirewallRepairTitle) + "\n" + confirmationText(exe));
    EXPECT_EQ(log.lines().back(), launched(exe));
  }
}

// The path is checked before the question, so no box appears for a repair that could not be run.
// The log stays empty because the error goes back to the caller.
TEST_F(FirewallRepairFlow, UnsafeProgramPathsAreRefusedBeforeAsking) {
  for (const std::string exe : {"C:\\A&B\\solvaray-host.exe", "C:\\100%\\solvaray-host.exe",
                                "C:\\a^b\\solvaray-host.exe", "C:\\a|b\\solvaray-host.exe",
                                "C:\\a<b\\solvaray-host.exe", "C:\\a>b\\solvaray-host.exe",
                                "C:\\a\"b\\solvaray-host.exe", "C:\\a\nb\\solvaray-host.exe"}) {
    shell().setExecutablePath(exe);
    Status s = run();
    ASSERT_FALSE(s) << exe;
    EXPECT_EQ(s.error().text, "the program's path has a character the repair script cannot pass safely") << exe;
  }
  EXPECT_TRUE(shell().questions().empty());
  EXPECT_TRUE(log.lines().empty());
  expectNothingDone();
}

TEST_F(FirewallRepairFlow, RunningTwiceOverwritesTheOneScript) {
  std::string err;
  // Leaves an old file of 20000 bytes in the way. If a run added to it or kept any of its tail,
  // the comparison with the golden bytes would fail.
  ASSERT_TRUE(writeWholeFile(script(), std::string(20000, 'x'), fs::perms(0644), &err)) << err;
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  EXPECT_EQ(onDisk(), golden());
  size_t files = 0;
  // The folder may hold only the script, so a second name or a leftover from writing would be
  // noticed.
  for (const auto& e : fs::directory_iterator(fs::path(root) / "tmp")) {
    EXPECT_EQ(e.path().filename(), kFirewallScriptName);
    ++files;
  }
  EXPECT_EQ(files, 1u);
  auto ex = shell().executed();
  ASSERT_EQ(ex.size(), 2u);
  // Both runs use the same script name, so the command lines are identical.
  EXPECT_EQ(ex[0].parameters, ex[1].parameters);
}

// A temporary folder cmd would misread, as a user name with "&" gives one.
class FirewallRepairUnsafeTemp : public FirewallRepairFlow {
 protected:
  // The root folder's name becomes part of the temporary path and brings the "&" into it. The
  // program's path keeps its accepted default, so a refusal can come only from the folder.
  FirewallRepairUnsafeTemp() : FirewallRepairFlow("Ann & Bob") {}
};

// The message names the temporary folder, which tells this refusal apart from the one for the
// program's path.
TEST_F(FirewallRepairUnsafeTemp, RefusedBeforeAsking) {
  Status s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "the temporary folder's path has a character the repair script cannot pass safely");
  EXPECT_TRUE(shell().questions().empty());
  expectNothingDone();
}

}  // namespace
