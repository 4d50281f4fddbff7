// Quit meeting a phone that leaves: whichever of a service's stop and the phone's close
// hook comes first, the hook returns only once nothing of that phone still runs, because
// its connection is destroyed right after. And what a phone asks for after its service
// stopped does not start.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/worker.h"
#include "cast/cast_scanner.h"
#include "platform/headless/headless_system.h"
#include "tests/support/cast_fakes.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"
#include "wire/per_conn.h"

namespace {

// What happened, in order, across threads.
class Ledger {
 public:
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lk(mu_);
    events_.push_back(e);
  }
  // Whether a was written before b (both must be there).
  bool before(const std::string& a, const std::string& b) const {
    std::lock_guard<std::mutex> lk(mu_);
    int ia = -1, ib = -1;
    for (int i = 0; i < static_cast<int>(events_.size()); i++) {
      if (events_[i] == a && ia < 0) ia = i;
      if (events_[i] == b && ib < 0) ib = i;
    }
    return ia >= 0 && ib >= 0 && ia < ib;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// A phone's state with a loop that uses the phone until it is stopped, as a capture loop,
// an edge watcher or a vitals pusher does; it notes when it is gone.
struct Looping {
  explicit Looping(Ledger& l) : ledger(l) {
    loop.start([this](const StopSignal& stop) {
      while (!stop.raised()) {
        uses.fetch_add(1);
        std::this_thread::yield();
      }
    });
  }
  ~Looping() {
    loop.stop();
    // Slower than a hook that returns at once, so a hook that does not wait is seen.
    for (int i = 0; i < 200; i++) std::this_thread::yield();
    ledger.add("state gone");
  }
  Ledger& ledger;
  std::atomic<int> uses{0};
  Worker loop;
};

TEST(QuitRace, perConnDrop_meetingAClearThatTookTheState_returnsOnlyOnceTheStateIsGone) {
  for (int round = 0; round < 200; round++) {
    Ledger ledger;
    PerConn<Looping> table;
    table.replace(7, std::make_shared<Looping>(ledger));
    // The service stops at Quit on one thread while the phone leaves on its own.
    std::thread quit([&] { table.clear(); });
    (void)table.drop(7);
    ledger.add("hook returned");
    quit.join();
    ASSERT_TRUE(ledger.before("state gone", "hook returned")) << "round " << round;
  }
}

// A phone whose one answer waits until its close hook has been called, so a dial that is
// still ending when the hook returns is caught.
class SlowConn final : public Conn {
 public:
  SlowConn(uint64_t id, Ledger& l, std::atomic<bool>& hookCalled) : id_(id), ledger_(l), hookCalled_(hookCalled) {}
  uint64_t id() const override { return id_; }
  const std::string& peer() const override { return peer_; }
  int64_t version() const override { return 2; }
  void send(const OutMap&) override {
    entered.store(true);
    while (!hookCalled_.load()) std::this_thread::yield();
    for (int i = 0; i < 200; i++) std::this_thread::yield();
    ledger_.add("sent");
  }
  void sendLatest(int, const OutMap& m) override { send(m); }
  bool sendWhenRoom(const OutMap& m) override {
    send(m);
    return true;
  }
  std::atomic<bool> entered{false};

 private:
  uint64_t id_;
  std::string peer_ = "phone";
  Ledger& ledger_;
  std::atomic<bool>& hookCalled_;
};

// Answers on the caller's thread only once the scanner refuses dials, that is once its
// stop took the dials away.
class ProbeConn final : public Conn {
 public:
  uint64_t id() const override { return 99; }
  const std::string& peer() const override { return peer_; }
  int64_t version() const override { return 2; }
  void send(const OutMap&) override {
    if (std::this_thread::get_id() == caller) refusedHere.store(true);
  }
  void sendLatest(int, const OutMap& m) override { send(m); }
  bool sendWhenRoom(const OutMap& m) override {
    send(m);
    return true;
  }
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> refusedHere{false};

 private:
  std::string peer_ = "probe";
};

TEST(QuitRace, castReachCloseHook_meetingTheScannersStop_returnsOnlyOnceTheDialAnswered) {
  for (int round = 0; round < 20; round++) {
    FakeClock clock;
    FakeNetwork net{clock};
    HeadlessSystem sys;
    LogCapture log;
    CastScanner scanner{net, sys, clock, log};
    Ledger ledger;
    std::atomic<bool> hookCalled{false};
    SlowConn phone(1, ledger, hookCalled);
    // No address: the dial answers at once, and its answer waits in send.
    scanner.castReachReply(phone, "", 0, "r");
    ASSERT_TRUE(eventually([&] { return phone.entered.load(); }));
    std::thread quit([&] { scanner.stop(); });
    ProbeConn probe;
    bool stopping = eventually([&] {
      scanner.castReachReply(probe, "", 0, "p");
      return probe.refusedHere.load();
    });
    hookCalled.store(true);
    scanner.endReaches(phone);
    ledger.add("hook returned");
    quit.join();
    ASSERT_TRUE(stopping) << "the scanner never refused a dial";
    ASSERT_TRUE(ledger.before("sent", "hook returned")) << "round " << round;
  }
}

// The whole host: a phone with a view, an edge watcher, a vitals pusher and a cast scan
// leaves just as Quit stops the services. Under the address sanitizer a loop that outlived
// its connection is a use after free.
TEST(QuitRace, phoneLeavingAtQuit_everyLoopOfItsEndsBeforeItsConnectionGoes) {
  using namespace std::chrono_literals;
  for (int round = 0; round < 5; round++) {
    TestHost th;
    PhoneIdentity id;
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, id));
    auto c = connectPhone(th);
    ASSERT_TRUE(c && c->openSession(id, 2));
    ASSERT_TRUE(c->send({{"t", "tv.sub"}, {"w", 64}, {"h", 64}}));
    ASSERT_TRUE(c->send({{"t", "edge.arm"}, {"sides", OutList{"left"}}}));
    ASSERT_TRUE(c->send({{"t", "vitals.sub"}}));
    ASSERT_TRUE(c->send({{"t", "cast.scan.sub"}}));
    ASSERT_TRUE(eventually([&] {
      return th.host->service<ScreenViewService>().views() == 1 && th.host->service<EdgeService>().watchers() == 1 &&
             th.host->service<VitalsService>().pushers() == 1;
    }));
    std::thread quit([&] { th.host->stop(); });
    c->close();
    quit.join();
    EXPECT_EQ(th.host->service<ScreenViewService>().views(), 0u);
    EXPECT_EQ(th.host->service<EdgeService>().watchers(), 0u);
    EXPECT_EQ(th.host->service<VitalsService>().pushers(), 0u);
  }
}

}  // namespace
