#pragma once
// The host's advertisement on the network as the host drives it, without the network
// headers of its implementation (core/mdns_advertiser.h).
#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/log.h"

class Advertiser;

// Registers on our multicast DNS responder and watches the network, on a task of its own.
std::shared_ptr<Advertiser> startAdvertising(Clock& clock, Log& log, const std::string& hostName, uint16_t port);
// Withdraws and registers again at once ("Re-advertise on network").
void reAdvertise(Advertiser& advertiser);
// Ends the watchdog, cancels a registration in progress and withdraws the current one.
void stopAdvertising(Advertiser& advertiser);
