#pragma once
// The network as the cast scanner sees it: browsing one DNS-SD service type for a while,
// and dialling a receiver to see whether it answers. Both run on the caller's thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

class StopSignal;

// One instance as a browse heard it.
struct BrowsedService {
  std::string instance;          // the instance label, e.g. "Living Room TV"
  uint16_t port = 0;
  std::vector<std::string> txt;  // each "key=value" (or a bare key)
  std::vector<std::string> ipv4; // dotted decimal, in the order they were heard
};

// One browse. Made per browse cycle and used once.
class ServiceBrowse {
 public:
  virtual ~ServiceBrowse() = default;
  // Browses the service type ("_googlecast._tcp") in the domain ("local.") until the
  // deadline or until cancel is raised, calling onEntry for every instance that is new or
  // changed within this browse. Returning is the end of the browse.
  virtual Status browse(const std::string& serviceType, const std::string& domain,
                        std::chrono::steady_clock::time_point deadline, const StopSignal& cancel,
                        const std::function<void(const BrowsedService&)>& onEntry) = 0;
};

class ServiceBrowsing {
 public:
  virtual ~ServiceBrowsing() = default;
  // A browser with its sockets open, or why none could be had.
  virtual Result<std::unique_ptr<ServiceBrowse>> open() = 0;
};

// Our multicast DNS browser on every up, non-loopback interface, or only on the
// interfaces holding the listed IPv4 addresses.
std::unique_ptr<ServiceBrowsing> makeMdnsBrowsing(std::vector<std::string> onlyAddresses = {});

// Whether a TCP connection to the literal address (IPv4 or IPv6, no names) and port opens
// within the limit; the connection is closed at once. Raising cancel gives up early.
bool tcpAnswers(const std::string& address, uint16_t port, std::chrono::milliseconds limit,
                const StopSignal* cancel);
