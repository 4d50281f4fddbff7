/*
 * Tests the network advertisement of the host: the text fingerprint of the interfaces, the
 * watchdog's decision and the Advertiser that acts on it. FakeNet supplies the interface list,
 * FakeRegistrar stands in for registration and counts what is live, and FakeClock moves time by
 * hand. Most watchdog tests call watchdogBegin to set the baseline, then advance the clock and
 * call watchdogPass with the same span, so no thread is needed. The test that calls start runs the
 * real watchdog thread, and the stop test runs a registration on a second thread.
 */
#include "core/mdns_advertiser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"

using namespace std::chrono_literals;

namespace {

// The interface list a test sets; "unreadable" makes the lister fail.
struct FakeNet {
  // Guards the list and the flag, because the lister can run on the watchdog thread while the test
  // owns the object.
  std::mutex mu;
  std::vector<IfaceAddress> list;
  bool unreadable = false;

  // The function captures this object, so the FakeNet must outlive the Advertiser that holds it.
  // The list is copied out under the lock.
  InterfaceLister lister() {
    return [this]() -> Result<std::vector<IfaceAddress>> {
      std::lock_guard<std::mutex> lk(mu);
      if (unreadable) return Error("cannot list");
      return list;
    };
  }
  // With bad set, the lister returns an error and the list passed here is not looked at.
  void set(std::vector<IfaceAddress> l, bool bad = false) {
    std::lock_guard<std::mutex> lk(mu);
    list = std::move(l);
    unreadable = bad;
  }
};

IfaceAddress addr(const char* iface, const char* a, int prefix) {
  return {iface, asio::ip::make_address(a), prefix};
}

// Counts registrations and withdrawals; can be told to fail.
struct FakeRegistrar {
  std::atomic<int> registered{0};
  std::atomic<int> live{0};
  // The highest number of registrations alive at once. It would reach 2 if a new one were made
  // before the old one was withdrawn.
  std::atomic<int> maxLive{0};
  std::atomic<bool> fail{false};
  // Registering then takes until it is cancelled, as probing a busy network may.
  std::atomic<bool> slow{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> cancelled{false};
  // Not guarded, so tests read it after an advertise call has returned on their own thread.
  Advertisement last;

  // The live count follows the lifetime of this object: creating it registers and destroying it
  // withdraws. The registrar must therefore outlive it.
  struct Reg : ServiceRegistration {
    explicit Reg(FakeRegistrar& o) : owner(o) {
      int now = ++owner.live;
      if (now > owner.maxLive) owner.maxLive = now;
    }
    ~Reg() override { --owner.live; }
    FakeRegistrar& owner;
  };

  Registrar registrar() {
    // Failure is checked first, then slowness. A refused or cancelled attempt returns before the
    // counters change, so registered counts successes.
    return [this](const Advertisement& s, const StopSignal& cancel) -> Result<std::unique_ptr<ServiceRegistration>> {
      if (fail) return Error("no responder");
      if (slow) {
        // Raised before the wait, so a test can tell that the registration is under way and stop
        // the advertiser at that moment.
        entered = true;
        // True means cancelled. If nobody cancels within 30 seconds the registration goes through,
        // so a missing cancel shows up as a failed assertion and not as a hang.
        if (cancel.waitFor(std::chrono::seconds(30))) {
          cancelled = true;
          return Error("cancelled");
        }
      }
      last = s;
      ++registered;
      return std::unique_ptr<ServiceRegistration>(new Reg(*this));
    };
  }
};

struct FingerprintCase {
  const char* name;
  std::vector<IfaceAddress> list;
  bool unreadable;
  std::string expected;
};

// An empty list and a failed read give different texts, "" and "?", which lets the watchdog tell
// "no network" from "unknown". Entries are sorted as text, so "Ethernet" comes before "Wi-Fi", and
// for the same interface "192..." comes before "fe80...".
const FingerprintCase kFingerprints[] = {
    {"noInterface_empty", {}, false, ""},
    {"unreadable_questionMark", {}, true, "?"},
    {"one_nameAddressPrefix", {addr("Wi-Fi", "192.168.1.20", 24)}, false, "Wi-Fi=192.168.1.20/24"},
    {"several_sortedByteOrder",
     {addr("Wi-Fi", "192.168.1.20", 24), addr("Ethernet", "10.0.0.5", 8), addr("Wi-Fi", "fe80::1", 64)},
     false,
     "Ethernet=10.0.0.5/8,Wi-Fi=192.168.1.20/24,Wi-Fi=fe80::1/64"},
    {"linkLocalWithZone_zoneLeftOut", {{"eth0", asio::ip::address_v6(asio::ip::make_address_v6("fe80::2").to_bytes(), 3), 64}},
     false, "eth0=fe80::2/64"},
};

class Fingerprint : public ::testing::TestWithParam<FingerprintCase> {};

TEST_P(Fingerprint, ifaceFingerprint_list_givesText) {
  FakeNet net;
  net.set(GetParam().list, GetParam().unreadable);
  EXPECT_EQ(ifaceFingerprint(net.lister()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Advertise, Fingerprint, ::testing::ValuesIn(kFingerprints),
                         [](const auto& p) { return std::string(p.param.name); });

// One call of watchdogDecision: the previous and the current fingerprint, the time since the last
// pass and the time since the last renewal.
struct DecisionCase {
  const char* name;
  std::string last, now;
  std::chrono::seconds pause, sinceRenewal;
  WatchAction expected;
};

// The rows fix the order of precedence. An unreadable current list gives none whatever the times
// are, then a changed fingerprint wins, then a pause above 60 seconds, then a renewal at 600
// seconds or more. So 900 seconds for both times is a wake-up, although a renewal is due as well.
const DecisionCase kDecisions[] = {
    {"quiet_none", "a", "a", 15s, 15s, WatchAction::none},
    {"changed_networkChange", "a", "b", 15s, 15s, WatchAction::networkChanged},
    {"longPause_wokeUp", "a", "a", 3600s, 3600s, WatchAction::wokeUp},
    {"pause60_notWake", "a", "a", 60s, 60s, WatchAction::none},
    {"pause61_wake", "a", "a", 61s, 61s, WatchAction::wokeUp},
    {"wakeAndChange_changeWins", "a", "b", 3600s, 3600s, WatchAction::networkChanged},
    {"renewalDue_renewal", "a", "a", 15s, 600s, WatchAction::renewal},
    {"renewalNotYet_none", "a", "a", 15s, 599s, WatchAction::none},
    {"wakeAndRenewal_wakeWins", "a", "a", 900s, 900s, WatchAction::wokeUp},
    {"unreadableThenReadable_change", "?", "Wi-Fi=10.0.0.2/24", 15s, 15s, WatchAction::networkChanged},
    {"emptyThenConnected_change", "", "Wi-Fi=10.0.0.2/24", 15s, 15s, WatchAction::networkChanged},
    // A failed read (no descriptors left) must not withdraw a working advertisement.
    {"readableThenUnreadable_none", "Wi-Fi=10.0.0.2/24", "?", 15s, 15s, WatchAction::none},
    {"unreadableAfterSleepAndRenewal_none", "Wi-Fi=10.0.0.2/24", "?", 3600s, 3600s, WatchAction::none},
};

class Decision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, watchdogDecision_case_picksAction) {
  const auto& c = GetParam();
  EXPECT_EQ(watchdogDecision(c.last, c.now, c.pause, c.sinceRenewal), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Advertise, Decision, ::testing::ValuesIn(kDecisions),
                         [](const auto& p) { return std::string(p.param.name); });

// The advertiser uses the other members, so it is declared last: it is built after them and
// destroyed before them.
struct Fixture {
  FakeClock clock;
  FakeNet net;
  FakeRegistrar reg;
  LogCapture log;
  Advertiser adv{clock, log, "pc", 50808, net.lister(), reg.registrar()};
};

TEST(Advertiser, advertise_registersInstanceTypeDomainPortTxt) {
  Fixture f;
  f.adv.advertise();
  EXPECT_EQ(f.reg.registered, 1);
  EXPECT_EQ(f.reg.last.instance, "Solvaray Host (pc)");
  EXPECT_EQ(f.reg.last.serviceType, "_hsbtk._tcp");
  EXPECT_EQ(f.reg.last.domain, "local.");
  EXPECT_EQ(f.reg.last.port, 50808);
  EXPECT_EQ(f.reg.last.txt, std::vector<std::string>{"os=windows"});
}

// Two registrations succeed, yet the peak stays at 1, so the old one is withdrawn before the new
// one is made.
TEST(Advertiser, advertise_twice_atMostOneRegistration) {
  Fixture f;
  f.adv.advertise();
  f.adv.advertise();
  EXPECT_EQ(f.reg.registered, 2);
  EXPECT_EQ(f.reg.live, 1);
  EXPECT_EQ(f.reg.maxLive, 1);
}

TEST(Advertiser, advertise_failure_logsAndStaysUnregistered) {
  Fixture f;
  LogCapture& log = f.log;
  log.clear();
  f.adv.advertise();
  f.reg.fail = true;
  f.adv.advertise();
  EXPECT_TRUE(log.has("mDNS registration failed (the phone may not auto-discover): no responder"));
  EXPECT_FALSE(f.adv.registered());
  // The first registration had succeeded. It is gone too, because a failed attempt does not bring
  // the old one back.
  EXPECT_EQ(f.reg.live, 0);
  f.reg.fail = false;
  f.adv.advertise();
  EXPECT_TRUE(f.adv.registered());
}

TEST(Advertiser, reAdvertise_logsLine) {
  Fixture f;
  LogCapture& log = f.log;
  log.clear();
  f.adv.reAdvertise();
  EXPECT_TRUE(log.has("re-advertised _hsbtk._tcp on the network"));
  // No advertise came before, so reAdvertise also works as a first registration.
  EXPECT_EQ(f.reg.registered, 1);
}

TEST(Advertiser, watchdog_networkAppears_logsChangeFromEmpty) {
  Fixture f;
  LogCapture& log = f.log;
  log.clear();
  // Takes the empty fingerprint as the baseline, which is why the log line below shows nothing
  // before the arrow.
  f.adv.watchdogBegin();
  f.net.set({addr("Wi-Fi", "192.168.1.20", 24)});
  f.clock.advance(15s);
  EXPECT_EQ(f.adv.watchdogPass(15s), WatchAction::networkChanged);
  EXPECT_TRUE(log.has("network changed ( -> Wi-Fi=192.168.1.20/24) \u2014 re-advertising"));
  EXPECT_EQ(f.reg.registered, 1);
  f.clock.advance(15s);
  // The previous pass stored the new fingerprint, so the same list is no longer a change.
  EXPECT_EQ(f.adv.watchdogPass(15s), WatchAction::none);
}

TEST(Advertiser, watchdog_unreadableThenReadable_countsAsChange) {
  Fixture f;
  // The baseline becomes "?", and leaving it counts as a change even though no earlier address is
  // known.
  f.net.set({}, true);
  f.adv.watchdogBegin();
  f.net.set({addr("Wi-Fi", "10.0.0.2", 24)});
  f.clock.advance(15s);
  EXPECT_EQ(f.adv.watchdogPass(15s), WatchAction::networkChanged);
}

TEST(Advertiser, watchdog_sleepAnHour_logsWake) {
  Fixture f;
  LogCapture& log = f.log;
  log.clear();
  f.adv.watchdogBegin();
  // An hour is also past the renewal time, but the wake-up takes precedence and writes its log
  // line.
  f.clock.advance(3600s);
  EXPECT_EQ(f.adv.watchdogPass(3600s), WatchAction::wokeUp);
  EXPECT_TRUE(log.has("woke from sleep \u2014 re-advertising"));
  EXPECT_EQ(f.reg.registered, 1);
}

TEST(Advertiser, watchdog_twentyQuietMinutes_twoSilentRenewals) {
  Fixture f;
  f.net.set({addr("Wi-Fi", "10.0.0.2", 24)});
  LogCapture& log = f.log;
  log.clear();
  f.adv.watchdogBegin();
  std::vector<int> renewedAtPass;
  for (int pass = 1; pass <= 80; ++pass) {  // 80 x 15 s = 20 minutes
    f.clock.advance(15s);
    if (f.adv.watchdogPass(15s) == WatchAction::renewal) renewedAtPass.push_back(pass);
  }
  // Renewals come every 600 seconds, and 600 / 15 = 40 passes. The second one at pass 80 shows
  // that a renewal restarts the count.
  EXPECT_EQ(renewedAtPass, (std::vector<int>{40, 80}));
  EXPECT_EQ(f.reg.registered, 2);
  EXPECT_TRUE(log.lines().empty());
}

TEST(Advertiser, watchdog_trayReAdvertise_doesNotResetRenewal) {
  Fixture f;
  f.adv.watchdogBegin();
  for (int pass = 1; pass < 40; ++pass) {
    f.clock.advance(15s);
    // Happens at 450 seconds. If it restarted the renewal time, the pass at 600 seconds would see
    // only 150 and return none.
    if (pass == 30) f.adv.reAdvertise();
    ASSERT_EQ(f.adv.watchdogPass(15s), WatchAction::none) << pass;
  }
  f.clock.advance(15s);
  EXPECT_EQ(f.adv.watchdogPass(15s), WatchAction::renewal);
}

TEST(Advertiser, watchdog_registrationFails_retriedAtNextTrigger) {
  Fixture f;
  f.reg.fail = true;
  f.adv.watchdogBegin();
  f.clock.advance(3600s);
  EXPECT_EQ(f.adv.watchdogPass(3600s), WatchAction::wokeUp);
  EXPECT_FALSE(f.adv.registered());
  f.reg.fail = false;
  f.clock.advance(15s);
  // The wake-up restarted the renewal time although its registration failed. Otherwise 3615
  // seconds would have passed and this would be a renewal.
  EXPECT_EQ(f.adv.watchdogPass(15s), WatchAction::none);  // no trigger, no retry
  EXPECT_FALSE(f.adv.registered());
  f.net.set({addr("Wi-Fi", "10.0.0.2", 24)});
  f.clock.advance(15s);
  EXPECT_EQ(f.adv.watchdogPass(15s), WatchAction::networkChanged);
  EXPECT_TRUE(f.adv.registered());
}

TEST(Advertiser, start_thenClockJumpsAnHour_watchdogThreadReAdvertises) {
  Fixture f;
  LogCapture& log = f.log;
  log.clear();
  f.adv.start();
  // Lets the watchdog thread see a long pause. The thread runs in real time, so the checks below
  // wait for its effects.
  f.clock.advance(3600s);
  EXPECT_TRUE(log.waitFor("woke from sleep \u2014 re-advertising"));
  // The line comes just before the registration it announces.
  EXPECT_TRUE(eventually([&] { return f.reg.registered == 2; }, 5s));  // at start, and after the wake-up
  f.adv.stop();
  EXPECT_EQ(f.reg.registered, 2);
  // Stopping withdraws the registration as well as ending the thread.
  EXPECT_EQ(f.reg.live, 0);
  f.adv.stop();  // twice is harmless
}

TEST(Advertiser, watchdog_interfacesUnreadable_keepsRegistrationSilently) {
  Fixture f;
  f.net.set({addr("Wi-Fi", "10.0.0.2", 24)});
  f.adv.watchdogBegin();
  f.adv.advertise();
  // Drops the lines from setting up, so the check for silence covers the pass alone.
  f.log.clear();
  f.net.set({}, true);
  f.clock.advance(15s);
  EXPECT_EQ(f.adv.watchdogPass(15s), WatchAction::none);
  EXPECT_TRUE(f.adv.registered());
  EXPECT_EQ(f.reg.registered, 1);
  EXPECT_TRUE(f.log.lines().empty());
  // Readable again and unchanged: still nothing to do.
  f.net.set({addr("Wi-Fi", "10.0.0.2", 24)});
  f.clock.advance(15s);
  // The failed read must not have replaced the baseline. Had "?" been stored, the return of the
  // same address would count as a change.
  EXPECT_EQ(f.adv.watchdogPass(15s), WatchAction::none);
}

TEST(Advertiser, stop_duringRegistration_cancelsItAndLeavesNoneBehind) {
  FakeClock clock;
  FakeNet net;
  FakeRegistrar reg;
  LogCapture log;
  Advertiser adv(clock, log, "pc", 50808, net.lister(), reg.registrar());
  reg.slow = true;
  // The tray's re-advertise is probing when the user quits.
  std::thread tray([&] { adv.reAdvertise(); });
  while (!reg.entered) std::this_thread::yield();
  // Called while the other thread is inside the registrar, so it has to cancel that registration
  // to end it early.
  adv.stop();
  tray.join();
  EXPECT_TRUE(reg.cancelled);
  EXPECT_FALSE(adv.registered());
  EXPECT_EQ(reg.live, 0);
  // Nothing registers once stopped.
  reg.slow = false;
  adv.reAdvertise();
  // The registrar would now succeed at once, so zero shows that the stopped advertiser did not ask
  // for a registration that went through.
  EXPECT_EQ(reg.registered, 0);
}

TEST(Advertiser, fallbackPort_isThePortAdvertised) {
  FakeClock clock;
  FakeNet net;
  FakeRegistrar reg;
  LogCapture log;
  // Differs from the port in the other tests, so a fixed port number would be noticed.
  Advertiser adv(clock, log, "pc", 50809, net.lister(), reg.registrar());
  adv.advertise();
  EXPECT_EQ(reg.last.port, 50809);
}

}  // namespace
