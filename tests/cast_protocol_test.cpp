// The cast service in a real host, spoken to by phones over sealed sessions: lists to many
// phones when one of them stops reading, the subscription's end by message and by
// disconnection, the attachment of extended-protocol phones when their session opens, and
// the tray item that follows a cast.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/cast_fakes.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

HostOptions withNetwork(ServiceBrowsing& net, size_t queueBytes = size_t{8} << 20) {
  HostOptions o;
  o.castBrowsing = &net;
  o.limits.queueBytes = queueBytes;
  return o;
}

// The next line of the type, skipping others; empty when none came in time.
std::string nextOf(PhoneConn& c, const std::string& type) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    auto l = c.receive(5s);
    if (!l) return {};
    if (l->find("\"t\":\"" + type + "\"") != std::string::npos) return *l;
  }
  return {};
}

struct CastHost {
  SystemClock clock;
  FakeNetwork net{clock};
  TestHost th;
  LogCapture log{th.log()};
  PhoneIdentity phone;

  explicit CastHost(size_t queueBytes = size_t{8} << 20) : th(0, nullptr, withNetwork(net, queueBytes)) {}
  void start() { ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone)); }
  std::unique_ptr<PhoneConn> session(int64_t version = 2) {
    auto c = connectPhone(th);
    EXPECT_TRUE(c && c->openSession(phone, version));
    return c;
  }
};

TEST(CastProtocol, twoSubscribers_oneNotReading_theOtherGetsEveryList) {
  // A small queue, so the phone that does not read is soon over it.
  CastHost h(1 << 20);
  ASSERT_NO_FATAL_FAILURE(h.start());
  auto reader = h.session();
  auto stalled = h.session();
  ASSERT_TRUE(stalled->send({{"t", "cast.scan.sub"}}));
  ASSERT_TRUE(reader->send({{"t", "cast.scan.sub"}}));
  ASSERT_EQ(nextOf(*reader, "cast.targets"), R"({"items":[],"t":"cast.targets"})");
  StopSignal scan;
  CastScanner& scanner = h.th.host->service<CastService>().scanner;
  // Lists of some size: fifty receivers, one of which keeps changing its port.
  for (int i = 0; i < 50; i++)
    scanner.upsert("_googlecast._tcp",
                   BrowsedService{"TV " + std::to_string(i), 8009, {"id=tv" + std::to_string(i)}, {"10.0.1.1"}}, scan);
  // Far more than the stalled phone's queue and socket hold; the reader is never more
  // than a few lists behind, so its own queue never fills.
  constexpr int kChanges = 1500;
  std::atomic<int> lists{0};
  std::thread changes([&] {
    for (int i = 1; i <= kChanges; i++) {
      while (lists.load() < 50 + i - 20) std::this_thread::sleep_for(100us);
      scanner.upsert("_googlecast._tcp",
                     BrowsedService{"Moving", static_cast<uint16_t>(10000 + i), {"id=moving"}, {"10.0.2.1"}}, scan);
    }
  });
  // Every change is a list of its own, in order, and no list repeats the one before; the
  // scanner's own rounds may add lists that change other things (a slow run lasts long
  // enough for them).
  std::vector<int> ports;
  std::string before = R"({"items":[],"t":"cast.targets"})";
  int repeats = 0;
  while (true) {
    std::string l = nextOf(*reader, "cast.targets");
    if (l.empty()) break;
    lists++;
    if (l == before) repeats++;
    before = l;
    json items = json::parse(l, nullptr, false).value("items", json::array());
    for (const json& item : items)
      if (item.value("id", "") == "cast:moving" && (ports.empty() || ports.back() != item.value("port", 0)))
        ports.push_back(item.value("port", 0));
    if (!ports.empty() && ports.back() == 10000 + kChanges) break;
  }
  if (lists.load() < 50 + kChanges) lists = 1 << 20;  // lets the producer finish
  changes.join();
  std::vector<int> want(kChanges);
  for (int i = 0; i < kChanges; i++) want[static_cast<size_t>(i)] = 10001 + i;
  EXPECT_EQ(ports, want);
  EXPECT_EQ(repeats, 0);
}

