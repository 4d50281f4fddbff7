// What services build on: per-connection state that never blocks its neighbours while it
// ends, subscriber sets that reach many phones without waiting for any, and the hook a
// service gets when a phone's session opens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"
#include "wire/per_conn.h"
#include "wire/subscribers.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// A state that looks at its table while it ends, as a worker's last round may: it would
// deadlock were it destroyed under the table's lock.
struct Peeking {
  Peeking(PerConn<Peeking>* t, std::vector<int>* e, int g) : table(t), ended(e), tag(g) {}
  PerConn<Peeking>* table;
  std::vector<int>* ended;
  int tag;
  ~Peeking() {
    (void)table->size();
    ended->push_back(tag);
  }
};

TEST(PerConn, replaceAndDrop_endTheOldStateOutsideTheLock_oneAtATime) {
  PerConn<Peeking> table;
  std::vector<int> ended;
  table.replace(7, std::make_shared<Peeking>(&table, &ended, 1));
  table.replace(7, std::make_shared<Peeking>(&table, &ended, 2));
  EXPECT_EQ(ended, std::vector<int>{1});
  EXPECT_EQ(table.find(7)->tag, 2);
  // Made on demand only where there is none.
  EXPECT_EQ(table.findOrMake(7, [&] { return std::make_shared<Peeking>(&table, &ended, 3); })->tag, 2);
  EXPECT_TRUE(table.drop(7));
  EXPECT_FALSE(table.drop(7));
  EXPECT_EQ(ended, (std::vector<int>{1, 2}));
  table.replace(8, std::make_shared<Peeking>(&table, &ended, 4));
  table.clear();
  EXPECT_EQ(ended, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(table.size(), 0u);
}

HostOptions smallQueues() {
  HostOptions o;
  o.limits.queueBytes = size_t{1} << 20;
  return o;
}

struct Fixture {
  Fixture() {
    // Registered as a service does, before the host serves.
    th.host->routes.route("test.sub", Tier::basic, [this](Conn& c, const msg&) { subs.add(c); });
    th.host->routes.onClose(kCastScanStep, [this](Conn& c) { subs.remove(c); });
    th.host->routes.onSessionOpen([this](Conn& c, int64_t version) {
      lastVersion.store(version);  // before the count the test waits on
      opened.fetch_add(1);
      (void)c;
    });
  }
  std::unique_ptr<PhoneConn> session(int64_t version = 2) {
    auto c = connectPhone(th);
    EXPECT_TRUE(c && c->openSession(phone, version));
    return c;
  }

  // Before the host: its close hooks reach these while it goes.
  Subscribers subs;
  std::atomic<int> opened{0};
  std::atomic<int64_t> lastVersion{-1};
  SystemClock clock;
  TestHost th{0, &clock, smallQueues()};
  PhoneIdentity phone;
};

TEST(Subscribers, oneThatStopsReading_neverDelaysTheOthers_andLeavesWithItsConnection) {
  Fixture f;
  ASSERT_NO_FATAL_FAILURE(startAndPair(f.th, f.phone));
  auto reader = f.session();
  auto stalled = f.session();
  ASSERT_TRUE(reader && stalled);
  ASSERT_TRUE(reader->send({{"t", "test.sub"}}));
  ASSERT_TRUE(stalled->send({{"t", "test.sub"}}));
  ASSERT_TRUE(eventually([&] { return f.subs.size() == 2; }));

  // Far more than the stalled phone's queue and socket hold; it never reads, while the
  // other takes each message as it comes.
  const std::string body(32 * 1024, 'x');
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; i++) {
    f.subs.sendAll({{"t", "test.news"}, {"n", i}, {"body", body}});
    auto m = reader->receive(10s);
    ASSERT_TRUE(m) << "message " << i;
    ASSERT_NE(m->find("\"n\":" + std::to_string(i) + ","), std::string::npos) << i;
  }
  // The stalled phone overflowed its own queue and went; its close hook took it out.
  EXPECT_TRUE(eventually([&] { return f.subs.size() == 1; }));
}

TEST(Subscribers, sessionOpenHook_runsOncePerOpenSession_withTheAnnouncedVersion) {
  Fixture f;
  ASSERT_NO_FATAL_FAILURE(startAndPair(f.th, f.phone));
  // Pairing and a plain hello open no session.
  auto plain = connectPhone(f.th);
  ASSERT_TRUE(plain && plain->send({{"t", "hello"}, {"v", 2}, {"name", "Plain"}}));
  ASSERT_TRUE(plain->receive(5s));
  EXPECT_EQ(f.opened.load(), 0);

  struct Case {
    int64_t version;
  } cases[] = {{1}, {2}, {3}};
  int n = 0;
  for (const Case& k : cases) {
    auto s = f.session(k.version);
    ASSERT_TRUE(s);
    // It runs after the phone was told the session opened.
    ++n;
    EXPECT_TRUE(eventually([&] { return f.opened.load() == n; })) << k.version;
    EXPECT_EQ(f.lastVersion.load(), k.version);
  }
}

}  // namespace
