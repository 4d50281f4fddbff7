#include "core/mdns_advertiser.h"

#include <algorithm>

#include "core/advertise.h"

#include "wire/protocol.h"
#include "platform/mdns/records.h"
#include "platform/mdns/responder.h"

namespace {

class MdnsRegistration final : public ServiceRegistration {
 public:
  explicit MdnsRegistration(std::unique_ptr<mdns::Responder> r) : responder_(std::move(r)) {}

 private:
  std::unique_ptr<mdns::Responder> responder_;
};

// The address as text without an IPv6 zone, which the prefix already places.
std::string addressText(const asio::ip::address& a) {
  if (a.is_v6()) return asio::ip::address_v6(a.to_v6().to_bytes()).to_string();
  return a.to_string();
}

}  // namespace

Registrar mdnsRegistrar(InterfaceLister lister) {
  return [lister](const Advertisement& desc, const StopSignal& cancel) -> Result<std::unique_ptr<ServiceRegistration>> {
    std::vector<IfaceAddress> ifaces;
    if (lister) {
      auto list = lister();
      if (list) ifaces = std::move(*list);
    }
    mdns::ServiceDescription s;
    s.instance = desc.instance;
    s.serviceType = desc.serviceType;
    s.domain = desc.domain;
    s.port = desc.port;
    s.txt = desc.txt;
    // The host name we answer for is our own, so it never fights the system's responder
    // over the computer's name.
    s.hostLabel = mdns::hostLabelFrom(desc.hostName) + "-solvaray";
    for (const auto& i : ifaces) s.addresses.push_back(i.address);
    auto r = mdns::Responder::start(s, ifaces, &cancel);
    if (!r) return r.error();
    return std::unique_ptr<ServiceRegistration>(new MdnsRegistration(std::move(*r)));
  };
}

