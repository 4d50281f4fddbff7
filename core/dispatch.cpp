#include "core/dispatch.h"

#include <algorithm>

#include "core/conn.h"
#include "core/spine.h"
#include "input/telemetry.h"
#include "platform/platform.h"
#include "trust/identity.h"
#include "wire/protocol.h"

void Dispatcher::route(std::string_view type, Tier tier, Handler handler) {
  (tier == Tier::basic ? basic_ : extended_)[std::string(type)] = std::move(handler);
}

void Dispatcher::onClose(CloseStep step, CloseHook hook) { hooks_.emplace(step, std::move(hook)); }

void Dispatcher::onSessionOpen(OpenHook hook) { openHooks_.push_back(std::move(hook)); }

void Dispatcher::runOpenHooks(Conn& c) const {
  for (const OpenHook& hook : openHooks_) hook(c, c.version());
}

const Handler* Dispatcher::find(std::string_view type, int64_t version) const {
  if (auto it = basic_.find(type); it != basic_.end()) return &it->second;
  if (version < protocol::kExtendedVersion) return nullptr;
  if (auto it = extended_.find(type); it != extended_.end()) return &it->second;
  return nullptr;
}

std::vector<std::string> Dispatcher::routedTypes() const {
  std::vector<std::string> types;
  for (const auto& [t, h] : basic_) types.push_back(t);
  for (const auto& [t, h] : extended_) types.push_back(t);
  std::sort(types.begin(), types.end());
  return types;
}

void Dispatcher::handle(Conn& c, const msg& m) const {
  if (telemetry_) telemetry_->maybeArrival(m.T);
  const Handler* h = find(m.T, c.version());
  if (!h) return;
  if (!telemetry_ || !InputTelemetry::timed(m.T)) {
    (*h)(c, m);
    return;
  }
  Clock::Mono start = telemetry_->now();
  (*h)(c, m);
  telemetry_->inject(m.T, telemetry_->now() - start);
}

void Dispatcher::runCloseHooks(Conn& c, bool hadSession) const {
  for (const auto& [step, hook] : hooks_) {
    // Anyone on the network can connect and leave: only a paired phone's departure may
    // blank the presentation or let go of keys another phone holds.
    if (step.phase == ClosePhase::shared && !hadSession) continue;
    hook(c);
  }
}

namespace {

void onHello(Spine& host, connState& c, const msg& m) {
  c.setVersion(m.V);
  host.log.logf("Hello from %s", m.Name.c_str());
  host.desktop.phoneNamed(m.Name);

  Result<std::string> name = host.system.hostName();
  OutMap hi = {{"t", "hi"},
               {"v", protocol::kHostVersion},
               {"name", name ? *name : std::string()},
               {"os", protocol::kPlatformName},
               {"cast", 1},
               {"tv", 1}};

  if (m.SV != 0) {
    sv1State::SessionOffer offer =
        c.withChannel([&](sv1State& sv1) { return sv1.beginSession(host.identity, m.Tag, m.N, m.EPK); });
    if (!offer.accepted) {
      c.send(offer.fields);
      return;
    }
    for (auto& [k, v] : offer.fields) hi[k] = v;
    c.send(hi);
    return;
  }
  c.withChannel([](sv1State& sv1) { sv1.markLegacy(); });
  host.desktop.legacyPhone(m.Name);
  host.log.logf("SV1: %s connected without SV1 — refusing input until it pairs", m.Name.c_str());
  hi["sv"] = 1;
  hi["hid"] = host.identity.hostID();
  c.send(hi);
}

}  // namespace

void dispatch(Spine& host, connState& c, const msg& m) {
  if (!c.isOpen() && m.T != "hello" && m.T != "ping") {
    host.log.logf("SV1: dropped a message from an unauthenticated connection");
    return;
  }
  // Neither is an input type the telemetry measures.
  if (m.T == "hello") {
    onHello(host, c, m);
    return;
  }
  if (m.T == "ping") {
    c.send({{"t", "pong"}});
    return;
  }
  host.routes.handle(c, m);
}
