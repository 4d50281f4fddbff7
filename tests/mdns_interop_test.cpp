// Halves of the interoperability check that scripts/mdns-interop.sh runs against another
// responder on this computer. Skipped unless that script asks for them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/mdns/browser.h"
#include "platform/mdns/responder.h"

using namespace mdns;

namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::vector<IfaceAddress> interfaces() {
  auto l = listNetInterfaces();
  return l ? *l : std::vector<IfaceAddress>{};
}

TEST(MdnsInterop, advertise_forHoldSeconds_staysRegistered) {
  if (envOr("SOLVARAY_MDNS_INTEROP", "") != "advertise") GTEST_SKIP() << "run by scripts/mdns-interop.sh";
  ServiceDescription s;
  s.instance = envOr("SOLVARAY_MDNS_NAME", "Solvaray Host (interop)");
  s.serviceType = "_hsbtk._tcp";
  s.domain = "local.";
  s.port = 50808;
  s.txt = {"os=windows"};
  s.hostLabel = "interop-solvaray";
  for (const auto& i : interfaces()) s.addresses.push_back(i.address);
  auto r = Responder::start(s, interfaces());
  ASSERT_TRUE(r) << r.error().text;
  std::printf("registered: %s\n", (*r)->instanceName().c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(std::atoi(envOr("SOLVARAY_MDNS_HOLD", "8").c_str())));
}

TEST(MdnsInterop, browse_publishedService_isFound) {
  if (envOr("SOLVARAY_MDNS_INTEROP", "") != "browse") GTEST_SKIP() << "run by scripts/mdns-interop.sh";
  std::string type = envOr("SOLVARAY_MDNS_TYPE", "_googlecast._tcp");
  std::string want = envOr("SOLVARAY_MDNS_NAME", "");
  auto b = Browser::open(interfaces());
  ASSERT_TRUE(b) << b.error().text;
  bool found = false;
  auto st = (*b)->browse(type, "local.", std::chrono::steady_clock::now() + std::chrono::seconds(4), nullptr,
                         [&](const ServiceEntry& e) {
                           std::string txt, v4;
                           for (const auto& t : e.txt) txt += " " + t;
                           for (const auto& a : e.ipv4) v4 += " " + a.to_string();
                           std::printf("found: %s port %u txt:%s ipv4:%s\n", e.instance.c_str(), e.port, txt.c_str(),
                                       v4.c_str());
                           if (e.instance == want && !e.ipv4.empty()) found = true;
                         });
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_TRUE(found) << "no instance named " << want;
}

}  // namespace
