// The phone port as a browser meets it: the page's requests and the WebSocket that
// carries the protocol, against a real host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_phone.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;

// Connects over a WebSocket to the host's port on loopback. Failure is recorded with EXPECT, since
// ASSERT can't be used in a function that returns a value, and the null result is left for the
// caller to check.
std::unique_ptr<PhoneConn> browserPhone(TestHost& th) {
  auto c = PhoneConn::connectWebSocket("127.0.0.1", th.port(), 5s);
  EXPECT_TRUE(c) << (c ? std::string() : c.error().text);
  if (!c) return nullptr;
  (*c)->setReplyTimeout(5s);
  // The result holds a unique_ptr, which can't be copied, so it is moved out and ownership passes
  // to the caller.
  return std::move(*c);
}

// Everything the host answered before it closed.
std::string answerTo(TestHost& th, const std::string& request) {
  // Sends raw bytes over a plain connection and collects lines until none comes, which is when the
  // host closes or stays silent for two seconds. The carriage return stays on each line, so
  // callers that compare a full status line end it with \r.
  TestPhone p(th.port());
  EXPECT_TRUE(p.write(request));
  std::string all;
  while (auto line = p.readLine(2s)) all += *line + "\n";
  return all;
}

// Looks for the fixed beginning of the line, as the rest of it varies. rfind with position 0
// matches at the very start and nowhere else.
bool phoneConnectedLogged(LogCapture& log) {
  for (const auto& l : log.lines())
    if (l.rfind("Phone connected: ", 0) == 0) return true;
  return false;
}

class WebHost : public ::testing::Test {
 protected:
  TestHost th;
  LogCapture log{th.log()};
};

// Pairing and the session use two connections. The inner scope ends the first one, so the session
// can open only if the host remembered the phone from the pairing.
TEST_F(WebHost, browserPhone_pairsOpensASessionAndIsServed_likeAnyPhone) {
  ASSERT_TRUE(th.start());
  auto id = newPhoneIdentity("Pixel (browser)");
  ASSERT_TRUE(id);
  PhoneIdentity phone = std::move(*id);
  {
    auto c = browserPhone(th);
    ASSERT_TRUE(c);
    ASSERT_NO_FATAL_FAILURE(pairPhone(th, *c, phone));
  }
  EXPECT_TRUE(log.waitFor("SV1: paired with Pixel (browser) (cli)"));
  auto c = browserPhone(th);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->openSession(phone, 2));
  EXPECT_TRUE(log.waitFor("SV1: session open with Pixel (browser)"));
  // Sealed both ways, one message per line.
  ASSERT_TRUE(c->send(OutMap{{"t", "ping"}}));
  auto pong = c->receive(5s);
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, R"({"t":"pong"})");
  // The text alone would look the same if the reply had come in the clear, so the sealing is
  // checked separately.
  EXPECT_TRUE(c->lastReceiveSealed());
  // A plain line in an open session ends it, as on a TCP connection.
  ASSERT_TRUE(c->writeLine(R"({"t":"ping"})"));
  EXPECT_TRUE(c->waitClosed(5s));
  EXPECT_TRUE(log.waitFor("SV1: sealed line failed to open — closing"));
}

// The upgrade and a WebSocket frame go out in one write, so the frame's bytes may already be with
// the host when it refuses. \x81 is a final text frame, and \x92 is the mask bit plus a length of
// 18, followed by four mask bytes and 18 bytes of payload. None of that may be taken for a phone's
// message.
TEST_F(WebHost, upgradeFromAnotherSite_isRefused_andOpensNothing) {
  ASSERT_TRUE(th.start());
  std::string port = std::to_string(th.port());
  // A page elsewhere tries the door, and a pairing right behind it.
  std::string got = answerTo(th, "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                     "\r\nOrigin: http://evil.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
                                     std::string("\x81\x92", 2) + "mask" + std::string(18, 'x'));
  EXPECT_EQ(got.rfind("HTTP/1.1 403 Forbidden\r", 0), 0u) << got;
  // This connection goes to the same loopback port but presents another host's name, as a browser
  // would after that name had been pointed at this machine.
  auto rebound = PhoneConn::connectWebSocket("127.0.0.1", th.port(), 5s, "evil.example:" + port);
  ASSERT_FALSE(rebound);
  EXPECT_EQ(rebound.error().text, "upgrade refused: HTTP/1.1 403 Forbidden");
  // Refused requests must leave no trace of a phone: no pairing window, no "Phone connected" line
  // and, once the sockets are down, no counted connection.
  EXPECT_EQ(th.pairingWindow(), nullptr);
  EXPECT_FALSE(phoneConnectedLogged(log));
  EXPECT_TRUE(eventually([&] { return th.host->server.connectionCount() == 0; }));
}

