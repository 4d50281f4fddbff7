#pragma once
// Our multicast DNS responder for one service instance (RFC 6762, RFC 6763): it probes
// for its names, announces, answers queries on a thread of its own, and says goodbye when
// shut down.
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/stop_signal.h"
#include "platform/mdns/records.h"
#include "platform/net_interfaces.h"

namespace mdns {

class Responder {
 public:
  // Returns once the names are ours (about a second); a name already in use on the network
  // gets " (2)", " (3)"... (RFC 6762 §9). Serves the interfaces listed, or the default
  // interface when the list is empty. Gives up within a few milliseconds of `cancel`
  // being raised.
  static Result<std::unique_ptr<Responder>> start(const ServiceDescription& desc, const std::vector<IfaceAddress>& ifaces,
                                                  const StopSignal* cancel = nullptr);
  // Withdraws the instance (goodbye) and stops answering.
  ~Responder();

  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // The instance name in use, after any renaming.
  const std::string& instanceName() const { return instance_; }

 private:
  struct Impl;
  explicit Responder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string instance_;
};

}  // namespace mdns
