// Keyboard and pointer messages over a real sealed session, and what a leaving phone
// lets go of.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "input/input_devices.h"
#include "platform/headless/headless_input.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;

// Sends input messages over real phone connections and checks what the host does to its virtual
// desktop, including the clean-up when a phone leaves. The fixture pairs one identity in SetUp,
// session opens a sealed session with it, and sync gives a point from which the desktop can be
// read, since handling runs apart from the test. A separate test stops a long backspace run inside
// a clock it controls while a second connection moves the cursor. The last one checks how much
// history the virtual desktop keeps.
class InputSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper only returns from that helper; this macro makes it end SetUp
    // as well.
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
    // The pairing connection's clean-up is host-wide: let it finish before the tests latch
    // anything.
    ASSERT_TRUE(eventually([&] { return th.host->server.connectionCount() == 0; }));
  }

  std::unique_ptr<PhoneConn> connect() { return connectPhone(th); }

  std::unique_ptr<PhoneConn> session(int64_t version = 2) {
    auto c = connect();
    // EXPECT, because ASSERT returns without a value and this function must return the connection.
    // If opening fails, the caller still gets c and runs on.
    EXPECT_TRUE(c->openSession(phone, version));
    return c;
  }

  // Every message before a "pong" has been handled: the reader takes them in order.
  static void sync(PhoneConn& c) {
    // A failure here leaves only sync, not the test that called it.
    ASSERT_TRUE(c.send({{"t", "ping"}}));
    ASSERT_EQ(c.receive(5s), R"({"t":"pong"})");
  }

  HeadlessInput& desk() { return th.platform.virtualInput(); }
  InputDevices& in() { return th.host->service<InputService>().devices; }

  TestHost th;
  // Built from th's log, so it has to stay below th.
  LogCapture log{th.log()};
  PhoneIdentity phone;
};

TEST_F(InputSession, latchedModifiersAndButtons_phoneLeaves_released) {
  auto c = session();
  // In "mod", b is a modifier bit: 4 is Alt and 1 is Ctrl. In "mb" below, b 1 is the right button.
  ASSERT_TRUE(c->send({{"t", "mod"}, {"b", 4}, {"down", true}}));
  ASSERT_TRUE(c->send({{"t", "mod"}, {"b", 1}, {"down", true}}));
  ASSERT_TRUE(c->send({{"t", "mb"}, {"b", 1}, {"down", true}}));
  sync(*c);
  EXPECT_EQ(in().heldMods(), kModAlt | kModCtrl);
  EXPECT_TRUE(in().rightHeld());
  // Done while the phone is still connected, so the journal later holds just the releases.
  desk().clearJournal();

  c->close();
  ASSERT_TRUE(log.waitFor("Phone disconnected.", 2));  // the pairing connection, then this one
  // Waits for at least three records; the exact check below then fails on any extra release. Ctrl
  // comes before Alt although Alt was latched first, and the button comes last.
  ASSERT_TRUE(eventually([&] { return desk().records().size() >= 3; }));
  auto r = desk().records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], kbInput(17, 29, kKeyUp));
  EXPECT_EQ(r[1], kbInput(18, 56, kKeyUp));
  EXPECT_EQ(r[2], mouseInput(0, 0, 0, kMouseRightUp));
  EXPECT_EQ(in().heldMods(), 0);
  EXPECT_FALSE(in().rightHeld());
}

