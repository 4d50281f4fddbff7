#pragma once
// The host's advertisement on the network as the host drives it, without the network
// headers of its implementation (core/mdns_advertiser.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"

class Advertiser;

// Registers on our multicast DNS responder and watches the network, on a task of its own.
std::shared_ptr<Advertiser> startAdvertising(Clock& clock, Log& log, const std::string& hostName, uint16_t port);
// Withdraws and registers again at once ("Re-advertise on network").
void reAdvertise(Advertiser& advertiser);
// Ends the watchdog, cancels a registration in progress and withdraws the current one.
void stopAdvertising(Advertiser& advertiser);
// Whether a ".local" name (lower case) is one this computer answers to: the system's own
// name for it, or the name our advertisement gives it (with a number after a conflict).
bool isOwnLocalName(const std::string& hostName, std::string_view name);
