/*
 * Runs a host and talks to it over TCP with raw JSON lines, checking the replies, the log and when
 * connections close. A ping is answered even without a session, so several tests send one last and
 * use its pong as a marker: once it arrives, the lines sent before it on that connection have been
 * dealt with and the log can be counted without waiting.
 */
#include <gtest/gtest.h>

#include <asio.hpp>
#include <string>

#include "wire/msg.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_phone.h"

namespace {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(th.start()); }
  TestHost th;
  // Declared after the host because it is built from the host's log; it is in place before SetUp
  // starts the host, so start-up lines are captured too.
  LogCapture log{th.log()};
};

TEST_F(ServerTest, legacyHello_getsHiWithHostFields) {
  TestPhone phone(th.port());
  ASSERT_TRUE(phone.connected());
  phone.sendLine(R"({"t":"hello","v":2,"name":"Pixel 8"})");
  auto line = phone.readLine();
  ASSERT_TRUE(line);
  auto hi = decodeMsg(*line);
  ASSERT_TRUE(hi);
  EXPECT_EQ(hi->T, "hi");
  EXPECT_EQ(hi->V, 2);
  EXPECT_EQ(hi->Name, "test-pc");
  EXPECT_EQ(hi->SV, 1);
  EXPECT_NE(line->find(R"("cast":1)"), std::string::npos);
  EXPECT_NE(line->find(R"("os":"windows")"), std::string::npos);
  EXPECT_NE(line->find(R"("tv":1)"), std::string::npos);
  // Only the key is checked here; the value may vary.
  EXPECT_NE(line->find(R"("hid":)"), std::string::npos);
  EXPECT_TRUE(log.waitFor("Hello from Pixel 8"));
  EXPECT_TRUE(log.has("SV1: Pixel 8 connected without SV1 — refusing input until it pairs"));
}

TEST_F(ServerTest, ping_getsPong_crlfAccepted_outboundLfOnly) {
  TestPhone phone(th.port());
  phone.write("{\"t\":\"ping\"}\r\n");
  EXPECT_EQ(phone.readLine(), R"({"t":"pong"})");
  phone.write(R"({"t":"ping"})");  // last line without a line feed, then close
  phone.close();
  EXPECT_TRUE(log.waitFor("Phone disconnected."));
}

TEST_F(ServerTest, gate_dropsInputBeforeSessionWithLogLine_connectionStaysUp) {
  TestPhone phone(th.port());
  phone.sendLine(R"({"t":"text","s":"rm -rf"})");
  phone.sendLine(R"({"t":"clip.get","id":1})");
  phone.sendLine(R"({"t":"ping"})");
  EXPECT_EQ(phone.readLine(), R"({"t":"pong"})");
  // One line each for the text and the clip.get; the ping passes the gate.
  EXPECT_EQ(log.count("SV1: dropped a message from an unauthenticated connection"), 2u);
}

TEST_F(ServerTest, undecodableLines_areIgnoredSilently) {
  TestPhone phone(th.port());
  phone.sendLine("not json");
  phone.sendLine(R"({"t":"ping","b":"1"})");
  phone.sendLine("null");
  phone.sendLine(R"({"t":"ping"})");
  EXPECT_EQ(phone.readLine(), R"({"t":"pong"})");
  // Of the three lines before the ping, exactly one gets as far as the gate and is logged there;
  // the other two leave no such line.
  EXPECT_EQ(log.count("SV1: dropped a message from an unauthenticated connection"), 1u);
}

TEST_F(ServerTest, lineAtLimitAccepted_oneByteMoreCloses) {
  const size_t limit = 1048576;
  std::string head = R"({"t":"ping","zz":")";
  std::string tail = "\"}";
  // The line feed counts towards the limit: 18 bytes of head, 1048555 of fill, 2 of tail and the
  // line feed make 1048576.
  std::string fill(limit - 1 - head.size() - tail.size(), 'a');
  {
    TestPhone phone(th.port());
    phone.sendLine(head + fill + tail);  // exactly 1 MiB with its line feed
    EXPECT_EQ(phone.readLine(), R"({"t":"pong"})");
  }
  {
    TestPhone phone(th.port());
    phone.sendLine(head + fill + "a" + tail);
    EXPECT_TRUE(phone.waitClosed());
  }
}

TEST_F(ServerTest, connectAndLeave_logsBoth_andNotesReached) {
  {
    TestPhone phone(th.port());
    ASSERT_TRUE(phone.connected());
  }
  EXPECT_TRUE(log.waitFor("Phone disconnected."));
  bool connectedLogged = false;
  // Matched by prefix, since the phone's own port differs from run to run.
  for (auto& l : log.lines())
    if (l.rfind("Phone connected: 127.0.0.1:", 0) == 0) connectedLogged = true;
  EXPECT_TRUE(connectedLogged);
  EXPECT_TRUE(th.host->notes.setupPhoneReached().first);
}

TEST(Server, preferredPortTaken_fallsBackToSystemPort) {
  asio::io_context io;
  // Port 0 lets the system pick a free port, which stays taken while the acceptor lives.
  asio::ip::tcp::acceptor blocker(io, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0));
  uint16_t taken = blocker.local_endpoint().port();
  TestHost th(taken);
  LogCapture log{th.log()};
  ASSERT_TRUE(th.start());
  EXPECT_NE(th.port(), taken);
  EXPECT_NE(th.port(), 0);
  EXPECT_TRUE(log.has("Solvaray Host running. Listening on port " + std::to_string(th.port()) +
                      ", advertising _hsbtk._tcp."));
  TestPhone phone(th.port());
  phone.sendLine(R"({"t":"ping"})");
  EXPECT_EQ(phone.readLine(), R"({"t":"pong"})");
}

TEST(Server, stop_endsLiveConnections) {
  TestHost th;
  ASSERT_TRUE(th.start());
  TestPhone a(th.port()), b(th.port());
  a.sendLine(R"({"t":"ping"})");
  b.sendLine(R"({"t":"ping"})");
  // A pong from each phone proves that the host has accepted both connections before it is
  // stopped.
  ASSERT_TRUE(a.readLine());
  ASSERT_TRUE(b.readLine());
  th.host->stop();
  // Checked without waiting: the connections must be gone by the time stop returns.
  EXPECT_EQ(th.host->server.connectionCount(), 0u);
  EXPECT_TRUE(a.waitClosed());
  EXPECT_TRUE(b.waitClosed());
}

}  // namespace
