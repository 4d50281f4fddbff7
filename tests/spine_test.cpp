// What no phone may do to another: stall it by not reading, starve it by flooding the
// host with unfinished lines, or undo its held keys by connecting and leaving.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_phone.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

bool logged(LogCapture& log, const std::string& suffix) {
  for (const auto& l : log.lines())
    if (l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
  return false;
}

// The longest ping round trip of n.
std::chrono::nanoseconds worstPing(PhoneConn& c, int n) {
  std::chrono::nanoseconds worst{0};
  for (int i = 0; i < n; i++) {
    auto t0 = steady::now();
    EXPECT_TRUE(c.send({{"t", "ping"}}));
    EXPECT_EQ(c.receive(5s), R"({"t":"pong"})");
    worst = std::max<std::chrono::nanoseconds>(worst, steady::now() - t0);
  }
  return worst;
}

// A phone that stops reading holds its writer for the stall time before it is dropped, so a
// host that let it hold up the others would answer their pings no sooner than that. Half of
// it tells the two apart with room to spare: on a loaded two-core machine the slowest of
// these pings took 40 ms.
constexpr std::chrono::milliseconds kWriteStall = 2s;
constexpr std::chrono::milliseconds kPace = kWriteStall / 2;

HostOptions spineOptions() {
  HostOptions o;
  o.limits.writeStall = kWriteStall;
  o.limits.queueBytes = size_t{256} << 20;  // only the stall may end the phone
  o.unauthLineBudget = size_t{1} << 20;
  return o;
}

class Spine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
    ASSERT_TRUE(eventually([&] { return th.host->server.connectionCount() == 0; }));
  }
  std::unique_ptr<PhoneConn> session() {
    auto c = connectPhone(th);
    EXPECT_TRUE(c && c->openSession(phone, 2));
    return c;
  }

  SystemClock clock;
  TestHost th{0, &clock, spineOptions()};
  LogCapture log{th.log()};
  PhoneIdentity phone;
};

TEST_F(Spine, phoneThatStopsReading_isDropped_otherPhoneKeepsItsPace) {
  th.platform.virtualClipboard().putText(std::string(60000, 'x'));
  auto quiet = session();
  auto stalled = session();
  ASSERT_TRUE(stalled->send({{"t", "vitals.sub"}}));
  // Far more than both sockets' buffers hold, and never read.
  std::string burst;
  for (int i = 0; i < 600; i++) burst += *stalled->sealLine(R"({"t":"clip.get","id":1})") + "\n";
  ASSERT_TRUE(stalled->writeRaw(burst));

  auto start = steady::now();
  EXPECT_LT(worstPing(*quiet, 50), kPace);
  ASSERT_TRUE(eventually([&] { return logged(log, ": write stalled \u2014 closing"); }));
  EXPECT_LT(steady::now() - start, 10s);
  EXPECT_LT(worstPing(*quiet, 20), kPace);
  // Its vitals pusher went with it, never blocked on the dead phone.
  EXPECT_TRUE(eventually([&] { return th.host->service<VitalsService>().pushers() == 0; }));
  EXPECT_TRUE(eventually([&] { return th.host->server.connectionCount() == 1; }));
}

