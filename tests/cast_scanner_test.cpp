// The cast receiver list: which announcements make which entries, when entries go stale
// and go away, what subscribers hear and when, the capability verdict of netsh's output,
// and the reachability dial.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <thread>

#include "cast/cast_scanner.h"
#include "cast/miracast.h"
#include "platform/headless/headless_system.h"
#include "tests/support/eventually.h"
#include "tests/support/cast_fakes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"

namespace {

using namespace std::chrono_literals;

BrowsedService svc(std::string instance, std::vector<std::string> ipv4, uint16_t port,
                   std::vector<std::string> txt = {}) {
  return BrowsedService{std::move(instance), port, std::move(txt), std::move(ipv4)};
}

const char* const kCast = "_googlecast._tcp";
const char* const kAirplay = "_airplay._tcp";

struct Scanner {
  FakeClock clock;
  FakeNetwork net{clock};
  HeadlessSystem sys;
  LogCapture log;
  CastScanner scanner{net, sys, clock, log};
  StopSignal scan;

  std::string items() {
    std::string text = *encodeJSON(scanner.snapshot());
    return text;
  }
};

// Moves the clock until the scan loop has begun n more cycles.
bool runCycles(Scanner& s, int n) {
  int want = s.net.browses() + 2 * n;
  auto until = std::chrono::steady_clock::now() + 5s;
  while (s.net.browses() < want) {
    if (std::chrono::steady_clock::now() > until) return false;
    s.clock.advance(500ms);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(CastScanner, announcements_makeTheListedEntries) {
  Scanner s;
  struct Case {
    const char* type;
    BrowsedService entry;
  } cases[] = {
      // Listed: video bit set, unreadable or missing capability.
      {kCast, svc("Living Room", {"10.0.0.5"}, 8009, {"id=abc", "md=Chromecast", "ca=5", "fn= Living Room TV "})},
      {kCast, svc("Bedroom", {"10.0.0.6"}, 8009, {"id=def", "ca=abc"})},
      {kCast, svc("  ", {"10.0.0.7"}, 8010, {})},
      // Not listed: audio only, a speaker group, no IPv4 address.
      {kCast, svc("Kitchen speaker", {"10.0.0.8"}, 8009, {"id=ghi", "ca=4"})},
      {kCast, svc("Google-Cast-Group-1234", {"10.0.0.9"}, 8009, {"id=grp", "ca=5"})},
      {kCast, svc("No address", {}, 8009, {"id=none"})},
      // AirPlay keys; and the same address without ids gives two entries by type.
      {kAirplay, svc("Apple TV", {"10.0.0.10"}, 7000, {"DeviceID=AA:BB", "Model=AppleTV5,3", "bare"})},
      {kAirplay, svc("Mirror", {"10.0.0.7"}, 7100, {})},
  };
  for (const Case& c : cases) s.scanner.upsert(c.type, c.entry, s.scan);
  EXPECT_EQ(s.items(),
            R"({"items":[)"
            R"({"addr":"10.0.0.7","id":"airplay:10.0.0.7","name":"Mirror","port":7100,"seenBy":"host","type":"airplay"},)"
            R"({"addr":"10.0.0.10","deviceId":"AA:BB","id":"airplay:AA:BB","model":"AppleTV5,3","name":"Apple TV","port":7000,"seenBy":"host","type":"airplay"},)"
            R"({"addr":"10.0.0.7","id":"cast:10.0.0.7","name":"10.0.0.7","port":8010,"seenBy":"host","type":"cast"},)"
            R"({"addr":"10.0.0.5","deviceId":"abc","id":"cast:abc","model":"Chromecast","name":"Living Room TV","port":8009,"seenBy":"host","type":"cast"},)"
            R"({"addr":"10.0.0.6","deviceId":"def","id":"cast:def","name":"Bedroom","port":8009,"seenBy":"host","type":"cast"})"
            R"(],"t":"cast.targets"})");
  EXPECT_EQ(s.scanner.targetName("cast:abc"), "Living Room TV");
  EXPECT_EQ(s.scanner.targetName("cast:nothing"), "");
}

TEST(CastScanner, parseTxt_lowerCasesKeys_skipsBareRecords_laterWins) {
  auto t = parseTxt({"Id=1", "bare", "ID=2", "fn=a=b", "e="});
  EXPECT_EQ(t, (std::map<std::string, std::string>{{"id", "2"}, {"fn", "a=b"}, {"e", ""}}));
}

TEST(CastScanner, oneIdOnTwoAddresses_keepsTheAddressThatStillAnswers) {
  Scanner s;
  auto a = svc("TV", {"10.0.0.1"}, 8009, {"id=tv"});
  auto b = svc("TV", {"10.0.0.2"}, 8009, {"id=tv"});
  s.scanner.beginCycle(s.clock.monoNow());
  s.scanner.upsert(kCast, a, s.scan);
  s.scanner.upsert(kCast, b, s.scan);
  EXPECT_NE(s.items().find(R"("addr":"10.0.0.1")"), std::string::npos);
  // Next cycle, heard in the other order: still the first address, one entry.
  s.clock.advance(5s);
  s.scanner.beginCycle(s.clock.monoNow());
  s.scanner.upsert(kCast, b, s.scan);
  s.scanner.upsert(kCast, a, s.scan);
  EXPECT_NE(s.items().find(R"("addr":"10.0.0.1")"), std::string::npos);
  // The first address falls silent for a whole cycle: the entry moves to the second.
  for (int i = 0; i < 2; i++) {
    s.clock.advance(5s);
    s.scanner.beginCycle(s.clock.monoNow());
    s.scanner.upsert(kCast, b, s.scan);
  }
  std::string now = s.items();
  EXPECT_NE(now.find(R"("addr":"10.0.0.2")"), std::string::npos) << now;
  EXPECT_EQ(now.find("10.0.0.1"), std::string::npos) << now;
  // Several addresses in one announcement, in any order: the listed one stays.
  s.scanner.upsert(kCast, svc("TV", {"10.0.0.3", "10.0.0.2"}, 8009, {"id=tv"}), s.scan);
  EXPECT_NE(s.items().find(R"("addr":"10.0.0.2")"), std::string::npos);
}

TEST(CastScanner, silentReceiver_staleAfterACycle_goneTenSecondsLater_backWhenHeard) {
  Scanner s;
  auto tv = svc("TV", {"10.0.0.1"}, 8009, {"id=tv"});
  s.scanner.upsert(kCast, tv, s.scan);
  s.clock.advance(1s);
  EXPECT_FALSE(s.scanner.markAbsent(s.clock.monoNow() - 2s));  // heard during that cycle
  EXPECT_TRUE(s.scanner.markAbsent(s.clock.monoNow()));
  EXPECT_NE(s.items().find(R"("stale":true)"), std::string::npos);
  s.clock.advance(10s);
  EXPECT_FALSE(s.scanner.evictStale());  // not more than 10 s yet
  s.scanner.upsert(kCast, tv, s.scan);   // answers again: present, same id
  EXPECT_EQ(s.items().find("stale"), std::string::npos);
  EXPECT_TRUE(s.scanner.markAbsent(s.clock.monoNow() + 1ns));
  s.clock.advance(10s + 1ms);
  EXPECT_TRUE(s.scanner.evictStale());
  EXPECT_EQ(s.items(), R"({"items":[],"t":"cast.targets"})");
}

TEST(CastScanner, entryFromAScanThatEnded_isDropped) {
  Scanner s;
  s.scan.raise();
  s.scanner.upsert(kCast, svc("TV", {"10.0.0.1"}, 8009), s.scan);
  EXPECT_EQ(s.items(), R"({"items":[],"t":"cast.targets"})");
}

TEST(CastScanner, netshOutput_givesTheCapabilityAndWhy) {
  struct Case {
    const char* what;
    std::optional<std::string> output;
    MiracastProbe want;
  } cases[] = {
      {"could not run", std::nullopt, {false, "execfail"}},
      {"line says yes, sub-flags no", "  Wireless Display Supported: Yes (Graphics Driver: No, Wi-Fi Driver: No)\r\n",
       {true, "line"}},
      {"line says no", "Wireless Display Supported : No (Graphics Driver: Yes, Wi-Fi Driver: Yes)\n", {false, "line"}},
      {"only the first such line counts",
       "wireless display supported: maybe\nwireless display supported: yes\ngraphics driver: no\n",
       {false, "subflags"}},
      {"line without a colon, both sub-flags", "Wireless display supported\nGraphics Driver: Yes\nWi-Fi Driver: Yes\n",
       {true, "subflags"}},
      {"one sub-flag", "Graphics driver: yes\nWi-Fi driver: no\n", {false, "subflags"}},
      {"nothing about it", "There is no wireless interface on the system.\n", {false, "none"}},
      {"empty", "", {false, "none"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseMiracastSupport(c.output), c.want) << c.what;
}

TEST(CastScanner, capabilityProbe_runsNetshHidden_andListsTheWirelessDisplay) {
  Scanner s;
  s.sys.setCapturedOutput("netsh", "Wireless Display Supported: Yes\n");
  s.scanner.refreshMiracastCapability();
  auto runs = s.sys.hiddenRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, "netsh");
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"wlan", "show", "drivers"}));
  EXPECT_TRUE(s.log.has("cast miracast capability: true (line)"));
  EXPECT_EQ(s.items(),
            R"j({"items":[{"id":"miracast:wink","name":"Wireless display (Win+K)","seenBy":"host","type":"miracast"}],"t":"cast.targets"})j");
  // An unchanged verdict is not logged again.
  s.scanner.refreshMiracastCapability();
  EXPECT_EQ(s.log.count("cast miracast capability: true (line)"), 1u);
}

TEST(CastScanner, subscribers_hearEachChangeOnce_andASecondSubOnlyResends) {
  Scanner s;
  ListeningConn a(1), b(2);
  s.scanner.startCastScan(a);
  EXPECT_EQ(a.next(0), R"({"items":[],"t":"cast.targets"})");
  s.scanner.startCastScan(b);
  ASSERT_EQ(b.next(0), R"({"items":[],"t":"cast.targets"})");
  // The scan runs: a receiver appears, and every later cycle hears it again unchanged.
  // The browse under way may have begun before it, so the next cycle is the one to hear it.
  s.net.announce(kCast, svc("TV", {"10.0.0.1"}, 8009, {"id=tv"}));
  ASSERT_TRUE(runCycles(s, 1));
  ASSERT_TRUE(a.waitFor("cast:tv"));
  ASSERT_TRUE(b.waitFor("cast:tv"));
  ASSERT_TRUE(runCycles(s, 3));
  EXPECT_EQ(a.count(), 2u);
  EXPECT_EQ(b.count(), 2u);
  // Again on the same phone: the list once more, and still one subscription.
  s.scanner.startCastScan(a);
  EXPECT_EQ(a.count(), 3u);
  s.scanner.stopCastScan(a);
  EXPECT_TRUE(s.scanner.subscribed(b));
  EXPECT_FALSE(s.scanner.subscribed(a));
}

TEST(CastScanner, scanLoop_marksSilentReceiversStale_thenDropsThem) {
  Scanner s;
  ListeningConn a;
  s.net.announce(kCast, svc("TV", {"10.0.0.1"}, 8009, {"id=tv"}));
  s.scanner.startCastScan(a);
  ASSERT_TRUE(a.waitFor("cast:tv"));
  s.net.withdraw(kCast, "TV");
  // The cycle under way heard it; the next one does not.
  ASSERT_TRUE(runCycles(s, 2));
  ASSERT_TRUE(a.waitFor(R"("stale":true)"));
  // Seen last by the cycle before, and ten seconds on it is gone; a slow scan thread may
  // have let the clock run that far already.
  s.clock.advance(11s);
  EXPECT_TRUE(eventually([&] { return a.last() == R"({"items":[],"t":"cast.targets"})"; }, 5s)) << a.last();
  EXPECT_TRUE(s.log.waitFor("cast targets: 0"));
}

TEST(CastScanner, lastSubscriberLeaves_scanStops_andTheNextStartsFromNothing) {
  Scanner s;
  ListeningConn a(1), b(2);
  s.net.announce(kCast, svc("TV", {"10.0.0.1"}, 8009, {"id=tv"}));
  s.scanner.startCastScan(a);
  ASSERT_TRUE(a.waitFor("cast:tv"));
  s.scanner.stopCastScan(a);
  EXPECT_EQ(s.net.running(), 0);
  EXPECT_EQ(s.scanner.targetName("cast:tv"), "");
  s.net.withdraw(kCast, "TV");
  s.scanner.startCastScan(b);
  EXPECT_EQ(b.next(0), R"({"items":[],"t":"cast.targets"})");
  s.scanner.stopCastScan(b);
}

TEST(CastScanner, browserCannotOpen_loggedPerTypeAndCycle) {
  Scanner s;
  s.net.failOpen(true);
  ListeningConn a;
  s.scanner.startCastScan(a);
  ASSERT_TRUE(s.log.waitFor("cast browse resolver failed: no sockets", 2));
  s.scanner.stopCastScan(a);
}

// A port that was listening a moment ago and is not any more.
uint16_t closedPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acc(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acc.local_endpoint().port();
}

TEST(CastScanner, reach_answersWhetherTheReceiverTakesAConnection) {
  asio::io_context io;
  asio::ip::tcp::acceptor open(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  uint16_t openPort = open.local_endpoint().port();
  Scanner s;
  struct Case {
    std::string addr;
    int64_t port;
    bool ok;
  } cases[] = {
      {"127.0.0.1", openPort, true}, {"127.0.0.1", closedPort(), false}, {"127.0.0.1", 0, false},
      {"", openPort, false},         {"127.0.0.1", 70000, false},       {"tv.local", openPort, false},
  };
  uint64_t id = 1;
  for (const Case& c : cases) {
    ListeningConn phone(id++);
    s.scanner.castReachReply(phone, c.addr, c.port, "r" + std::to_string(id));
    std::string want = std::string(R"({"ok":)") + (c.ok ? "true" : "false") + R"(,"rid":"r)" + std::to_string(id) +
                       R"(","t":"cast.reach.res"})";
    EXPECT_EQ(phone.next(0), want) << c.addr << ":" << c.port;
    s.scanner.endReaches(phone);
  }
}