TEST(CastProtocol, unsubscribeOrDisconnect_endsTheScan) {
  CastHost h;
  ASSERT_NO_FATAL_FAILURE(h.start());
  auto a = h.session();
  ASSERT_TRUE(a->send({{"t", "cast.scan.sub"}}));
  ASSERT_FALSE(nextOf(*a, "cast.targets").empty());
  ASSERT_TRUE(eventually([&] { return h.net.running() > 0; }));
  ASSERT_TRUE(a->send({{"t", "cast.scan.unsub"}}));
  ASSERT_TRUE(h.log.waitFor("cast scan unsubscribed"));
  EXPECT_TRUE(eventually([&] { return h.net.running() == 0; }));
  // Subscribed again, then gone without a word.
  ASSERT_TRUE(a->send({{"t", "cast.scan.sub"}}));
  ASSERT_FALSE(nextOf(*a, "cast.targets").empty());
  ASSERT_TRUE(eventually([&] { return h.net.running() > 0; }));
  a->close();
  EXPECT_TRUE(eventually([&] { return h.net.running() == 0; }));
}

TEST(CastProtocol, castFromOnePhone_attachedPhonesFollow_trayItemStopsIt) {
  CastHost h;
  h.th.platform.virtualSystem().setCapturedOutput("netsh", "    Wireless Display Supported: Yes\r\n");
  ASSERT_NO_FATAL_FAILURE(h.start());
  ASSERT_TRUE(h.log.waitFor("cast miracast capability: true (line)"));
  HeadlessTray& tray = h.th.platform.virtualTray();
  std::thread loop([&] { h.th.host->trayMenu.run(h.th.port()); });
  ASSERT_TRUE(tray.waitReady());

  auto watcher = h.session();  // attached when its session opened
  auto starter = h.session();
  ASSERT_TRUE(starter->send(
      {{"t", "cast.start"}, {"rid", "r1"}, {"target", OutMap{{"id", "miracast:wink"}, {"type", "miracast"}}}}));
  EXPECT_EQ(nextOf(*starter, "cast.status"),
            R"({"rid":"r1","sid":"s1","stage":"launching","state":"starting","t":"cast.status"})");
  EXPECT_NE(nextOf(*starter, "cast.err").find(R"("code":"nomirror")"), std::string::npos);
  const std::string title = "Casting to Wireless display (Win+K) \u2014 Stop";
  ASSERT_TRUE(eventually([&] { return tray.find(title).has_value(); }));
  auto item = tray.find(title);
  EXPECT_TRUE(item->visible);
  // A phone whose session opens now hears the state at once.
  auto late = h.session();
  EXPECT_NE(nextOf(*late, "cast.state").find(R"("sid":"s1","state":"starting")"), std::string::npos);
  EXPECT_NE(nextOf(*watcher, "cast.status").find(R"("stage":"guided")"), std::string::npos);

  // The cast belongs to the computer, not to the phone that started it: that phone leaving
  // ends nothing. Its clean-up is done once the host counts it gone; a stop it caused would
  // be among the next statuses, and the last of them would be the stop.
  starter->close();
  ASSERT_TRUE(eventually([&] { return h.th.host->server.connectionCount() == 2; }));
  for (int i = 0; i < 3; i++)
    EXPECT_NE(nextOf(*watcher, "cast.status").find(R"("stage":"guided")"), std::string::npos) << i;
  EXPECT_FALSE(h.log.has("cast session s1: stopped (user)"));
  EXPECT_TRUE(tray.find(title)->visible);

  tray.click(item->id);
  std::string end;
  for (int i = 0; i < 5 && end.find("stopped") == std::string::npos; i++) end = nextOf(*watcher, "cast.status");
  EXPECT_EQ(end, R"({"reason":"user","sid":"s1","state":"stopped","t":"cast.status"})");
  EXPECT_TRUE(eventually([&] { return !tray.find(title)->visible; }));
  h.th.host->trayMenu.quit();
  loop.join();
}

}  // namespace
