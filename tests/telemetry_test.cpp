// The once-a-second input timing line: what it sums, what it leaves out, and what it
// carries over a quiet spell.
#include <gtest/gtest.h>

#include <chrono>

#include "core/dispatch.h"
#include "input/telemetry.h"
#include "tests/support/fake_clock.h"
#include "tests/support/kept_lines.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> jitterLines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines())
    if (l.rfind("JITTER", 0) == 0) out.push_back(l);
  return out;
}

TEST(Telemetry, steadyPointerMoves_oneLineWithGapsAndInjectionTimes) {
  FakeClock clock;
  LogCapture log;
  InputTelemetry t(clock, log);
  t.maybeArrival("mm");
  for (int i = 0; i < 3; i++) {
    clock.advance(16ms);
    t.maybeArrival("mm");
  }
  clock.advance(20ms);
  t.maybeArrival("key");
  t.inject("mm", 250us);
  t.inject("mm", 1750us + 400ns);  // whole microseconds only
  t.inject("ovl.move", 30us);
  t.flush();
  EXPECT_EQ(jitterLines(log),
            std::vector<std::string>{"JITTER n=4/s gap avg=17.0ms max=20.0ms inject "
                                     "mm(avg=1.00 max=1.75 n=2) ovl.move(avg=0.03 max=0.03 n=1)"});
}

TEST(Telemetry, quietMinuteThenMoves_firstGapSpansTheQuiet) {
  FakeClock clock;
  LogCapture log;
  InputTelemetry t(clock, log);
  t.maybeArrival("mm");
  t.flush();  // a single arrival measures no gap yet: no line
  clock.advance(60s);
  t.maybeArrival("mm");
  clock.advance(16ms);
  t.maybeArrival("mm");
  t.flush();
  EXPECT_EQ(jitterLines(log),
            std::vector<std::string>{"JITTER n=2/s gap avg=30008.0ms max=60000.0ms inject"});
}

TEST(Telemetry, unmeasuredTypesOrInjectionAlone_noLine_andEachSecondStartsAfresh) {
  FakeClock clock;
  LogCapture log;
  InputTelemetry t(clock, log);
  for (const char* type : {"text", "clip.get", "open", "ping", "MM"}) {
    t.maybeArrival(type);
    clock.advance(5ms);
    t.maybeArrival(type);
  }
  t.inject("mm", 1ms);
  t.flush();
  EXPECT_TRUE(jitterLines(log).empty());

  // The injection time of the quiet second is not carried into the next.
  t.maybeArrival("sc");
  clock.advance(10ms);
  t.maybeArrival("zoom");
  t.flush();
  EXPECT_EQ(jitterLines(log),
            std::vector<std::string>{"JITTER n=1/s gap avg=10.0ms max=10.0ms inject"});
}

TEST(Telemetry, everyMeasuredKind_counts) {
  FakeClock clock;
  LogCapture log;
  InputTelemetry t(clock, log);
  const char* kinds[] = {"mm", "sc", "ovl.move", "ovl.ink", "ovl.cursor", "tv.pan",
                         "mb", "mc", "key",      "mod",     "cc",         "zoom"};
  for (const char* k : kinds) {
    EXPECT_TRUE(InputTelemetry::measured(k)) << k;
    t.maybeArrival(k);
    clock.advance(1ms);
  }
  t.flush();
  EXPECT_EQ(jitterLines(log),
            std::vector<std::string>{"JITTER n=11/s gap avg=1.0ms max=1.0ms inject"});
}

TEST(Telemetry, flusher_writesOncePerSecondWhileInputFlows) {
  FakeClock clock;
  LogCapture log;
  InputTelemetry t(clock, log);
  t.start();
  t.maybeArrival("mm");
  clock.advance(8ms);
  t.maybeArrival("mm");
  clock.advance(1s);
  ASSERT_TRUE(log.waitFor("JITTER n=1/s gap avg=8.0ms max=8.0ms inject"));
  t.stop();
}

// The dispatcher counts every arrival and times the handlers of "mm" and "ovl.move"
// itself, so no service reports its own timing.
TEST(Telemetry, dispatcher_timesTheTimedTypesAroundTheirHandlers_countsEveryArrival) {
  FakeClock clock;
  LogCapture log;
  InputTelemetry t(clock, log);
  Dispatcher d(&t);
  struct Case {
    const char* type;
    Tier tier;
    std::chrono::microseconds takes;
  };
  const Case cases[] = {{"mm", Tier::basic, 2000us},
                        {"ovl.move", Tier::extended, 1000us},
                        {"key", Tier::basic, 5000us},
                        {"text", Tier::basic, 7000us}};
  for (const Case& k : cases) d.route(k.type, k.tier, [&clock, k](Conn&, const msg&) { clock.advance(k.takes); });

  KeptConnection phone;
  Conn& conn = phone.c;
  for (const Case& k : cases) {
    msg m;
    m.T = k.type;
    d.handle(conn, m);
  }
  t.flush();
  // Arrivals at 0, 2 and 3 ms ("text" is not measured); only the two timed types inject.
  EXPECT_EQ(jitterLines(log), std::vector<std::string>{"JITTER n=2/s gap avg=1.5ms max=2.0ms inject "
                                                       "mm(avg=2.00 max=2.00 n=1) ovl.move(avg=1.00 max=1.00 n=1)"});
}

// Over a real session the overlay's move and the pointer's move are both timed, each under
// its own name, though two services own them.
TEST(Telemetry, hostSession_movesOfPointerAndOverlay_eachTimedOnce) {
  TestHost th;
  LogCapture log{th.log()};
  PhoneIdentity phone;
  ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
  auto c = connectPhone(th);
  ASSERT_TRUE(c->openSession(phone, 2));
  ASSERT_TRUE(c->send({{"t", "mm"}, {"dx", 3}, {"dy", 1}}));
  ASSERT_TRUE(c->send({{"t", "ovl.move"}, {"x", 0.5}, {"y", 0.5}}));
  ASSERT_TRUE(c->send({{"t", "ping"}}));
  ASSERT_EQ(c->receive(std::chrono::seconds(5)), R"({"t":"pong"})");
  th.host->telemetry.flush();
  std::vector<std::string> lines = jitterLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("JITTER n=1/s"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" mm(avg="), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" n=1) ovl.move(avg="), std::string::npos) << lines[0];
}

}  // namespace
