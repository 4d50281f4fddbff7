#pragma once
// The advertisement as the host holds it, without the network headers of its
// implementation.
#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/log.h"

class Advertiser;
struct AdvertiserStop {
  void operator()(Advertiser* a) const;
};
using AdvertiserPtr = std::unique_ptr<Advertiser, AdvertiserStop>;

// Registers on our multicast DNS responder and watches the network, on a task of its own.
AdvertiserPtr startAdvertising(Clock& clock, Log& log, const std::string& hostName, uint16_t port);

// Withdraws and registers again at once ("Re-advertise on network").
void reAdvertise(Advertiser& advertiser);
