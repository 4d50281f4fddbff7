// Our browser finds our responder over the real network stack of this computer. Where
// multicast does not come back to this computer (no interface, sandbox), the tests skip.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "core/mdns_advertiser.h"
#include "tests/support/log_capture.h"
#include "base/clock.h"
#include "base/stop_signal.h"
#include "platform/mdns/browser.h"
#include "platform/mdns/mdns_socket.h"
#include "platform/mdns/responder.h"

using namespace mdns;
using namespace std::chrono_literals;

namespace {

// Tests keep their multicast on this computer: the loopback interface only.
std::vector<IfaceAddress> interfaces() {
  return {IfaceAddress{"lo", asio::ip::make_address("127.0.0.1"), 8}};
}

// Whether a packet sent to the group comes back to a socket on this computer.
bool multicastLoopsBack() {
  // Sends a probe up to three times and listens 300 ms after each, so the answer takes 0.3 to 0.9
  // seconds once the channel is open. A channel that cannot be opened counts as no multicast.
  asio::io_context io;
  auto ch = MulticastChannel::open(io, interfaces(), false);
  if (!ch) return false;
  bool heard = false;
  Message probe;
  probe.id = 0x5EC7;
  probe.questions.push_back({Name::fromDotted("loop-check.solvaray.local."), typeA, false});
  (*ch)->startReceive([&](const uint8_t* d, size_t n, const asio::ip::udp::endpoint&) {
    auto m = decode(d, n);
    // Id and name must both match, so other mDNS traffic on the group does not pass for the probe.
    if (m && m->id == 0x5EC7 && !m->questions.empty() && m->questions[0].name.equals(probe.questions[0].name))
      heard = true;
  });
  // An io_context that runs out of work stops, and later run_for calls would then return at once.
  // The guard keeps every round at its full 300 ms.
  auto work = asio::make_work_guard(io);
  for (int i = 0; i < 3 && !heard; ++i) {
    (*ch)->sendMulticast(encode(probe));
    io.run_for(300ms);
  }
  (*ch)->close();
  return heard;
}

// A service type of this process alone, so parallel runs and other hosts do not meet.
int runId() {
  // Drawn once and then fixed for the whole process, so the tests here share one service type.
  // They rely on earlier responders being gone before the next test starts.
  static const int id = std::uniform_int_distribution<int>(10000, 99999)(*std::make_unique<std::random_device>());
  return id;
}
std::string uniqueType() { return "_sv" + std::to_string(runId()) + "._tcp"; }

ServiceDescription desc(const std::string& type) {
  ServiceDescription s;
  s.instance = "Solvaray Host (test.box)";
  s.serviceType = type;
  s.domain = "local.";
  s.port = 50808;
  s.txt = {"os=windows"};
  s.hostLabel = "solvaray-test-" + std::to_string(runId());
  // A documentation address (RFC 5737) as the host's A record: data in the answer, never a
  // destination.
  s.addresses.push_back(asio::ip::make_address("192.0.2.77"));
  return s;
}

class MdnsBrowse : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. GTEST_SKIP in SetUp also keeps the test body from
  // running.
  void SetUp() override {
    if (!multicastLoopsBack()) GTEST_SKIP() << "multicast to 224.0.0.251 does not loop back on this computer";
  }
};

TEST_F(MdnsBrowse, browse_ourResponder_findsInstancePortTxtAndAddresses) {
  std::string type = uniqueType();
  ServiceDescription s = desc(type);
  auto responder = Responder::start(s, interfaces());
  ASSERT_TRUE(responder) << responder.error().text;
  EXPECT_EQ((*responder)->instanceName(), s.instance);

  auto browser = Browser::open(interfaces());
  ASSERT_TRUE(browser) << browser.error().text;
  StopSignal cancel;
  std::vector<ServiceEntry> found;
  auto st = (*browser)->browse(type, "local.", std::chrono::steady_clock::now() + 3s, &cancel,
                               [&](const ServiceEntry& e) {
                                 found.push_back(e);
                                 // An entry can arrive before its address is known and again once
                                 // it is. Stopping at the first one with an IPv4 address ends the
                                 // browse early and leaves the fullest entry at the back of found.
                                 if (!e.ipv4.empty()) cancel.raise();
                               });
  ASSERT_TRUE(st) << st.error().text;
  ASSERT_FALSE(found.empty());
  const ServiceEntry& e = found.back();
  EXPECT_EQ(e.instance, s.instance);
  EXPECT_EQ(e.port, 50808);
  EXPECT_EQ(e.txt, std::vector<std::string>{"os=windows"});
  EXPECT_EQ(e.ipv4, std::vector<asio::ip::address_v4>{asio::ip::make_address_v4("192.0.2.77")});
}

TEST_F(MdnsBrowse, browse_cancelled_returnsPromptly) {
  auto browser = Browser::open(interfaces());
  ASSERT_TRUE(browser) << browser.error().text;
  StopSignal cancel;
  // No ASSERT may stand between this line and the join: returning with a joinable thread ends the
  // whole process.
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    cancel.raise();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto st = (*browser)->browse(uniqueType(), "local.", t0 + 10s, &cancel, [](const ServiceEntry&) {});
  t.join();
  EXPECT_TRUE(st);
  // The deadline is 10 seconds away, so returning within 2 shows that the signal ended the browse.
  // A cancelled browse still reports success.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(MdnsBrowse, browse_afterGoodbye_doesNotFindWithdrawnInstance) {
  std::string type = uniqueType();
  { auto responder = Responder::start(desc(type), interfaces()); ASSERT_TRUE(responder); }
  auto browser = Browser::open(interfaces());
  ASSERT_TRUE(browser);
  std::vector<ServiceEntry> found;
  // Without a stop signal the browse runs until its deadline, which gives a responder that still
  // held the name 1.5 seconds to show up.
  auto st = (*browser)->browse(type, "local.", std::chrono::steady_clock::now() + 1500ms, nullptr,
                               [&](const ServiceEntry& e) { found.push_back(e); });
  EXPECT_TRUE(st);
  EXPECT_TRUE(found.empty());
}

