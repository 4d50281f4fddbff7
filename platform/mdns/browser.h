#pragma once
// Browsing one service type (RFC 6763 §4): asks the network for its instances and hands
// each one, with its port, TXT records and IPv4 addresses, to the caller.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "base/result.h"
#include "platform/mdns/dns_packet.h"
#include "platform/net_interfaces.h"

class StopSignal;

namespace mdns {

struct ServiceEntry {
  std::string instance;  // the instance label, e.g. "Living Room TV"
  std::string fullName;  // "Living Room TV._googlecast._tcp.local."
  std::string hostName;  // the SRV target
  uint16_t port = 0;
  std::vector<std::string> txt;  // each "key=value" (or a bare key)
  std::vector<asio::ip::address_v4> ipv4;

  bool operator==(const ServiceEntry&) const = default;
};

// What the browser has learnt from the responses it heard; fed packets, says which
// instances are new or changed. No sockets here.
class BrowseState {
 public:
  explicit BrowseState(const Name& serviceName) : service_(serviceName) {}

  // Takes in one response; returns the entries that are complete (an SRV record is known)
  // and differ from what was last returned for them.
  std::vector<ServiceEntry> take(const Message& response);
  // The query to send next: the service's PTR, the records still missing, and the
  // PTR answers already known (RFC 6762 §7.1).
  Message nextQuery() const;

 private:
  struct Instance {
    Name name;
    bool haveSrv = false;
    uint16_t port = 0;
    Name target;
    std::vector<std::string> txt;
    uint32_t ptrTtl = 0;
    std::optional<ServiceEntry> delivered;
  };
  Name service_;
  std::map<std::string, Instance> instances_;
  std::map<std::string, std::vector<asio::ip::address_v4>> hosts_;
};

class MulticastChannel;

class Browser {
 public:
  // Opens the sockets on the listed interfaces (the default one when the list is empty).
  static Result<std::unique_ptr<Browser>> open(const std::vector<IfaceAddress>& ifaces);
  ~Browser();

  // Browses serviceType (e.g. "_googlecast._tcp") in domain ("local.") on the calling
  // thread until the deadline or until cancel is raised, calling onEntry for every new
  // or changed instance. Returning is the end of the browse; a browser browses once.
  Status browse(const std::string& serviceType, const std::string& domain, std::chrono::steady_clock::time_point deadline,
                const StopSignal* cancel, const std::function<void(const ServiceEntry&)>& onEntry);

 private:
  Browser() = default;
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<MulticastChannel> channel_;
};

}  // namespace mdns
