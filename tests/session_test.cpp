// Pairing and sessions against a real host over loopback, driven by the phone library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Each test gets a fresh fixture: its own running host, a capture of that host's log and one phone
// identity that starts out unpaired. A successful pairing is recorded in phone, which is what lets
// a later connection of the same test open a session.
class SessionTest : public ::testing::Test {
 protected:
  // gtest skips the test body after a fatal failure here, so the bodies use th and phone without
  // checking that they came up.
  void SetUp() override {
    ASSERT_TRUE(th.start());
    auto id = newPhoneIdentity("Test Phone");
    ASSERT_TRUE(id);
    phone = std::move(*id);
  }

  std::unique_ptr<PhoneConn> connect() { return connectPhone(th); }

  // The code the host shows after a phone asked to pair.
  std::string shownCode() { return th.shownPairingCode(); }

  // Runs a whole pairing on a connection local to this helper, so the caller opens its session on
  // another one. The code is read only after beginPairing was accepted, since the host shows it in
  // answer to that request.
  void pairOnce() {
    auto c = connect();
    auto start = c->beginPairing(phone);
    ASSERT_TRUE(start && start->accepted());
    auto end = c->confirmPairing(phone, *start, shownCode());
    ASSERT_TRUE(end) << end.error().text;
    ASSERT_TRUE(end->accepted()) << end->line;
  }

  // A missing line becomes a null value, and looking up a key in that gives null too, so the
  // comparison fails as an ordinary expectation. The false makes json::parse return a discarded
  // value for malformed text instead of throwing.
  static json parse(const std::optional<std::string>& line) {
    return line ? json::parse(*line, nullptr, false) : json();
  }

  TestHost th;
  // Built from th.log(), so th must stay declared above it. Members are destroyed in reverse
  // order, so the capture goes before the host it was made from.
  LogCapture log{th.log()};
  PhoneIdentity phone;
};

TEST_F(SessionTest, pairing_storesPhone_andHostProvesTheCode) {
  auto c = connect();
  auto start = c->beginPairing(phone);
  ASSERT_TRUE(start);
  ASSERT_EQ(start->t, "pair.hi") << start->line;
  EXPECT_EQ(start->hid, th.host->hostId());
  EXPECT_EQ(start->hostName, "test-pc");
  EXPECT_EQ(start->os, "windows");
  EXPECT_EQ(start->sv, 1);
  // confirmPairing checks the host's mac against mac_h derived from the same transcript.
  auto end = c->confirmPairing(phone, *start, shownCode());
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_EQ(end->t, "pair.ok");
  EXPECT_TRUE(phone.paired());
  auto stored = th.host->identity->list();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Dev, phone.dev);
  EXPECT_EQ(stored[0].Platform, "cli");
  EXPECT_TRUE(log.has("SV1: paired with Test Phone (cli)"));
  EXPECT_TRUE(log.has("SV1: pairing code retired — paired with Test Phone"));
  EXPECT_EQ(th.host->pairing.live(), "");
  // Pairing leaves the channel idle: input is still refused until a session opens.
  EXPECT_TRUE(c->send({{"t", "text"}, {"s", "x"}}));
  // The refused text gets no reply, so the ping behind it serves as a marker: once the pong is in,
  // the text has been handled and its log line can be checked without waiting.
  EXPECT_TRUE(c->send({{"t", "ping"}}));
  EXPECT_EQ(parse(c->receive(5s))["t"], "pong");
  EXPECT_TRUE(log.has("SV1: dropped a message from an unauthenticated connection"));
}

TEST_F(SessionTest, session_opensUnsealedThenEveryLineSealed) {
  pairOnce();
  auto c = connect();
  auto start = c->beginSession(phone);
  ASSERT_TRUE(start);
  ASSERT_EQ(start->t, "hi") << start->line;
  EXPECT_EQ(start->hid, th.host->hostId());
  EXPECT_EQ(start->hostNonce.size(), 16u);
  auto end = c->confirmSession(*start);
  ASSERT_TRUE(end) << end.error().text;
  ASSERT_EQ(end->t, "sv.ok");
  EXPECT_TRUE(c->sessionOpen());
  EXPECT_TRUE(log.waitFor("SV1: session open with Test Phone"));
  EXPECT_EQ(th.host->notes.hostSessionOpen(), std::make_pair(true, std::string("Test Phone")));
  EXPECT_TRUE(th.host->identity->list()[0].LastSeen.has_value());

  // The first host line after "sv.ok" is sealed with counter 0.
  ASSERT_TRUE(c->send({{"t", "ping"}}));
  auto pong = c->receive(5s);
  EXPECT_EQ(pong, R"({"t":"pong"})");
  EXPECT_TRUE(c->lastReceiveSealed());
  // One sealed line was opened, so the counter went from 0 to 1.
  EXPECT_EQ(c->counterIn(), 1u);
  // Input now passes the gate: an unknown type is ignored without the gate's line.
  size_t drops = log.count("SV1: dropped a message from an unauthenticated connection");
  EXPECT_TRUE(c->send({{"t", "no.such.type"}}));
  // The pong to this ping comes after the unknown type was handled, so the count compared below is
  // final.
  EXPECT_TRUE(c->send({{"t", "ping"}}));
  EXPECT_EQ(c->receive(5s), R"({"t":"pong"})");
  EXPECT_EQ(log.count("SV1: dropped a message from an unauthenticated connection"), drops);
}