bool isOwnLocalName(const std::string& hostName, std::string_view name) {
  if (!name.ends_with(".local")) return false;
  name.remove_suffix(6);
  std::string label = mdns::hostLabelFrom(hostName);
  for (char& c : label)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (name == label) return true;
  std::string ours = label + "-solvaray";
  if (!name.starts_with(ours)) return false;
  std::string_view rest = name.substr(ours.size());
  if (rest.empty()) return true;
  if (rest.size() < 2 || rest.front() != '-') return false;
  rest.remove_prefix(1);
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string ifaceFingerprint(const InterfaceLister& lister) {
  auto list = lister();
  if (!list) return kUnreadableInterfaces;
  std::vector<std::string> parts;
  for (const auto& a : *list) parts.push_back(a.iface + "=" + addressText(a.address) + "/" + std::to_string(a.prefixLength));
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

WatchAction watchdogDecision(const std::string& lastFingerprint, const std::string& fingerprint,
                             std::chrono::nanoseconds pause, std::chrono::nanoseconds sinceRenewal) {
  // A list that could not be read (no descriptors left, say) says nothing of the network,
  // and registering again from it would serve no interface: this pass does nothing.
  if (fingerprint == kUnreadableInterfaces) return WatchAction::none;
  // A wake-up that also changed the addresses counts as a network change.
  if (fingerprint != lastFingerprint) return WatchAction::networkChanged;
  if (pause > wakeThreshold) return WatchAction::wokeUp;
  if (sinceRenewal >= renewalPeriod) return WatchAction::renewal;
  return WatchAction::none;
}

Advertiser::Advertiser(Clock& clock, Log& log, std::string hostName, uint16_t port, InterfaceLister lister,
                       Registrar registrar)
    : clock_(clock), log_(log), lister_(std::move(lister)), registrar_(std::move(registrar)) {
  if (!registrar_) registrar_ = mdnsRegistrar(lister_);
  desc_.instance = "Solvaray Host (" + hostName + ")";
  desc_.serviceType = protocol::kServiceType;
  desc_.domain = protocol::kDomain;
  desc_.port = port;
  desc_.txt = {std::string("os=") + protocol::kPlatformName};
  desc_.hostName = hostName;
}

Advertiser::~Advertiser() { stop(); }

void Advertiser::start() {
  watchdogBegin();
  // Registering takes about a second of probing; start-up does not wait for it.
  thread_.start([this](const StopSignal& stop) {
    advertise();
    watchdogLoop(stop);
  });
}

void Advertiser::stop() {
  stopped_.raise();
  thread_.stop();
  // Waits only for a registration in progress to notice the cancel.
  std::lock_guard<std::mutex> serial(advertiseMu_);
  std::unique_ptr<ServiceRegistration> gone;
  std::lock_guard<std::mutex> lk(mu_);
  gone = std::move(registration_);
}

void Advertiser::advertise() {
  std::lock_guard<std::mutex> serial(advertiseMu_);
  // Withdraw first: at most one registration exists at any time.
  std::unique_ptr<ServiceRegistration> old;
  {
    std::lock_guard<std::mutex> lk(mu_);
    old = std::move(registration_);
  }
  old.reset();
  if (stopped_.raised()) return;
  auto r = registrar_(desc_, stopped_);
  if (stopped_.raised()) return;  // withdrawn again as it goes
  if (!r) {
    log_.logf("mDNS registration failed (the phone may not auto-discover): %s", r.error().c_str());
    return;
  }
  std::lock_guard<std::mutex> lk(mu_);
  registration_ = std::move(*r);
}

void Advertiser::reAdvertise() {
  if (stopped_.raised()) return;
  advertise();
  log_.logf("re-advertised %s on the network", protocol::kServiceType);
}

bool Advertiser::registered() const {
  std::lock_guard<std::mutex> lk(mu_);
  return registration_ != nullptr;
}

void Advertiser::watchdogBegin() {
  lastFingerprint_ = ifaceFingerprint(lister_);
  lastRenewal_ = clock_.monoNow();
  pauseStart_ = lastRenewal_;
}

WatchAction Advertiser::watchdogPass(std::chrono::nanoseconds pause) {
  std::string now = ifaceFingerprint(lister_);
  WatchAction action = watchdogDecision(lastFingerprint_, now, pause, clock_.monoNow() - lastRenewal_);
  switch (action) {
    case WatchAction::networkChanged:
      log_.logf("network changed (%s -> %s) \u2014 re-advertising", lastFingerprint_.c_str(), now.c_str());
      lastFingerprint_ = now;
      break;
    case WatchAction::wokeUp:
      log_.logf("woke from sleep \u2014 re-advertising");
      break;
    case WatchAction::renewal:
    case WatchAction::none:
      break;
  }
  if (action != WatchAction::none) {
    advertise();
    lastRenewal_ = clock_.monoNow();
  }
  return action;
}

void Advertiser::watchdogLoop(const StopSignal& stop) {
  // The first pause starts when the watchdog began, so a clock moved right after start()
  // returns is already measured.
  auto before = pauseStart_;
  while (true) {
    // The pause is measured on the clock, which a test may move: wait until it ends, in
    // slices only as short as the clock asks for, so the real clock wakes us once a pass.
    while (true) {
      auto left = watchdogPause - (clock_.monoNow() - before);
      if (left <= std::chrono::nanoseconds::zero()) break;
      if (stop.waitFor(std::min<std::chrono::nanoseconds>(left, clock_.pollSlice()))) return;
    }
    if (stop.raised()) return;
    watchdogPass(clock_.monoNow() - before);
    before = clock_.monoNow();
  }
}

std::shared_ptr<Advertiser> startAdvertising(Clock& clock, Log& log, const std::string& hostName, uint16_t port) {
  auto a = std::make_shared<Advertiser>(clock, log, hostName, port);
  a->start();
  return a;
}

void reAdvertise(Advertiser& advertiser) { advertiser.reAdvertise(); }

void stopAdvertising(Advertiser& advertiser) { advertiser.stop(); }
