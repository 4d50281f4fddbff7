#pragma once
// The host's service advertisement: one multicast DNS service-discovery instance for the
// listening port, and a watchdog that registers it again after sleep, after any change of
// the computer's addresses, and every ten minutes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/log.h"
#include "base/stop_signal.h"
#include "base/worker.h"
#include "platform/net_interfaces.h"

// What is registered.
struct Advertisement {
  std::string instance;
  std::string serviceType;
  std::string domain;
  uint16_t port = 0;
  std::vector<std::string> txt;
  std::string hostName;  // the computer's name, from which the responder's host name is made
};

// A live registration; destroying it withdraws the instance from the network.
class ServiceRegistration {
 public:
  virtual ~ServiceRegistration() = default;
};

// Registers, taking as long as probing the network takes (about a second); gives up with
// an error soon after `cancel` is raised.
using Registrar =
    std::function<Result<std::unique_ptr<ServiceRegistration>>(const Advertisement&, const StopSignal& cancel)>;

// Registers with our multicast DNS responder, serving the interfaces the lister reports.
Registrar mdnsRegistrar(InterfaceLister lister);

// Interface name "=" address "/" prefix for every address of every up, non-loopback
// interface, sorted and joined with ","; "?" when the list cannot be read.
inline constexpr const char* kUnreadableInterfaces = "?";
std::string ifaceFingerprint(const InterfaceLister& lister);

// What one watchdog pass does, in order of precedence.
enum class WatchAction { none, networkChanged, wokeUp, renewal };

constexpr auto watchdogPause = std::chrono::seconds(15);
constexpr auto wakeThreshold = std::chrono::seconds(60);
constexpr auto renewalPeriod = std::chrono::seconds(600);

WatchAction watchdogDecision(const std::string& lastFingerprint, const std::string& fingerprint,
                             std::chrono::nanoseconds pause, std::chrono::nanoseconds sinceRenewal);

class Advertiser {
 public:
  // hostName is read once, at start-up; port is the port actually listened on.
  Advertiser(Clock& clock, Log& log, std::string hostName, uint16_t port, InterfaceLister lister = listNetInterfaces,
             Registrar registrar = {});
  ~Advertiser();  // stop()

  Advertiser(const Advertiser&) = delete;
  Advertiser& operator=(const Advertiser&) = delete;

  // Returns at once; registers and then runs the watchdog on a thread of its own.
  void start();
  // Ends the watchdog, cancels a registration in progress and withdraws the current one.
  // Safe to call twice; nothing registers after it.
  void stop();

  // Withdraws the current registration, if any, and registers again.
  void advertise();
  // advertise, then says so in the log; for the tray.
  void reAdvertise();
  bool registered() const;

  const Advertisement& desc() const { return desc_; }

  // The watchdog's steps, public so tests can drive them with a fake clock:
  // watchdogBegin is step 1; watchdogPass decides and acts after one pause.
  void watchdogBegin();
  WatchAction watchdogPass(std::chrono::nanoseconds pause);

 private:
  void watchdogLoop(const StopSignal& stop);

  Clock& clock_;
  Log& log_;
  InterfaceLister lister_;
  Registrar registrar_;
  Advertisement desc_;

  // One registration at a time: held across registering, which stop cancels.
  std::mutex advertiseMu_;
  mutable std::mutex mu_;  // the advertisement lock: guards registration_, never across I/O
  std::unique_ptr<ServiceRegistration> registration_;
  StopSignal stopped_;

  // Watchdog state, touched only by the watchdog (or a test driving it).
  std::string lastFingerprint_;
  Clock::Mono lastRenewal_{};
  Clock::Mono pauseStart_{};

  Worker thread_;
};
