/*
 * Checks logging from the file on disk up to the history and the observers. The Logger tests write
 * with a given time and read the file back whole, or catch the lines through a replaced standard
 * error sink. The HostLog tests go through logf, which formats a message, makes its control
 * characters visible and passes the same text to the history and to the observers. Tests that need
 * files make their own TempDir, so none reads the lines of another.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/activity.h"
#include "base/files.h"
#include "core/host_log.h"
#include "core/logger.h"
#include "tests/support/temp_dir.h"

namespace {

std::string readFile(const std::string& path) {
  std::string s, err;
  // EXPECT rather than ASSERT, because ASSERT macros return from the function and work only where
  // it returns void. After a failed read the caller goes on with whatever was read.
  EXPECT_TRUE(readWholeFile(path, &s, &err)) << err;
  return s;
}

TEST(Logger, lineFormat_andSingleLineFeed) {
  TempDir dir;
  Logger log;
  ASSERT_TRUE(log.open(dir.str() + "/SolvarayHost", "host.log"));
  auto t = std::chrono::system_clock::now();
  log.write("first", t);
  log.write("ends with lf\n", t);
  log.write("two\nlines", t);
  std::string text = readFile(dir.str() + "/SolvarayHost/host.log");
  // The \n in these raw strings is the regex escape for a line feed. regex_match must cover the
  // whole file, so a doubled line feed after "ends with lf" or a second stamp before "lines" would
  // fail.
  std::regex want(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} first\n)"
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ends with lf\n)"
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} two\nlines\n)");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

TEST(Logger, secondRun_appendsNeverTruncates) {
  TempDir dir;
  auto t = std::chrono::system_clock::now();
  {
    // The inner scope destroys the first logger before the second one opens the same file, as when
    // the program is started twice.
    Logger a;
    ASSERT_TRUE(a.open(dir.str(), "host.log"));
    a.write("run one", t);
  }
  Logger b;
  ASSERT_TRUE(b.open(dir.str(), "host.log"));
  b.write("run two", t);
  std::string text = readFile(dir.str() + "/host.log");
  EXPECT_NE(text.find("run one\n"), std::string::npos);
  EXPECT_NE(text.find("run two\n"), std::string::npos);
  EXPECT_LT(text.find("run one"), text.find("run two"));
}

TEST(Logger, untilOpened_linesGoToStderr) {
  Logger log;
  std::string err;
  log.setStderr([&](std::string_view s) { err.append(s); });
  log.write("early", std::chrono::system_clock::now());
  EXPECT_NE(err.find(" early\n"), std::string::npos);
  // A folder that cannot be made keeps logging on standard error.
  TempDir dir;
  // A regular file stands where the path needs a folder, so creating "sub" below it must fail.
  ASSERT_TRUE(writeWholeFile(dir.str() + "/file", "x", std::filesystem::perms(0644), nullptr));
  EXPECT_FALSE(log.open(dir.str() + "/file/sub", "host.log"));
  log.write("still early", std::chrono::system_clock::now());
  EXPECT_NE(err.find(" still early\n"), std::string::npos);
}

TEST(ActivityHistory, keepsLast200_withClockStamp) {
  ActivityHistory h;
  auto t = std::chrono::system_clock::now();
  for (int i = 0; i < 250; i++) h.add("line " + std::to_string(i), t);
  h.add("multi\nline", t);
  auto lines = h.lines();
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"(\d{2}:\d{2}:\d{2}  line 51)")))
      << lines.front();
  EXPECT_EQ(lines.back().substr(8), "  multi\nline");
}

TEST(HostLog, logfFeedsHistoryWithoutDatePrefix_andObservers) {
  SystemClock clock;
  HostLog log(clock);
  std::vector<std::string> seen;
  int h = log.addObserver([&](const std::string& m) { seen.push_back(m); });
  log.logf("history probe %d %s", 42, "x");
  log.removeObserver(h);
  log.logf("after");
  EXPECT_EQ(seen, std::vector<std::string>{"history probe 42 x"});
  auto lines = log.history().lines();
  ASSERT_EQ(lines.size(), 2u);
  // Drops "after", which reached the history although its observer was already gone.
  lines.pop_back();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().substr(8), "  history probe 42 x");
}

}  // namespace

namespace {

// A phone's name, a follow mode or a path reaches the log as the phone sent it: a line
// feed in it must not start a line of its own that reads like one of ours.
TEST(HostLog, outsideTextWithControlCharacters_staysOnItsOwnLine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Pixel\n2026/12/17 10:00:00 Paired with Mallory", "Pixel\\n2026/12/17 10:00:00 Paired with Mallory"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[2Jwiped", "\\x1b[2Jwiped"},
      {"del\x7f", "del\\x7f"},
      {"nel\xc2\x85next", "nel\\u0085next"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
      // Printable text of any script, and backslashes of a Windows path, stay as they are.
      {"C:\\Users\\Zoë\\Downloads\\\xe6\x96\x87.txt", "C:\\Users\\Zoë\\Downloads\\\xe6\x96\x87.txt"},
      {"\xc2\xa0nbsp \xe2\x80\x94 dash", "\xc2\xa0nbsp \xe2\x80\x94 dash"},
      // A cut-off sequence is no control character.
      {"end\xc2", "end\xc2"},
  };
  SystemClock clock;
  HostLog log(clock);
  std::vector<std::string> seen;
  int h = log.addObserver([&](const std::string& m) { seen.push_back(m); });
  for (const Case& c : cases) {
    EXPECT_EQ(escapeControls(c.in), c.want);
    // Counting entries works while the history is below its limit of 200 lines. In a full history
    // the size would stay the same after a new line.
    size_t before = log.history().lines().size();
    log.logf("Hello from %s", c.in.c_str());
    auto lines = log.history().lines();
    ASSERT_EQ(lines.size(), before + 1);
    // Up to a NUL, as logf formats it.
    std::string in = c.in.substr(0, c.in.find('\0'));
    EXPECT_EQ(lines.back().substr(8), "  Hello from " + escapeControls(in));
    EXPECT_EQ(seen.back(), "Hello from " + escapeControls(in));
  }
  // The observer holds a reference to seen, which is destroyed before log because it was declared
  // later.
  log.removeObserver(h);
}

}  // namespace
