// Halves of the interoperability checks that scripts/mdns-interop.sh runs against another
// responder on this computer. Skipped unless that script (or a test it runs) asks for them.
//
// SOLVARAY_MDNS_ADDRESS confines the multicast to the interface holding that IPv4 address;
// without it every up, non-loopback interface is used, as the host does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/stop_signal.h"
#include "platform/mdns/browser.h"
#include "platform/mdns/responder.h"
#include "tests/support/env.h"

using namespace mdns;

namespace {

std::vector<IfaceAddress> interfaces() {
  std::string only = envOr("SOLVARAY_MDNS_ADDRESS", "");
  if (!only.empty()) {
    asio::error_code ec;
    auto a = asio::ip::make_address_v4(only, ec);
    if (ec) return {};
    return {IfaceAddress{"", a, 8}};
  }
  auto l = listNetInterfaces();
  return l ? *l : std::vector<IfaceAddress>{};
}

TEST(MdnsInterop, advertise_forHoldSeconds_staysRegistered) {
  if (envOr("SOLVARAY_MDNS_INTEROP", "") != "advertise") GTEST_SKIP() << "run by scripts/mdns-interop.sh";
  auto ifaces = interfaces();
  ASSERT_FALSE(ifaces.empty()) << "no interface to advertise on";
  ServiceDescription s;
  s.instance = envOr("SOLVARAY_MDNS_NAME", "Solvaray Host (interop)");
  s.serviceType = "_hsbtk._tcp";
  s.domain = "local.";
  s.port = 50808;
  s.txt = {"os=windows"};
  s.hostLabel = "interop-solvaray";
  for (const auto& i : ifaces) s.addresses.push_back(i.address);
  auto r = Responder::start(s, ifaces);
  ASSERT_TRUE(r) << r.error().text;
  std::printf("registered: %s\n", (*r)->instanceName().c_str());
  std::fflush(stdout);
  // The script ends this process once it has looked; the hold only bounds a forgotten one.
  std::this_thread::sleep_for(std::chrono::seconds(envInt("SOLVARAY_MDNS_HOLD", 8)));
}

// Finds the instance SOLVARAY_MDNS_NAME of SOLVARAY_MDNS_TYPE with an IPv4 address and, when
// given, the port SOLVARAY_MDNS_PORT, the TXT record SOLVARAY_MDNS_TXT and the address
// SOLVARAY_MDNS_IPV4. Browses until found or SOLVARAY_MDNS_WAIT seconds have passed.
TEST(MdnsInterop, browse_publishedService_isFound) {
  if (envOr("SOLVARAY_MDNS_INTEROP", "") != "browse") GTEST_SKIP() << "run by scripts/mdns-interop.sh";
  std::string type = envOr("SOLVARAY_MDNS_TYPE", "_googlecast._tcp");
  std::string want = envOr("SOLVARAY_MDNS_NAME", "");
  int wantPort = envInt("SOLVARAY_MDNS_PORT", 0);
  std::string wantTxt = envOr("SOLVARAY_MDNS_TXT", "");
  std::string wantV4 = envOr("SOLVARAY_MDNS_IPV4", "");
  auto ifaces = interfaces();
  ASSERT_FALSE(ifaces.empty()) << "no interface to browse on";
  auto b = Browser::open(ifaces);
  ASSERT_TRUE(b) << b.error().text;
  StopSignal found;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(envInt("SOLVARAY_MDNS_WAIT", 4));
  auto st = (*b)->browse(type, "local.", deadline, &found, [&](const ServiceEntry& e) {
    std::string txt, v4;
    bool hasTxt = wantTxt.empty();
    bool hasV4 = !e.ipv4.empty() && wantV4.empty();
    for (const auto& t : e.txt) {
      txt += " " + t;
      hasTxt = hasTxt || t == wantTxt;
    }
    for (const auto& a : e.ipv4) {
      v4 += " " + a.to_string();
      hasV4 = hasV4 || a.to_string() == wantV4;
    }
    std::printf("found: %s port %u txt:%s ipv4:%s\n", e.instance.c_str(), e.port, txt.c_str(), v4.c_str());
    std::fflush(stdout);
    if (e.instance == want && hasV4 && (wantPort == 0 || e.port == wantPort) && hasTxt) found.raise();
  });
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_TRUE(found.raised()) << "no instance named " << want << " with the port, TXT and an address";
}

}  // namespace