TEST_F(MdnsBrowse, start_nameTakenOnNetwork_renames) {
  std::string type = uniqueType();
  ServiceDescription s = desc(type);
  auto first = Responder::start(s, interfaces());
  ASSERT_TRUE(first);
  // Same instance name, different port: a real conflict.
  ServiceDescription other = s;
  // The port is part of the SRV data. With the same port both responders would publish equal SRV
  // records, which are no conflict. The first responder stays alive in this scope to defend its
  // name.
  other.port = 50809;
  other.hostLabel = s.hostLabel + "-b";
  auto second = Responder::start(other, interfaces());
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ((*second)->instanceName(), s.instance + " (2)");
}

// Another host that wants the same instance name: whenever it hears a probe for that name
// from someone else, it probes for it too, with its own SRV port. It never announces.
class Rival {
 public:
  // Builds its records from the same description with another port, so the SRV data decides the
  // contest. If the channel cannot be opened, ch_ stays null and no thread starts, which ready()
  // reports.
  Rival(const ServiceDescription& s, uint16_t port) {
    ServiceDescription r = s;
    r.port = port;
    r.hostLabel = s.hostLabel + "-rival";
    records_ = buildRecords(r);
    auto ch = MulticastChannel::open(io_, interfaces(), false);
    if (!ch) return;
    ch_ = std::move(*ch);
    ch_->startReceive([this](const uint8_t* d, size_t n, const asio::ip::udp::endpoint&) {
      auto m = decode(d, n);
      // A probe is a query that carries the records its sender wants in the authority section.
      // Responses and plain queries are passed over.
      if (!m || m->isResponse() || m->authorities.empty()) return;
      if (!m->authorities[0].name.equals(records_.instanceName)) return;
      if (probeTieBreak(records_, *m) == ProbeContest::none) return;  // its own, heard back
      contests_++;
      ch_->sendMulticast(encode(probeMessage(records_, false)));
    });
    // Started last, when the receive handler is in place. From here on the channel is used on this
    // thread alone.
    thread_ = std::thread([this] { io_.run(); });
  }
  // The close is posted so that it runs on the thread that handles the channel. Dropping the work
  // guard then lets run() return, and the join makes sure no handler touches the members while
  // they are destroyed.
  ~Rival() {
    if (ch_) asio::post(io_, [this] { ch_->close(); });
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }
  bool ready() const { return ch_ != nullptr; }
  int contests() const { return contests_; }

 private:
  // Declared first so that it is destroyed last: the guard and the channel below both depend on
  // it.
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  ServiceRecords records_;
  std::unique_ptr<MulticastChannel> ch_;
  // Atomic because the handler counts on the network thread while the test reads on its own.
  std::atomic<int> contests_{0};
  std::thread thread_;
};

TEST_F(MdnsBrowse, start_simultaneousProbeForSameName_laterDataKeepsIt) {
  struct Case {
    const char* what;
    uint16_t rivalPort;
    bool weRename;
  } cases[] = {{"rival's data is later: we yield and take the next name", 60000, true},
               {"rival's data is earlier: the name stays ours", 9, false}};
  for (const Case& k : cases) {
    ServiceDescription s = desc(uniqueType());
    // Listening before our responder starts, so it hears the first probe. Our port is 50808:
    // against 60000 our data is earlier and we rename, against 9 it is later and we keep the name.
    Rival rival(s, k.rivalPort);
    ASSERT_TRUE(rival.ready());
    auto r = Responder::start(s, interfaces());
    ASSERT_TRUE(r) << r.error().text;
    // Proves that a contest took place. Without this check the case where the name stays ours
    // would also pass if the rival had heard nothing.
    EXPECT_GT(rival.contests(), 0) << k.what;
    EXPECT_EQ((*r)->instanceName(), k.weRename ? s.instance + " (2)" : s.instance) << k.what;
  }
}

TEST_F(MdnsBrowse, advertiser_realResponder_browserFindsHost) {
  std::string host = "box" + std::to_string(runId());
  SystemClock realClock;
  LogCapture log;
  Advertiser adv(realClock, log, host, 50809,
                 [] { return Result<std::vector<IfaceAddress>>(interfaces()); });
  adv.advertise();
  // Checked right after advertise(), which therefore has to finish registering before it returns.
  ASSERT_TRUE(adv.registered());
  auto browser = Browser::open(interfaces());
  ASSERT_TRUE(browser);
  StopSignal cancel;
  ServiceEntry ours;
  auto st = (*browser)->browse("_hsbtk._tcp", "local.", std::chrono::steady_clock::now() + 3s, &cancel,
                               [&](const ServiceEntry& e) {
                                 // The service type is the fixed one here, not one of this process
                                 // alone, so another host program on this computer may answer too.
                                 // The random number in the host name tells ours apart.
                                 if (e.instance != "Solvaray Host (" + host + ")") return;
                                 ours = e;
                                 cancel.raise();
                               });
  ASSERT_TRUE(st);
  EXPECT_EQ(ours.port, 50809);
  EXPECT_EQ(ours.txt, std::vector<std::string>{"os=windows"});
  adv.stop();
}

}  // namespace
