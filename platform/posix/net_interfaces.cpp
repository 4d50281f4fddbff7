/*
 * Lists the addresses of interfaces that are up, loopback left out, by walking the linked list
 * getifaddrs allocates. An interface with several addresses gives one entry for each, its netmask
 * turned into a prefix length. The list is freed once, after the walk, so the loop skips entries
 * with continue and must not return early.
 */
#include "platform/net_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace {

int prefixOf(const sockaddr* mask) {
  if (!mask) return 0;
  const uint8_t* b = nullptr;
  size_t n = 0;
  if (mask->sa_family == AF_INET) {
    b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  int bits = 0;
  for (size_t i = 0; i < n; ++i)
    for (int k = 7; k >= 0; --k)
      if (b[i] & (1u << k)) ++bits;
  return bits;
}

}  // namespace

Result<std::vector<IfaceAddress>> listNetInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Error(std::string("getifaddrs: ") + std::strerror(errno));
  std::vector<IfaceAddress> out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // ifa_addr may be null for an interface without an address, so it is tested before the family
    // is read.
    if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    IfaceAddress a;
    a.iface = it->ifa_name ? it->ifa_name : "";
    if (it->ifa_addr->sa_family == AF_INET) {
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
      a.address = asio::ip::address_v4(bytes);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      asio::ip::address_v6::bytes_type bytes;
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
      // A link-local address is ambiguous without its scope id, since each link has its own
      // fe80::/10.
      a.address = asio::ip::address_v6(bytes, sin6->sin6_scope_id);
    } else {
      continue;
    }
    a.prefixLength = prefixOf(it->ifa_netmask);
    out.push_back(std::move(a));
  }
  freeifaddrs(list);
  return out;
}