TEST(CastScanner, reach_ipv6Literal_isDialled) {
  asio::io_context io;
  asio::error_code ec;
  asio::ip::tcp::acceptor open(io);
  open.open(asio::ip::tcp::v6(), ec);
  if (!ec) open.bind(asio::ip::tcp::endpoint(asio::ip::make_address("::1"), 0), ec);
  if (!ec) open.listen(4, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback here";
  Scanner s;
  ListeningConn phone;
  s.scanner.castReachReply(phone, "::1", open.local_endpoint().port(), "v6");
  EXPECT_EQ(phone.next(0), R"({"ok":true,"rid":"v6","t":"cast.reach.res"})");
  s.scanner.endReaches(phone);
}

}  // namespace

namespace {

std::string ip(int i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); }

// Anyone on the network can announce receivers: the list, and every list sent to every
// subscriber, stays bounded.
TEST(CastScanner, manyAnnouncers_listKeepsTheNewest64_staleOnesGoFirst) {
  Scanner s;
  // Ten heard before a cycle began and not since: stale once the cycle is marked.
  for (int i = 0; i < 10; i++) {
    s.scanner.upsert(kAirplay, svc("old" + std::to_string(i), {ip(i)}, 7000), s.scan);
    s.clock.advance(1ms);
  }
  Clock::Mono cycle = s.clock.monoNow();
  s.scanner.beginCycle(cycle);
  for (int i = 10; i < 64; i++) {
    s.scanner.upsert(kAirplay, svc("tv" + std::to_string(i), {ip(i)}, 7000), s.scan);
    s.clock.advance(1ms);
  }
  s.scanner.markAbsent(cycle);
  ASSERT_EQ(s.scanner.targets(), 64u);
  // Each newcomer takes a stale one's place while there are any, then the present one
  // heard of longest ago goes.
  for (int i = 64; i < 80; i++) {
    s.scanner.upsert(kAirplay, svc("tv" + std::to_string(i), {ip(i)}, 7000), s.scan);
    s.clock.advance(1ms);
    EXPECT_EQ(s.scanner.targets(), 64u);
  }
  for (int i = 0; i < 10; i++) EXPECT_EQ(s.scanner.targetName("airplay:" + ip(i)), "") << i;
  for (int i = 10; i < 16; i++) EXPECT_EQ(s.scanner.targetName("airplay:" + ip(i)), "") << i;
  for (int i = 16; i < 80; i++) EXPECT_EQ(s.scanner.targetName("airplay:" + ip(i)), "tv" + std::to_string(i)) << i;
}

TEST(CastScanner, longTexts_cutToTheirLimit_onACharacterBoundary) {
  Scanner s;
  // "é" is two bytes: an odd limit would split one.
  std::string longName;
  while (longName.size() < 5000) longName += "\xc3\xa9";
  std::string longWord(5000, 'm');
  s.scanner.upsert(kCast, svc("x", {"10.1.0.1"}, 8009, {"id=" + longWord, "md=" + longWord, "fn=" + longName}),
                   s.scan);
  s.scanner.upsert(kAirplay, svc(longName, {"10.1.0.2"}, 7000, {"deviceid=" + longWord}), s.scan);
  for (const std::string& id : {"cast:" + longWord.substr(0, kCastTextMax), "airplay:" + longWord.substr(0, kCastTextMax)}) {
    std::string name = s.scanner.targetName(id);
    EXPECT_FALSE(name.empty()) << id.substr(0, 12);
    EXPECT_LE(name.size(), kCastTextMax);
    EXPECT_GE(name.size(), kCastTextMax - 1);
    EXPECT_EQ(name.size() % 2, 0u) << "a character was split";
  }
  std::string text = s.items();
  EXPECT_LT(text.size(), 16 * kCastTextMax) << "model and id cut too";
}

}  // namespace