TEST_F(Spine, unfinishedLinesOverTheAllowance_areClosed_pairedPhonesAndNewPairingsUnaffected) {
  auto paired = session();
  // Each holds a 512 KiB buffer: two fit the 1 MiB allowance, the rest are cut off.
  std::vector<std::unique_ptr<TestPhone>> flood;
  std::vector<bool> cut;
  for (int i = 0; i < 6; i++) {
    flood.push_back(std::make_unique<TestPhone>(th.port()));
    // No line feed, ever. A phone cut off while still writing sees its write fail.
    bool wrote = flood.back()->write(std::string(300000, 'a'));
    size_t kept = static_cast<size_t>(std::count(cut.begin(), cut.end(), false));
    // Counted into the allowance, or closed: whichever comes, however slow the machine.
    bool counted = false, closed = !wrote;
    EXPECT_TRUE(eventually(
        [&] {
          counted = th.host->unauthLines.used() >= (kept + 1) * 524288;
          closed = closed || flood.back()->waitClosed(5ms);
          return counted || closed;
        },
        20s))
        << "phone " << i << " neither counted nor closed";
    cut.push_back(closed && !counted);
  }
  EXPECT_EQ(cut, (std::vector<bool>{false, false, true, true, true, true}));
  EXPECT_TRUE(logged(log, ": unauthenticated lines over the host's allowance \u2014 closing"));

  EXPECT_LT(worstPing(*paired, 20), kPace);
  // A paired phone's long lines are its own business.
  ASSERT_TRUE(paired->send({{"t", "clip.set"}, {"s", std::string(700000, 'b')}}));
  EXPECT_LT(worstPing(*paired, 1), 5s);
  // A new phone pairs and opens a session while the flood still holds its share.
  auto fresh = newPhoneIdentity("Second Phone");
  ASSERT_TRUE(fresh);
  auto c = connectPhone(th);
  ASSERT_NO_FATAL_FAILURE(pairPhone(th, *c, *fresh));
  auto s = connectPhone(th);
  EXPECT_TRUE(s->openSession(*fresh, 2));
  flood.clear();
  c.reset();
  s.reset();
  paired.reset();
  EXPECT_TRUE(eventually([&] { return th.host->unauthLines.used() == 0; }));
}

TEST_F(Spine, strangerConnectsAndLeaves_heldKeysStay_pairedPhoneLeaving_releasesThem) {
  auto c = session();
  ASSERT_TRUE(c->send({{"t", "mod"}, {"b", 1}, {"down", true}}));
  EXPECT_LT(worstPing(*c, 1), 5s);
  ASSERT_EQ(th.host->service<InputService>().devices.heldMods(), 1);
  {
    TestPhone stranger(th.port());
    stranger.sendLine(R"({"t":"ping"})");
    EXPECT_TRUE(stranger.readLine());
  }
  ASSERT_TRUE(eventually([&] { return th.host->server.connectionCount() == 1; }));
  EXPECT_EQ(th.host->service<InputService>().devices.heldMods(), 1);
  c->close();
  EXPECT_TRUE(eventually([&] { return th.host->service<InputService>().devices.heldMods() == 0; }));
}

size_t endingWith(LogCapture& log, const std::string& suffix) {
  size_t n = 0;
  for (const auto& l : log.lines())
    n += l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
  return n;
}