TEST_F(WebHost, badFrames_closeWithTheRfcCode_andEndLikeABadLine) {
  ASSERT_TRUE(th.start());
  struct Case {
    const char* name;
    uint8_t opcode;
    std::string payload;
    bool masked;
    // The close codes are those of RFC 6455: 1003 for data of a kind not accepted, 1002 for a
    // breach of the protocol, 1007 for text that isn't valid UTF-8. In the last case \xC3 opens a
    // two-byte character and \x28 can't continue it.
    uint16_t code;
  };
  std::vector<Case> cases = {
      {"binary", 0x2, "{}", true, 1003},
      {"unmasked", 0x1, R"({"t":"ping"})", false, 1002},
      {"not UTF-8", 0x1, "{\"t\":\"\xC3\x28\"}", true, 1007},
  };
  for (const Case& c : cases) {
    // The log keeps growing across the cases, so each one waits for one line more than there were
    // before it connected.
    size_t before = log.count("Phone disconnected.");
    auto p = browserPhone(th);
    ASSERT_TRUE(p) << c.name;
    ASSERT_TRUE(p->writeFrame(c.opcode, c.payload, true, c.masked)) << c.name;
    EXPECT_TRUE(p->waitClosed(5s)) << c.name;
    EXPECT_EQ(p->closeCode(), c.code) << c.name;
    EXPECT_TRUE(log.waitFor("Phone disconnected.", before + 1)) << c.name;
  }
  {
    // Refused from its header alone: the mebibyte never has to arrive.
    size_t before = log.count("Phone disconnected.");
    auto p = browserPhone(th);
    // \xFF is the mask bit with the marker 127, which announces an eight-byte length. The bytes 00
    // 00 00 00 00 10 00 00 make 1048576, and the mask completes the header. The size of 14 is
    // given explicitly because the literal contains zero bytes and would otherwise end at the
    // first of them.
    ASSERT_TRUE(p->writeWire(std::string("\x81\xFF\0\0\0\0\0\x10\0\0mask", 14)));
    EXPECT_TRUE(p->waitClosed(5s));
    EXPECT_EQ(p->closeCode(), 1009);
    EXPECT_TRUE(log.waitFor("Phone disconnected.", before + 1));
  }
  // One byte under the limit is still a line: this one is not JSON, so it is dropped
  // silently and the phone is still served.
  auto p = browserPhone(th);
  ASSERT_TRUE(p->writeFrame(0x1, std::string(1048575, 'a')));
  ASSERT_TRUE(p->writeLine(R"({"t":"ping"})"));
  // Reading the pong first shows two things at once: the long line got no reply of its own, and
  // the connection survived it.
  EXPECT_EQ(p->readLine(5s), R"({"t":"pong"})");
}