TEST_F(SessionTest, unpairedPhone_sessionRefusedUnknown_noHi) {
  auto c = connect();
  auto start = c->beginSession(phone);
  // A refusal is still a reply, so start holds a value here and the reason is in why.
  ASSERT_TRUE(start);
  EXPECT_EQ(start->t, "sv.no");
  EXPECT_EQ(start->why, "unknown");
  EXPECT_TRUE(c->send({{"t", "ping"}}));
  EXPECT_EQ(parse(c->receive(5s))["t"], "pong");  // no "hi" came before it
}

TEST_F(SessionTest, pairBeginWhileOpen_refusedBusySealed_windowStillShown) {
  pairOnce();
  auto c = connect();
  ASSERT_TRUE(c->openSession(phone));
  // Closed first, so that the window found at the end must have come from the refused request and
  // not from the pairing before it.
  th.host->pairingWindow.close();
  auto start = c->beginPairing(phone);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->t, "pair.no");
  EXPECT_EQ(start->why, "busy");
  EXPECT_TRUE(c->lastReceiveSealed());
  EXPECT_NE(th.pairingWindow(), nullptr);
}

TEST_F(SessionTest, pairConfWithoutBegin_refusedMac_countsAsFailure) {
  auto c = connect();
  // A proof with no pair.begin before it is answered like a wrong one and uses up one of the three
  // tries, hence 1/3 in the log.
  EXPECT_TRUE(c->send({{"t", "pair.conf"}, {"mac", "AAAA"}}));
  auto reply = parse(c->receive(5s));
  EXPECT_EQ(reply["t"], "pair.no");
  EXPECT_EQ(reply["why"], "mac");
  EXPECT_TRUE(log.waitFor("SV1: pairing attempt failed (1/3)"));
}

TEST_F(SessionTest, pairBeginTwice_onlySecondTranscriptCounts) {
  // The failing round comes first: one failure is fewer than the three that retire a code, and
  // phone is still unpaired when the second round starts. A second begin replaces the first
  // transcript, so a proof made from the first no longer matches.
  for (bool useFirst : {true, false}) {
    auto c = connect();
    auto first = c->beginPairing(phone);
    auto second = c->beginPairing(phone);
    ASSERT_TRUE(first && second && first->accepted() && second->accepted());
    auto end = c->confirmPairing(phone, useFirst ? *first : *second, shownCode());
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_EQ(end->t, useFirst ? "pair.no" : "pair.ok") << useFirst;
  }
}

TEST_F(SessionTest, threeWrongCodes_retireTheCode) {
  auto c = connect();
  for (int i = 0; i < 3; i++) {
    // Each round begins anew on the same connection. That the third begin is still accepted shows
    // that two failures leave the code alive.
    auto start = c->beginPairing(phone);
    ASSERT_TRUE(start && start->accepted()) << i;
    auto end = c->confirmPairing(phone, *start, "0000-0000-0000");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->why, "mac");
  }
  EXPECT_TRUE(log.waitFor("SV1: pairing code retired — too many failed attempts"));
  EXPECT_EQ(th.host->pairing.live(), "");
  EXPECT_FALSE(phone.paired());
}

TEST_F(SessionTest, svConfRepeatedAfterOpen_dropsToIdle_unsealedRefusal) {
  pairOnce();
  auto c = connect();
  auto start = c->beginSession(phone);
  ASSERT_TRUE(start && start->accepted());
  ASSERT_TRUE(c->confirmSession(*start));
  ASSERT_TRUE(c->sessionOpen());
  auto again = c->confirmSession(*start);  // the same proof once more, sealed
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->t, "sv.no");
  EXPECT_EQ(again->why, "mac");
  // The repeated proof ended the session before the answer went out, so the refusal comes unsealed
  // although the request was sealed.
  EXPECT_FALSE(c->lastReceiveSealed());
  // The channel is idle: plain lines are read again and input is refused.
  EXPECT_TRUE(c->send({{"t", "text"}, {"s", "x"}}));
  EXPECT_TRUE(c->send({{"t", "ping"}}));
  EXPECT_EQ(c->receive(5s), R"({"t":"pong"})");
  EXPECT_TRUE(log.waitFor("SV1: dropped a message from an unauthenticated connection"));
}