// Strangers past the cap: connect-and-wait, an unfinished line, a byte at a time. The
// longest-waiting go; a phone mid-pairing, a new pairing and open sessions stay.
TEST(SpineStrangers, pastTheCap_longestWaitingClosed_pairingAndSessionsKept) {
  constexpr size_t cap = 8;
  SystemClock clock;
  HostOptions o = spineOptions();
  o.limits.unauthConns = cap;
  TestHost th{0, &clock, o};
  LogCapture log{th.log()};
  PhoneIdentity phone;
  ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
  ASSERT_TRUE(eventually([&] { return th.host->server.connectionCount() == 0; }));
  auto paired = connectPhone(th);
  ASSERT_TRUE(paired->openSession(phone, 2));

  // Its code is on the screen; the user has yet to type it.
  auto second = newPhoneIdentity("Second Phone");
  ASSERT_TRUE(second);
  auto midPairing = connectPhone(th);
  auto start = midPairing->beginPairing(*second);
  ASSERT_TRUE(start && start->accepted());
  std::string code = th.shownPairingCode();

  std::vector<std::unique_ptr<TestPhone>> flood;
  for (int i = 0; i < 24; i++) {
    flood.push_back(std::make_unique<TestPhone>(th.port()));
    std::string sent = i % 3 == 1 ? std::string(100000, 'a') : i % 3 == 2 ? "{" : "";
    ASSERT_TRUE(sent.empty() || flood.back()->write(sent));
  }
  // The pairing holds one place, so the seven newest strangers remain.
  for (size_t i = 0; i < flood.size(); i++) {
    if (i < flood.size() - (cap - 1)) {
      EXPECT_TRUE(flood[i]->waitClosed(5s)) << i;
    } else {
      ASSERT_TRUE(flood[i]->sendLine("\n{\"t\":\"ping\"}")) << i;
      EXPECT_EQ(flood[i]->readLine(), R"({"t":"pong"})") << i;
    }
  }
  EXPECT_LE(th.host->server.unauthCount(), cap);
  // Seventeen closed, the first few of them logged one by one.
  EXPECT_EQ(endingWith(log, ": too many connections without a session \u2014 closing"),
            size_t{ClosingLog::kPerMinute});
  EXPECT_LT(worstPing(*paired, 20), kPace);

  // The pairing finishes with the code it was shown.
  auto end = midPairing->confirmPairing(*second, *start, code);
  ASSERT_TRUE(end && end->accepted());

  // A third phone pairs and opens a session while strangers keep coming.
  auto third = newPhoneIdentity("Third Phone");
  ASSERT_TRUE(third);
  auto c = connectPhone(th);
  flood.push_back(std::make_unique<TestPhone>(th.port()));
  ASSERT_NO_FATAL_FAILURE(pairPhone(th, *c, *third));
  flood.push_back(std::make_unique<TestPhone>(th.port()));
  auto s = connectPhone(th);
  EXPECT_TRUE(s->openSession(*third, 2));
  for (int i = 0; i < 20; i++) flood.push_back(std::make_unique<TestPhone>(th.port()));

  EXPECT_LT(worstPing(*paired, 5), kPace);
  EXPECT_LT(worstPing(*s, 5), kPace);
  EXPECT_LE(th.host->server.unauthCount(), cap);
}

// The first closings of a minute are logged one by one; the rest come as one line when
// the minute is over.
TEST(SpineStrangers, closingsPastTheFirstFewOfAMinute_areCountedIntoOneLine) {
  FakeClock clock;
  LogCapture log;
  ClosingLog closings(log, clock);
  for (int i = 0; i < 25; i++) closings.closing("10.0.0.9:" + std::to_string(1000 + i), "why");
  closings.flush();
  EXPECT_EQ(endingWith(log, ": why \u2014 closing"), size_t{ClosingLog::kPerMinute});
  EXPECT_EQ(log.lines().size(), size_t{ClosingLog::kPerMinute});
  clock.advance(61s);
  closings.flush();
  closings.flush();
  EXPECT_EQ(endingWith(log, "15 more connections without a session closed in the last minute"), 1u);
  closings.closing("10.0.0.9:2000", "why");
  EXPECT_EQ(log.lines().size(), size_t{ClosingLog::kPerMinute} + 2);
}

#ifdef __linux__
size_t threadCount() {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists() ? 1 : 0;
  return n;
}

TEST(HostThreads, noThreadOutlivesTheHost) {
  size_t before = threadCount();
  {
    SystemClock clock;
    TestHost th{0, &clock};
    PhoneIdentity phone;
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
    th.host->startTelemetry();
    auto a = connectPhone(th);
    ASSERT_TRUE(a->openSession(phone, 2));
    ASSERT_TRUE(a->send({{"t", "vitals.sub"}}));
    ASSERT_TRUE(a->send({{"t", "ping"}}));
    EXPECT_TRUE(a->receive(5s));
    TestPhone idle(th.port());
    EXPECT_GT(threadCount(), before);
  }
  // A joined thread can still be listed for a moment, and so can one an earlier test joined.
  EXPECT_TRUE(eventually([&] { return threadCount() <= before; }, 5s)) << threadCount() << " > " << before;
}
#endif

}  // namespace
