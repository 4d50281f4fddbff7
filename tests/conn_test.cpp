// One connection's writer: sealing in queue order, the byte bound, the stall limit and
// the latest-wins slot, on a sink the test controls.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/base64.h"
#include "core/conn.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_seal.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"

namespace {

using namespace std::chrono_literals;

// All 32 bytes have the same value, so different fills give keys that cannot be mistaken for each
// other.
SecretBytes key(uint8_t fill) { return SecretBytes(Bytes(32, fill)); }

// Puts the channel straight into the open phase without a handshake. Outbound lines are sealed
// with key(2), so that is the key a test needs to open them.
void openChannel(connState& c) {
  c.withChannel([](sv1State& s) {
    s.phase = phaseOpen;
    s.keyIn = key(1);
    s.keyOut = key(2);
  });
}

// Keeps what is written; can be held shut, as a phone that stopped reading would.
class Sink final : public LineSink {
 public:
  // Counts the entry before it waits, so waitEntered also sees a write that is stuck. Waiting
  // releases the mutex, which lets hold, abort and lines get in meanwhile. After an abort this
  // write and later ones fail at once and add nothing to the wire.
  Written write(std::string_view bytes) override {
    std::unique_lock<std::mutex> lk(mu_);
    entered_++;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !held_ || aborted_; });
    if (aborted_) return Written::failed;
    wire_.append(bytes);
    return Written::ok;
  }
  void abort() override {
    std::lock_guard<std::mutex> lk(mu_);
    aborted_ = true;
    // Wakes a write blocked by hold, which then returns failed; otherwise the writer would stay
    // stuck until the hold was lifted.
    cv_.notify_all();
  }
  void hold(bool h) {
    std::lock_guard<std::mutex> lk(mu_);
    held_ = h;
    cv_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
      size_t lf = wire_.find('\n', at);
      // Only finished lines count: "a\nb\nc" gives "a" and "b", and the tail without a line feed
      // is left out.
      if (lf == std::string::npos) break;
      out.push_back(wire_.substr(at, lf - at));
      at = lf + 1;
    }
    return out;
  }
  bool aborted() {
    std::lock_guard<std::mutex> lk(mu_);
    return aborted_;
  }
  // Waits (up to 5 s) until the writer is inside a write: its stall clock has started.
  bool waitEntered() {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return entered_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool aborted_ = false;
  // Grows with each write and is never reset, so waitEntered tells only whether a first write has
  // begun.
  int entered_ = 0;
  std::string wire_;
};

// The connection owns the sink, and the raw pointer is valid only as long as the connection lives.
// The connection is declared last and so destroyed first, while the clock and log it was given
// still exist.
struct Rig {
  explicit Rig(ConnLimits limits = {}) {
    auto s = std::make_unique<Sink>();
    // Taken before the move below, which leaves s null.
    sink = s.get();
    c = std::make_unique<connState>(7, std::move(s), "phone:1", log, clock, limits);
  }
  FakeClock clock;
  LogCapture log;
  Sink* sink;
  std::unique_ptr<connState> c;
};

TEST(connState, send_sealsWhenOpenUnlessPlain_countersInWireOrder) {
  Rig r;
  r.c->send({{"t", "pong"}});
  openChannel(*r.c);
  r.c->send({{"t", "pong"}});
  r.c->sendPlaintext({{"t", "sv.ok"}, {"mac", "x"}});
  r.c->send({{"t", "pong"}});
  // Lets the writer finish the queue, so the lines read next are complete.
  r.c->finishWriting();
  auto wire = r.sink->lines();
  ASSERT_EQ(wire.size(), 4u);
  EXPECT_EQ(wire[0], R"({"t":"pong"})");
  EXPECT_EQ(wire[2], R"({"mac":"x","t":"sv.ok"})");
  // The plain reply takes no counter: the sealed lines carry 0 and 1.
  for (int i : {1, 3}) {
    auto m = sv1Open(*base64Decode(wire[i]), key(2).view(), sv1PrefixHostToPhone, i == 1 ? 0 : 1);
    ASSERT_TRUE(m) << i;
  }
}

// Whether a message is sealed is settled when it is sent, not when it is written: the held sink
// lets the channel open before the line can reach the wire.
TEST(connState, queuedBeforeTheSessionOpened_goesOutPlain) {
  Rig r;
  r.sink->hold(true);
  r.c->send({{"t", "hi"}});
  openChannel(*r.c);
  r.sink->hold(false);
  r.c->finishWriting();
  EXPECT_EQ(r.sink->lines(), std::vector<std::string>{R"({"t":"hi"})"});
}