TEST_F(SessionTest, replayedOrForeignSealedLine_closesTheConnection) {
  pairOnce();
  struct Case {
    const char* name;
    std::function<void(PhoneConn&)> misbehave;
  } cases[] = {
      {"replay", [](PhoneConn& c) { EXPECT_TRUE(c.writeLine(c.lastSealedLine())); }},
      {"plain line after open", [](PhoneConn& c) { EXPECT_TRUE(c.writeLine(R"({"t":"ping"})")); }},
  };
  for (const Case& k : cases) {
    // Earlier connections finish (and log) on their own tasks: wait for them first.
    ASSERT_TRUE(eventually([&] { return th.host->server.connectionCount() == 0; }));
    // Both cases end in the same log line, so without this the first case's line would satisfy the
    // second one's wait.
    log.clear();
    auto c = connect();
    ASSERT_TRUE(c->openSession(phone));
    EXPECT_TRUE(c->send({{"t", "ping"}}));
    // The pong shows that the host has already opened the ping, so the replay case sends a line
    // whose turn is over.
    ASSERT_TRUE(c->receive(5s)) << k.name;
    k.misbehave(*c);
    EXPECT_TRUE(c->waitClosed(5s)) << k.name;
    EXPECT_TRUE(log.waitFor("SV1: sealed line failed to open — closing")) << k.name;
    EXPECT_FALSE(log.has("Phone disconnected.")) << k.name;
    EXPECT_FALSE(th.host->notes.hostSessionOpen().first) << k.name;
  }
}

TEST_F(SessionTest, legacyHello_onlyHelloAndPingEverAccepted) {
  auto c = connect();
  EXPECT_TRUE(c->send({{"t", "hello"}, {"v", 2}, {"name", "Old Phone"}}));
  auto hi = parse(c->receive(5s));
  EXPECT_EQ(hi["sv"], 1);
  EXPECT_EQ(hi["hid"], th.host->hostId());
  EXPECT_TRUE(c->send({{"t", "pair.begin"}}));  // a legacy channel cannot pair either
  auto no = parse(c->receive(5s));
  EXPECT_EQ(no["t"], "pair.no");
  EXPECT_EQ(no["why"], "busy");
  EXPECT_TRUE(c->send({{"t", "key"}, {"k", "enter"}}));
  // The dropped key is not answered, so the pong is the next line to arrive and the log can be
  // checked at once.
  EXPECT_TRUE(c->send({{"t", "ping"}}));
  EXPECT_EQ(parse(c->receive(5s))["t"], "pong");
  EXPECT_TRUE(log.has("SV1: dropped a message from an unauthenticated connection"));
}

TEST_F(SessionTest, cancelOrDisconnectMidPairing_setsStatus) {
  {
    auto c = connect();
    ASSERT_TRUE(c->beginPairing(phone));
    ASSERT_TRUE(c->cancelPairing());
    EXPECT_TRUE(c->send({{"t", "ping"}}));
    EXPECT_EQ(parse(c->receive(5s))["t"], "pong");  // nothing answered the cancel
    EXPECT_EQ(th.host->pairing.statusMessage(), "Pairing was cancelled on phone");
    // Checked without waiting, since the pong came after the cancel was handled.
    EXPECT_TRUE(log.has("SV1: pairing code retired — cancelled on the phone"));
  }
  {
    auto c = connect();
    ASSERT_TRUE(c->beginPairing(phone));
    c->close();
    // No reply can mark the moment here, because the phone has gone, so the test waits for the
    // host to notice before it reads the status.
    EXPECT_TRUE(log.waitFor("SV1: pairing code retired — phone disconnected mid-pairing"));
    EXPECT_EQ(th.host->pairing.statusMessage(), "The phone disconnected before pairing finished");
  }
  {
    // Cancelling with nothing in progress changes nothing and sends nothing.
    log.clear();
    auto c = connect();
    EXPECT_TRUE(c->send({{"t", "pair.cancel"}}));
    EXPECT_TRUE(c->send({{"t", "ping"}}));
    EXPECT_EQ(parse(c->receive(5s))["t"], "pong");
    EXPECT_FALSE(log.has("SV1: pairing code retired — cancelled on the phone"));
  }
}

}  // namespace
