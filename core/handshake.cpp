#include "core/handshake.h"

#include "core/conn.h"
#include "core/host.h"
#include "wire/msg.h"

namespace {

void onSessionConfirm(Host& host, connState& c, const msg& m) {
  OutMap reply;
  bool open;
  std::string name;
  c.withChannel([&](sv1State& sv1) {
    reply = sv1.confirmSession(*host.identity, m.MAC);
    open = sv1.isOpen();
    if (sv1.device) name = sv1.device->Name;
  });
  // The phone needs this reply in the clear to learn the session opened.
  c.sendPlaintext(reply);
  if (!open) return;
  host.notes.hostNoteSessionOpen(name);
  host.log.logf("SV1: session open with %s", name.c_str());
  host.routes.runOpenHooks(c);
}

void onPairConfirm(Host& host, connState& c, const msg& m) {
  std::string live = host.pairing.live();
  sv1State::PairingOutcome out;
  out = c.withChannel([&](sv1State& sv1) { return sv1.confirmPairing(*host.identity, m.MAC, live); });
  if (out.paired)
    host.pairing.noteSuccess(out.paired->Name);
  else
    host.pairing.noteFailure();
  c.send(out.reply);
}

void onPairBegin(Host& host, connState& c, const msg& m) {
  host.showPairingWindow();
  std::string code = host.pairing.live();
  Result<std::string> name = host.platform.system().hostName();
  OutMap reply;
  reply = c.withChannel([&](sv1State& sv1) {
    return sv1.beginPairing(*host.identity, m.Dev, m.SPK, m.EPK, m.Name, m.Plat, code,
                            name ? *name : std::string(), host.clock.wallNow());
  });
  c.send(reply);
}

void onPairCancel(Host& host, connState& c, const msg&) {
  bool cancelled = c.withChannel([](sv1State& sv1) { return sv1.cancelPairing(); });
  if (cancelled) host.pairing.endedByPhone("Pairing was cancelled on phone", "cancelled on the phone");
}

}  // namespace

bool handleHandshake(Host& host, connState& c, const msg& m) {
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