TEST_F(WebHost, pingIsAnswered_andACloseIsEchoed) {
  ASSERT_TRUE(th.start());
  auto p = browserPhone(th);
  ASSERT_TRUE(p);
  // Opcode 0x9 is a ping, and its payload has to come back unchanged in the pong. The client keeps
  // pongs apart from lines, so readLine doesn't return them.
  ASSERT_TRUE(p->writeFrame(0x9, "are you there"));
  // A message after it proves the pong had its turn.
  ASSERT_TRUE(p->writeLine(R"({"t":"ping"})"));
  EXPECT_EQ(p->readLine(5s), R"({"t":"pong"})");
  EXPECT_EQ(p->pongs(), std::vector<std::string>{"are you there"});
  // The payload of a close frame starts with a two-byte code, high byte first: 0x03E9 is 1001, the
  // code expected back.
  ASSERT_TRUE(p->writeFrame(0x8, std::string("\x03\xE9", 2)));
  EXPECT_TRUE(p->waitClosed(5s));
  EXPECT_EQ(p->closeCode(), 1001);
  EXPECT_TRUE(log.waitFor("Phone disconnected."));
}

// Each request is turned down at a different stage: a head that is too large, a request line with
// one part too many, a method that isn't served, and a path with no file behind it.
TEST_F(WebHost, requestsThatNeverParse) {
  ASSERT_TRUE(th.start());
  EXPECT_EQ(answerTo(th, "GET / HTTP/1.1\r\nX: " + std::string(9000, 'x') + "\r\n\r\n").rfind("HTTP/1.1 431 ", 0), 0u);
  EXPECT_EQ(answerTo(th, "GET /a b HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 400 Bad Request\r", 0), 0u);
  EXPECT_EQ(answerTo(th, "DELETE / HTTP/1.1\r\nHost: a\r\n\r\n").rfind("HTTP/1.1 405 ", 0), 0u);
  EXPECT_EQ(answerTo(th, "GET /nothing-here HTTP/1.1\r\nHost: a\r\n\r\n").rfind("HTTP/1.1 404 Not Found\r", 0), 0u);
  // Static requests are not phones.
  EXPECT_FALSE(phoneConnectedLogged(log));
}

TEST(WebHostClock, requestNotWholeInTenSeconds_gets408) {
  FakeClock clock;
  TestHost th{0, &clock};
  ASSERT_TRUE(th.start());
  TestPhone p(th.port());
  // The blank line that ends a head is left out, so the request stays unfinished and its time
  // keeps running.
  ASSERT_TRUE(p.write("GET / HTTP/1.1\r\nHost: a\r\n"));
  // The clock is the host's: the request's time runs out only when it moves.
  EXPECT_FALSE(p.readLine(300ms));
  // Eleven seconds is just past the limit of ten. The 300 ms of real waiting before it shows that
  // wall time doesn't count towards the limit.
  clock.advance(std::chrono::seconds(11));
  auto status = p.readLine(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "HTTP/1.1 408 Request Timeout\r");
  EXPECT_TRUE(p.waitClosed(5s));
}

// Ten sockets connect with room for four. The upgrade succeeds for each newcomer, and the oldest
// without a session gives way: sockets 0 to 5 are closed, and 6 to 9 are still served. A ping is
// answered without a session, so it tests that a socket is alive without taking it out of the
// capped group.
TEST(WebHostCap, webSocketsWithoutASession_countAgainstTheCap) {
  constexpr size_t cap = 4;
  SystemClock clock;
  HostOptions o;
  o.limits.unauthConns = cap;
  TestHost th{0, &clock, o};
  ASSERT_TRUE(th.start());
  std::vector<std::unique_ptr<PhoneConn>> sockets;
  for (int i = 0; i < 10; i++) {
    auto c = PhoneConn::connectWebSocket("127.0.0.1", th.port(), 5s);
    ASSERT_TRUE(c) << i;
    sockets.push_back(std::move(*c));
  }
  for (size_t i = 0; i < sockets.size() - cap; i++) EXPECT_TRUE(sockets[i]->waitClosed(5s)) << i;
  for (size_t i = sockets.size() - cap; i < sockets.size(); i++) {
    ASSERT_TRUE(sockets[i]->writeLine(R"({"t":"ping"})"));
    EXPECT_EQ(sockets[i]->readLine(5s), R"({"t":"pong"})") << i;
  }
  // The pings above must not have opened a session, so the four survivors still count here.
  EXPECT_LE(th.host->server.unauthCount(), cap);
}

}  // namespace
