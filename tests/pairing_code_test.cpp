/*
 * Exercises the pairing code object on a fake clock: issuing a code, expiry, retirement by
 * failures, success or the phone, and the file written by a test hook. The tests drive it through
 * its public calls and judge it by its return values, the captured log lines and the number of
 * change notifications. Log captures are cleared before the step under test, so exact comparisons
 * see only that step's lines. One test builds the object itself in order to supply its own
 * generator.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/files.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "trust/pairing_code.h"

namespace {

using namespace std::chrono_literals;

// The code is constructed from the platform, clock and log, so they are declared before it and
// outlive it when members are destroyed in reverse order.
struct Fixture {
  TempDir dir;
  HeadlessPlatform platform{HeadlessOptions{dir.str(), std::string("pc")}};
  FakeClock clock;
  LogCapture log;
  pairingCode code{platform, clock, log};
  int notified = 0;
  Fixture() {
    // The listener calls back in: it must run after the lock is released.
    code.setOnChange([this] {
      notified++;
      (void)code.live();
    });
  }
};

TEST(pairingCode, show_issuesLiveDisplayCode) {
  Fixture f;
  LogCapture& log = f.log;
  log.clear();
  std::string c = f.code.show();
  // Three groups of four from 32 symbols: the digits and the capitals without I, L, O and U. With
  // the two dashes that makes 14 characters.
  EXPECT_TRUE(std::regex_match(c, std::regex("[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){2}")));
  EXPECT_EQ(f.code.live(), c);
  EXPECT_EQ(f.code.secondsRemaining(), 600);
  EXPECT_EQ(f.notified, 1);
  EXPECT_TRUE(log.has("SV1: pairing code shown, valid for 10 minutes"));
  for (auto& l : log.lines()) EXPECT_EQ(l.find(c), std::string::npos) << "code leaked: " << l;
}

TEST(pairingCode, expiry_liveAtTheInstant_secondsZeroInLastSecond) {
  Fixture f;
  std::string c = f.code.show();
  // Half a second is left, which rounds down to 0 while the code still works. Zero seconds
  // remaining therefore doesn't mean expired; only an empty live() does.
  f.clock.advance(599s + 500ms);
  EXPECT_EQ(f.code.live(), c);
  EXPECT_EQ(f.code.secondsRemaining(), 0);
  f.clock.advance(500ms);  // exactly at expiry
  EXPECT_EQ(f.code.live(), c);
  f.clock.advance(1ns);
  EXPECT_EQ(f.code.live(), "");
  EXPECT_EQ(f.code.secondsRemaining(), 0);
}

TEST(pairingCode, threeFailures_retireTheCode) {
  Fixture f;
  f.code.show();
  LogCapture& log = f.log;
  log.clear();
  f.code.noteFailure();
  f.code.noteFailure();
  EXPECT_NE(f.code.live(), "");
  f.code.noteFailure();
  EXPECT_EQ(f.code.live(), "");
  // The whole log is compared, so the third failure must be counted before the retirement is
  // reported, with no other line around them.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "SV1: pairing attempt failed (1/3)",
                             "SV1: pairing attempt failed (2/3)",
                             "SV1: pairing attempt failed (3/3)",
                             "SV1: pairing code retired — too many failed attempts"}));
  // One notification came from show() and one from the retirement; the first two failures gave
  // none.
  EXPECT_EQ(f.notified, 2);
}

TEST(pairingCode, success_resetsCountForTheNextCode) {
  Fixture f;
  f.code.show();
  f.code.noteFailure();
  f.code.noteFailure();
  LogCapture& log = f.log;
  log.clear();
  f.code.noteSuccess("Pixel");
  EXPECT_EQ(f.code.live(), "");
  EXPECT_EQ(f.code.paired(), "Pixel");
  EXPECT_TRUE(log.has("SV1: pairing code retired — paired with Pixel"));
  f.code.show();
  EXPECT_EQ(f.code.paired(), "");
  // Two failures were counted against the earlier code, so a count carried over would log (3/3)
  // here and retire the new code.
  f.code.noteFailure();
  EXPECT_TRUE(log.has("SV1: pairing attempt failed (1/3)"));
}

TEST(pairingCode, retire_silentWithoutCode_endedByPhoneAlwaysLogs) {
  Fixture f;
  LogCapture& log = f.log;
  log.clear();
  f.code.retire("window closed before a phone paired");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(f.notified, 0);
  f.code.endedByPhone("Pairing was cancelled on phone", "cancelled on the phone");
  EXPECT_TRUE(log.has("SV1: pairing code retired — cancelled on the phone"));
  EXPECT_EQ(f.code.statusMessage(), "Pairing was cancelled on phone");
  EXPECT_EQ(f.notified, 1);
  f.code.show();
  EXPECT_EQ(f.code.statusMessage(), "");
  f.clock.advance(601s);  // an expired code is still stored, so retiring it logs
  f.code.retire("window closed before a phone paired");
  EXPECT_TRUE(log.has("SV1: pairing code retired — window closed before a phone paired"));
}

TEST(pairingCode, generationFailure_keepsStateAndLogs) {
  TempDir dir;
  HeadlessPlatform p(HeadlessOptions{dir.str(), std::string("pc")});
  FakeClock clock;
  bool fail = false;
  LogCapture log;
  pairingCode code(p, clock, log, [&]() -> Result<std::string> {
    if (fail) return Error("no entropy");
    return std::string("ABCD-EFGH-JKMN");
  });
  code.show();
  fail = true;
  log.clear();
  // A failed show() returns an empty string but leaves the earlier code live.
  EXPECT_EQ(code.show(), "");
  EXPECT_EQ(code.live(), "ABCD-EFGH-JKMN");
  EXPECT_TRUE(log.has("SV1: could not generate a pairing code: no entropy"));
}

TEST(pairingCode, testHook_writesEachCodeWhole) {
  Fixture f;
  std::string file = f.dir.str() + "/code.txt";
  f.platform.setEnv("SOLVARAY_SV1_TEST_CODE_FILE", file);
  LogCapture& log = f.log;
  log.clear();
  for (int i = 0; i < 2; i++) {
    std::string c = f.code.show();
    std::string got;
    ASSERT_TRUE(readWholeFile(file, &got, nullptr));
    EXPECT_EQ(got, c);
    EXPECT_EQ(got.size(), 14u);
  }
  EXPECT_EQ(log.count("SV1: TEST HOOK ACTIVE — writing the pairing code to " + file), 2u);
  // The variable is looked up at each show(), so the new path takes effect at once. Its directory
  // doesn't exist, and the failed write must not cost the user the code.
  f.platform.setEnv("SOLVARAY_SV1_TEST_CODE_FILE", f.dir.str() + "/missing/dir/code.txt");
  f.code.show();
  bool failed = false;
  for (auto& l : log.lines())
    if (l.rfind("SV1: could not write the test code file: ", 0) == 0) failed = true;
  EXPECT_TRUE(failed);
  EXPECT_NE(f.code.live(), "");
}

}  // namespace