TEST(connState, sealFailure_dropsMessageWithLogLine_counterUnchanged) {
  Rig r;
  openChannel(*r.c);
  // With the counter at its limit sealing must refuse; the message is lost, and the counter must
  // not move past the limit.
  r.c->withChannel([](sv1State& s) { s.counterOut = sv1CounterLimit; });
  r.c->send({{"t", "pong"}});
  r.c->finishWriting();
  EXPECT_TRUE(r.sink->lines().empty());
  EXPECT_TRUE(r.log.has("SV1: could not seal an outbound frame: sv1: counter exhausted"));
  EXPECT_EQ(r.c->withChannel([](sv1State& s) { return s.counterOut; }), sv1CounterLimit);
}

TEST(connState, phoneNotReading_fullQueueClosesWithoutBlockingTheSender) {
  ConnLimits limits;
  // Each message below is a little over 1,000 bytes, so about four fit. Ten are more than the
  // queue and the writer's one message can take together.
  limits.queueBytes = 4096;
  Rig r(limits);
  r.sink->hold(true);
  std::string big(1000, 'a');
  // The writer holds the first message in its blocked write; the rest fill the queue.
  for (int i = 0; i < 10; i++) r.c->send({{"t", "clip"}, {"s", big}});
  // Checked without waiting: the send that finds the queue full must close the connection itself.
  EXPECT_TRUE(r.c->closed());
  EXPECT_TRUE(r.sink->aborted());
  EXPECT_TRUE(r.log.has("phone:1: outbound queue full \u2014 closing"));
  r.c->send({{"t", "pong"}});  // after closing: dropped at once
  r.c->finishWriting();
}

TEST(connState, writeStall_closesAfterTheLimitOnly) {
  ConnLimits limits;
  limits.writeStall = 10s;
  Rig r(limits);
  r.sink->hold(true);
  r.c->send({{"t", "pong"}});
  // The write must have begun before the fake clock moves, or its stall time would be counted from
  // a later moment.
  ASSERT_TRUE(r.sink->waitEntered());
  // 9 s is within the 10 s limit; the 2 s added below make 11 s and pass it.
  r.clock.advance(9s);
  r.c->checkStall(r.clock.monoNow());
  EXPECT_FALSE(r.c->closed());
  r.clock.advance(2s);
  r.c->checkStall(r.clock.monoNow());
  EXPECT_TRUE(r.c->closed());
  EXPECT_TRUE(r.sink->aborted());
  EXPECT_TRUE(r.log.has("phone:1: write stalled \u2014 closing"));
  r.c->finishWriting();
}

TEST(connState, sendLatest_replacesWhatTheWriterHasNotTaken) {
  Rig r;
  r.sink->hold(true);
  r.c->send({{"t", "first"}});
  // With the writer stuck in "first", it cannot take one of the frames before all five have been
  // sent.
  ASSERT_TRUE(r.sink->waitEntered());
  for (int i = 1; i <= 5; i++) r.c->sendLatest(0, {{"t", "frame"}, {"n", i}});
  r.c->send({{"t", "after"}});
  r.sink->hold(false);
  r.c->finishWriting();
  auto wire = r.sink->lines();
  ASSERT_EQ(wire.size(), 3u);
  EXPECT_EQ(wire[0], R"({"t":"first"})");
  // Frames 1 to 4 were replaced in slot 0 and only 5 is left. Counting instead of indexing leaves
  // open whether the frame or "after" goes first.
  EXPECT_EQ(std::count(wire.begin(), wire.end(), R"({"n":5,"t":"frame"})"), 1);
  EXPECT_EQ(std::count(wire.begin(), wire.end(), R"({"t":"after"})"), 1);
}

// Nothing may be lost or reordered at the end: 100 lines arrive and the last one carries 99.
TEST(connState, finishWriting_sendsWhatIsQueuedFirst) {
  Rig r;
  for (int i = 0; i < 100; i++) r.c->send({{"t", "pong"}, {"n", i}});
  r.c->finishWriting();
  auto wire = r.sink->lines();
  ASSERT_EQ(wire.size(), 100u);
  EXPECT_EQ(wire[99], R"({"n":99,"t":"pong"})");
}

}  // namespace
