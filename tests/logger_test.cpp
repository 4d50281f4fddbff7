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
  lines.pop_back();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().substr(8), "  history probe 42 x");
}

}  // namespace