// The move is a warp and adds nothing to the journal, so the entries are the text (a, Enter and b,
// six records), then Ctrl down, wheel and Ctrl up. The wheel is therefore entry 2. The move of
// 2.7, -0.9 is cut to 2, 0.
TEST_F(InputSession, inputMessages_sealedSession_reachTheDesktop) {
  desk().placeCursor(100, 100);
  auto c = session();
  ASSERT_TRUE(c->send({{"t", "text"}, {"s", "a\r\nb"}}));
  ASSERT_TRUE(c->send({{"t", "mm"}, {"dx", 2.7}, {"dy", -0.9}}));
  ASSERT_TRUE(c->send({{"t", "zoom"}, {"d", -2}}));
  sync(*c);
  EXPECT_EQ(desk().cursor(), (Input::Point{102, 100}));
  auto journal = desk().journal();
  ASSERT_EQ(journal.size(), 4u);  // the text in one call, then Ctrl, wheel, Ctrl
  EXPECT_EQ(journal[0].size(), 6u);
  EXPECT_EQ(journal[2][0], mouseInput(0, 0, -240, kMouseWheel));
}

TEST_F(InputSession, keysEveryVersion_overlayCursorOnlyFromVersion2) {
  struct Case {
    int64_t version;
    // Version 1 runs first and places nothing, so the single warp expected for version 2 needs no
    // reset between rows.
    size_t warps;
  } cases[] = {{1, 0}, {2, 1}};
  for (const Case& k : cases) {
    desk().clearJournal();
    auto c = session(k.version);
    ASSERT_TRUE(c->send({{"t", "ovl.cursor"}, {"x", 0.5}, {"y", 0.5}}));
    ASSERT_TRUE(c->send({{"t", "key"}, {"c", "x"}}));
    sync(*c);
    EXPECT_EQ(desk().warps().size(), k.warps) << k.version;
    EXPECT_EQ(desk().journal().size(), 1u) << k.version;
  }
}

TEST_F(InputSession, inputBeforeSessionOpens_isDropped) {
  auto c = connect();
  ASSERT_TRUE(c->send({{"t", "key"}, {"c", "x"}}));
  ASSERT_TRUE(c->send({{"t", "mod"}, {"b", 1}, {"down", true}}));
  // The pong shows that both messages were taken in and that the connection survived them: early
  // input is ignored, not answered by closing.
  sync(*c);
  EXPECT_TRUE(desk().journal().empty());
  EXPECT_EQ(in().heldMods(), 0);
}

