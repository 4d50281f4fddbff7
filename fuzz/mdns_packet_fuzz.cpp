// Multicast DNS packets come from anyone on the network: decoding must never crash, and
// whatever decodes must survive our answering and browsing code and encode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/mdns/browser.h"
#include "platform/mdns/dns_packet.h"
#include "platform/mdns/records.h"

namespace {

const mdns::ServiceRecords& ours() {
  static const mdns::ServiceRecords r = [] {
    mdns::ServiceDescription s;
    s.instance = "Solvaray Host (pc)";
    s.serviceType = "_hsbtk._tcp";
    s.domain = "local.";
    s.port = 50808;
    s.txt = {"os=windows"};
    s.hostLabel = "pc-solvaray";
    s.addresses = {asio::ip::make_address("192.0.2.7")};
    return mdns::buildRecords(s);
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = mdns::decode(data, size);
  if (!m) return 0;
  (void)mdns::answerQuery(ours(), *m, 5353);
  (void)mdns::answerQuery(ours(), *m, 1234);
  (void)mdns::conflictsWith(ours(), *m);
  mdns::BrowseState st(mdns::Name::fromDotted("_hsbtk._tcp.local."));
  (void)st.take(*m);
  (void)st.nextQuery();
  // What decoded encodes; names over 63-byte labels cannot occur, so it decodes again.
  auto wire = mdns::encode(*m);
  if (wire.size() <= mdns::maxPacketSize && !mdns::decode(wire.data(), wire.size())) abort();
  return 0;
}
