#include "core/handshake.h"

#include "core/conn.h"
#include "core/dispatch.h"
#include "core/spine.h"
#include "platform/platform.h"
#include "trust/identity.h"
#include "trust/pairing_code.h"
#include "wire/msg.h"

namespace {

void onSessionConfirm(Spine& host, connState& c, const msg& m) {
  OutMap reply;
  bool open;
  std::string name;
  c.withChannel([&](sv1State& sv1) {
    reply = sv1.confirmSession(host.identity, m.MAC);
    open = sv1.isOpen();
    if (sv1.device) name = sv1.device->Name;
  });
  // The phone needs this reply in the clear to learn the session opened.
  c.sendPlaintext(reply);
  if (!open) return;
  host.desktop.sessionOpened(name);
  host.log.logf("SV1: session open with %s", name.c_str());
  host.routes.runOpenHooks(c);
}

void onPairConfirm(Spine& host, connState& c, const msg& m) {
  std::string live = host.pairing.live();
  sv1State::PairingOutcome out;
  out = c.withChannel([&](sv1State& sv1) { return sv1.confirmPairing(host.identity, m.MAC, live); });
  if (out.paired)
    host.pairing.noteSuccess(out.paired->Name);
  else
    host.pairing.noteFailure();
  c.send(out.reply);
}

void onPairBegin(Spine& host, connState& c, const msg& m) {
  host.desktop.pairingRequested();
  std::string code = host.pairing.live();
  Result<std::string> name = host.system.hostName();
  OutMap reply;
  reply = c.withChannel([&](sv1State& sv1) {
    return sv1.beginPairing(host.identity, m.Dev, m.SPK, m.EPK, m.Name, m.Plat, code,
                            name ? *name : std::string(), host.clock.wallNow());
  });
  c.send(reply);
}

void onPairCancel(Spine& host, connState& c, const msg&) {
  bool cancelled = c.withChannel([](sv1State& sv1) { return sv1.cancelPairing(); });
  if (cancelled) host.pairing.endedByPhone("Pairing was cancelled on phone", "cancelled on the phone");
}

}  // namespace

bool handleHandshake(Spine& host, connState& c, const msg& m) {
  if (m.T == "sv.conf") {
    onSessionConfirm(host, c, m);
  } else if (m.T == "pair.conf") {
    onPairConfirm(host, c, m);
  } else if (m.T == "pair.begin") {
    onPairBegin(host, c, m);
  } else if (m.T == "pair.cancel") {
    onPairCancel(host, c, m);
  } else {
    return false;
  }
  return true;
}
