// "vitals": the load arithmetic, and the pusher's timing and lifetime over a real session
// with a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>

#include "vitals/vitals.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;
using Cpu = SystemControl::CpuTimes;

// Load is the busy share of the time since the baseline: total moves by 1000 and idle by 0 gives
// 100, idle by the full 1000 gives 0. With 2000 idle out of 3000, the busy 1000 is 33.3 percent
// and comes out as 33. A total that stands still or runs backwards gives 0 rather than a division
// by zero or a negative figure.
TEST(CpuLoad, samples_giveWholePercentAndMoveTheBaseline) {
  struct Case {
    const char* what;
    Cpu base;
    std::optional<Cpu> now;
    int want;
    // A sample that was read becomes the next baseline even when it gives no usable load, so
    // counters that restarted lower recover at the next reading. A missing sample leaves the old
    // baseline, and the next load then covers the longer span.
    Cpu baseAfter;
  } cases[] = {
      {"fully idle second", {100, 1000}, Cpu{1100, 2000}, 0, {1100, 2000}},
      {"fully busy second", {100, 1000}, Cpu{100, 2000}, 100, {100, 2000}},
      {"a third busy, rounded", {0, 0}, Cpu{2000, 3000}, 33, {2000, 3000}},
      {"half and a bit rounds up", {0, 0}, Cpu{995, 2000}, 50, {995, 2000}},
      {"no time passed", {5, 10}, Cpu{5, 10}, 0, {5, 10}},
      {"failed sample keeps the baseline", {5, 10}, std::nullopt, 0, {5, 10}},
      {"counters went backwards", {500, 1000}, Cpu{100, 200}, 0, {100, 200}},
  };
  for (const Case& k : cases) {
    // Working on a copy matters because cpuLoadPercent writes the new baseline into its first
    // argument.
    Cpu base = k.base;
    EXPECT_EQ(cpuLoadPercent(base, k.now), k.want) << k.what;
    EXPECT_EQ(base.idle, k.baseAfter.idle) << k.what;
    EXPECT_EQ(base.total, k.baseAfter.total) << k.what;
  }
}

// Each test begins with a paired phone and an open session. The volume of 0.42 and the memory
// source of 37 set here are where "vol":42 and "ram":37 in the expected messages come from.
class VitalsSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper returns from the helper alone; the wrapper makes it stop
    // SetUp as well.
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
    c = connectPhone(th);
    ASSERT_TRUE(c->openSession(phone, 2));
    HeadlessSystem& sys = th.platform.virtualSystem();
    sys.setVolume({true, false, 0.42f});
    sys.setMemorySource([] { return std::optional<uint32_t>(37); });
  }

  // Once every pusher has seen the clock as it is, the next message is the reply to a ping:
  // nothing else was sent, not even late.
  void expectNothingPending() {
    // Settling must come before the ping. A vitals message sent by then lies ahead of the reply
    // and is received in place of the pong, which fails the comparison.
    ASSERT_TRUE(clock.settle());
    ASSERT_TRUE(c->send({{"t", "ping"}}));
    EXPECT_EQ(c->receive(5s), R"({"t":"pong"})");
  }

  // The clock is declared before the host that keeps a pointer to it, and members are destroyed in
  // reverse order, so the connection goes first and the clock outlives the host.
  FakeClock clock;
  TestHost th{0, &clock};
  LogCapture log{th.log()};
  PhoneIdentity phone;
  std::unique_ptr<PhoneConn> c;
};

TEST_F(VitalsSession, subscribed_oneMessagePerPeriod_firstAfterOnePeriod) {
  HeadlessSystem& sys = th.platform.virtualSystem();
  // Samples are queued before subscribing because the subscription itself takes the first one as
  // its baseline.
  sys.queueCpuTimes(Cpu{0, 0});        // the baseline
  sys.queueCpuTimes(Cpu{750, 1000});   // first period: a quarter busy
  sys.queueCpuTimes(std::nullopt);     // second: unreadable
  ASSERT_TRUE(c->send({{"t", "vitals.sub"}}));
  // The clock may move only after the subscription has been handled; otherwise the period could
  // start from the already advanced time and the first message would come late.
  ASSERT_TRUE(log.waitFor("vitals subscribed"));
  ASSERT_NO_FATAL_FAILURE(expectNothingPending());

  clock.advance(1500ms);
  // Idle grew by 750 of 1000, which leaves 250 busy, or 25 percent. The whole text is compared, so
  // the order of the keys counts too.
  EXPECT_EQ(c->receive(5s), R"({"cpu":25,"ram":37,"t":"vitals","vol":42})");
  clock.advance(1500ms);
  EXPECT_EQ(c->receive(5s), R"({"cpu":0,"ram":37,"t":"vitals","vol":42})");
  // The third message would be due at 4.5 s.
  clock.advance(100ms);  // 3.1 s after subscribing: two messages, no third
  ASSERT_NO_FATAL_FAILURE(expectNothingPending());
}

TEST_F(VitalsSession, subscribeTwice_onePusher) {
  ASSERT_TRUE(c->send({{"t", "vitals.sub"}}));
  ASSERT_TRUE(c->send({{"t", "vitals.sub"}}));
  ASSERT_TRUE(log.waitFor("vitals subscribed", 2));
  // One period passes after both subscriptions were handled. A second pusher would send its own
  // message, which would then stand in front of the pong below.
  clock.advance(1500ms);
  auto first = c->receive(5s);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("t":"vitals")"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(expectNothingPending());
}

TEST_F(VitalsSession, unsubscribed_noMoreMessages) {
  ASSERT_TRUE(c->send({{"t", "vitals.sub"}}));
  ASSERT_TRUE(c->send({{"t", "vitals.unsub"}}));
  ASSERT_TRUE(log.waitFor("vitals unsubscribed"));
  // Two full periods, so a pusher that was still running would have had two messages to send.
  clock.advance(3000ms);
  ASSERT_NO_FATAL_FAILURE(expectNothingPending());
  // Unsubscribing with nothing running is harmless.
  ASSERT_TRUE(c->send({{"t", "vitals.unsub"}}));
  ASSERT_TRUE(log.waitFor("vitals unsubscribed", 2));
}

TEST_F(VitalsSession, phoneLeavesWhileSubscribed_pusherEndsWithTheConnection) {
  ASSERT_TRUE(c->send({{"t", "vitals.sub"}}));
  ASSERT_TRUE(log.waitFor("vitals subscribed"));
  c->close();
  ASSERT_TRUE(log.waitFor("Phone disconnected.", 2));
  EXPECT_TRUE(eventually([&] { return th.host->server.connectionCount() == 0; }));
  // Read once without polling: by the time the connection has left the server's count, its pusher
  // has to be gone as well.
  EXPECT_EQ(th.host->service<VitalsService>().pushers(), 0u);
}

}  // namespace