// The real clock, but a pause between batches of a long key run lasts until the test
// lets it go.
class GatedClock final : public Clock {
 public:
  Mono monoNow() override { return real_.monoNow(); }
  Wall wallNow() override { return real_.wallNow(); }
  void sleepFor(std::chrono::nanoseconds) override {
    std::unique_lock<std::mutex> lk(mu_);
    paused_++;
    cv_.notify_all();
    // The requested duration is ignored. Once open_ is set, later pauses return at once; the 30 s
    // limit keeps a failed test from hanging.
    cv_.wait_for(lk, 30s, [&] { return open_; });
  }
  int paused() {
    std::lock_guard<std::mutex> lk(mu_);
    return paused_;
  }
  void open() {
    // Taken so that open_ cannot change between a sleeper's check of it and its wait, which would
    // lose the wake-up.
    std::lock_guard<std::mutex> lk(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  SystemClock real_;
  std::mutex mu_;
  std::condition_variable cv_;
  int paused_ = 0;
  bool open_ = false;
};

TEST(InputSessionRun, longBackspaceRun_pausesBetweenBatches_anotherPhonesMoveLandsInAPause) {
  // Declared before the host, which holds its address, so it is destroyed after it.
  GatedClock clock;
  TestHost th(0, &clock);
  PhoneIdentity phone;
  ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
  auto typist = connectPhone(th);
  auto pointer = connectPhone(th);
  ASSERT_TRUE(typist->openSession(phone));
  ASSERT_TRUE(pointer->openSession(phone));
  HeadlessInput& desk = th.platform.virtualInput();
  desk.placeCursor(500, 500);
  desk.clearJournal();

  // Well above the bound of 65,536 taps, so the whole run is 131,072 calls.
  ASSERT_TRUE(typist->send({{"t", "text"}, {"del", 1'000'000}}));
  ASSERT_TRUE(eventually([&] { return clock.paused() == 1; })) << "the run never paused";
  // The typist is held in its first pause, so the count stands still while it is read. It must lie
  // strictly between nothing and the full run.
  const uint64_t beforePause = desk.callCount();
  EXPECT_GT(beforePause, 0u);
  EXPECT_LT(beforePause, 2u * 65'536u);
  ASSERT_TRUE(pointer->send({{"t", "mm"}, {"dx", 40}, {"dy", 0}}));
  EXPECT_TRUE(eventually([&] { return desk.cursor().x == 540; })) << "the move waited for the run";
  // Calls made by the move are measured, not assumed to be zero, so the total below holds either
  // way.
  const uint64_t pointerCalls = desk.callCount() - beforePause;

  // The run itself is whole once let go: every tap, at the bound.
  clock.open();
  // Messages on one connection are handled in order, so the pong arrives only after the whole run.
  ASSERT_TRUE(typist->send({{"t", "ping"}}));
  ASSERT_EQ(typist->receive(60s), R"({"t":"pong"})");
  EXPECT_EQ(desk.callCount(), 2u * 65'536u + pointerCalls);
}

// The field is what the records would have typed: five backspaces remove "wörld", where ö is a
// single unit, then "There" and Enter follow. No held keys at the end means each down had its up.
TEST_F(InputSession, typing_virtualDesktopKeepsTheFieldNotEveryCall) {
  auto c = session();
  desk().clearField();
  ASSERT_TRUE(c->send({{"t", "text"}, {"s", "héllo wörld"}}));
  ASSERT_TRUE(c->send({{"t", "text"}, {"del", 5}, {"s", "There"}}));
  ASSERT_TRUE(c->send({{"t", "key"}, {"k", "enter"}}));
  sync(*c);
  EXPECT_EQ(desk().fieldText(), u"héllo There\n");
  EXPECT_TRUE(desk().heldKeys().empty());
}

TEST(VirtualDesktop, whatItKeeps_isAWindowNotTheHostsLife) {
  HeadlessInput desk;
  // 900 more than the journal holds, so exactly the first 900 calls fall out.
  const size_t calls = HeadlessInput::kDefaultJournal + 900;
  for (size_t i = 0; i < calls; i++) {
    InputRecord key{InputRecord::kKeyboard, 0, static_cast<uint16_t>(u'a' + i % 26), 0, 0, 0, kKeyUnicode};
    desk.sendInput(std::span<const InputRecord>(&key, 1));
    desk.setCursorPos(static_cast<int32_t>(i), 0);
  }
  EXPECT_EQ(desk.callCount(), calls);
  auto journal = desk.journal();
  ASSERT_EQ(journal.size(), HeadlessInput::kDefaultJournal);
  // Letters repeat every 26 calls, and 900 % 26 is 16, so the oldest kept call typed q.
  EXPECT_EQ(journal.front().front().wScan, u'a' + 900 % 26);  // the oldest kept is the 901st call
  EXPECT_EQ(desk.warps().size(), HeadlessInput::kKeptWarps);
  EXPECT_EQ(desk.warps().back().x, static_cast<int32_t>(calls - 1));

  // Fills the field to its limit with one letter. Any other letter found below would mean old text
  // was kept in place of new.
  for (size_t i = 0; i < HeadlessInput::kFieldUnits; i++) {
    InputRecord key{InputRecord::kKeyboard, 0, u'z', 0, 0, 0, kKeyUnicode};
    desk.sendInput(std::span<const InputRecord>(&key, 1));
  }
  std::u16string field = desk.fieldText();
  ASSERT_EQ(field.size(), HeadlessInput::kFieldUnits);
  EXPECT_EQ(field.find_first_not_of(u'z'), std::u16string::npos);

  // Lowering the limit drops the entries already kept, without waiting for another call.
  desk.setJournalLimit(0);
  EXPECT_TRUE(desk.journal().empty());
}

}  // namespace
