// Keyboard and pointer messages over a real sealed session, and what a leaving phone
// lets go of.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "input/input_devices.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;

class InputSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
    // The pairing connection's clean-up is host-wide: let it finish before the tests latch
    // anything.
    ASSERT_TRUE(eventually([&] { return th.host->server.connectionCount() == 0; }));
  }

  std::unique_ptr<PhoneConn> connect() { return connectPhone(th); }

  std::unique_ptr<PhoneConn> session(int64_t version = 2) {
    auto c = connect();
    EXPECT_TRUE(c->openSession(phone, version));
    return c;
  }

  // Every message before a "pong" has been handled: the reader takes them in order.
  static void sync(PhoneConn& c) {
    ASSERT_TRUE(c.send({{"t", "ping"}}));
    ASSERT_EQ(c.receive(5s), R"({"t":"pong"})");
  }

  HeadlessInput& desk() { return th.platform.virtualInput(); }
  InputDevices& in() { return th.host->service<InputService>().devices; }

  TestHost th;
  LogCapture log{th.log()};
  PhoneIdentity phone;
};

TEST_F(InputSession, latchedModifiersAndButtons_phoneLeaves_released) {
  auto c = session();
  ASSERT_TRUE(c->send({{"t", "mod"}, {"b", 4}, {"down", true}}));
  ASSERT_TRUE(c->send({{"t", "mod"}, {"b", 1}, {"down", true}}));
  ASSERT_TRUE(c->send({{"t", "mb"}, {"b", 1}, {"down", true}}));
  sync(*c);
  EXPECT_EQ(in().heldMods(), kModAlt | kModCtrl);
  EXPECT_TRUE(in().rightHeld());
  desk().clearJournal();

  c->close();
  ASSERT_TRUE(log.waitFor("Phone disconnected.", 2));  // the pairing connection, then this one
  ASSERT_TRUE(eventually([&] { return desk().records().size() >= 3; }));
  auto r = desk().records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], kbInput(17, 29, kKeyUp));
  EXPECT_EQ(r[1], kbInput(18, 56, kKeyUp));
  EXPECT_EQ(r[2], mouseInput(0, 0, 0, kMouseRightUp));
  EXPECT_EQ(in().heldMods(), 0);
  EXPECT_FALSE(in().rightHeld());
}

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
  sync(*c);
  EXPECT_TRUE(desk().journal().empty());
  EXPECT_EQ(in().heldMods(), 0);
}

}  // namespace
