/*
 * Lists the unicast addresses of adapters that are up, loopback left out. One call fills a single
 * buffer with the whole adapter list, then an outer loop walks the adapters and an inner one their
 * addresses, giving one entry for each IPv4 or IPv6 address. The list's pointers lead into that
 * buffer, so it must stay alive and unresized during the walk.
 */
#include "platform/net_interfaces.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>

#include "platform/win32/wide.h"

Result<std::vector<IfaceAddress>> listNetInterfaces() {
  // The list's size is not known in advance; the call says how much it needs.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // On overflow the call raises size to what it needs, and the list can grow again before the next
  // call, hence several tries. A fourth overflow ends in the error return below.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  // No matching addresses is an empty result, not a failure.
  if (rc == ERROR_NO_DATA) return std::vector<IfaceAddress>{};
  if (rc != NO_ERROR) return Error("GetAdaptersAddresses: error " + std::to_string(rc));
  std::vector<IfaceAddress> out;
  for (auto* ad = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); ad; ad = ad->Next) {
    if (ad->OperStatus != IfOperStatusUp || ad->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    std::string name = ad->FriendlyName ? fromWide(ad->FriendlyName) : std::string();
    for (auto* ua = ad->FirstUnicastAddress; ua; ua = ua->Next) {
      const sockaddr* sa = ua->Address.lpSockaddr;
      if (!sa) continue;
      IfaceAddress a;
      a.iface = name;
      a.prefixLength = ua->OnLinkPrefixLength;
      if (sa->sa_family == AF_INET) {
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        a.address = asio::ip::address_v4(bytes);
      } else if (sa->sa_family == AF_INET6) {
        asio::ip::address_v6::bytes_type bytes;
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
        std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
        // The scope id tells apart equal link-local addresses on different links.
        a.address = asio::ip::address_v6(bytes, sin6->sin6_scope_id);
      } else {
        continue;
      }
      out.push_back(std::move(a));
    }
  }
  return out;
}
