#include "core/handshake.h"

#include "core/conn.h"
#include "core/host.h"
#include "core/log.h"
#include "core/msg.h"

namespace {

void onSessionConfirm(Host& host, connState& c, const msg& m) {
  OutMap reply;
  bool open;
  std::string name;
  {
    std::lock_guard<std::mutex> lk(c.mu);
    reply = c.sv1.confirmSession(*host.identity, m.MAC);
    open = c.sv1.isOpen();
    if (c.sv1.device) name = c.sv1.device->Name;
  }
  // The phone needs this reply in the clear to learn the session opened.
  c.sendPlaintext(reply);
  if (!open) return;
  host.notes.hostNoteSessionOpen(name);
  logf("SV1: session open with %s", name.c_str());
}

void onPairConfirm(Host& host, connState& c, const msg& m) {
  sv1State::PairingOutcome out;
  {
    std::lock_guard<std::mutex> lk(c.mu);
    out = c.sv1.confirmPairing(*host.identity, m.MAC);
  }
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
  {
    std::lock_guard<std::mutex> lk(c.mu);
    reply = c.sv1.beginPairing(*host.identity, m.Dev, m.SPK, m.EPK, m.Name, m.Plat, code,
                               name ? *name : std::string(), host.clock.wallNow());
  }
  c.send(reply);
}

void onPairCancel(Host& host, connState& c, const msg&) {
  bool cancelled;
  {
    std::lock_guard<std::mutex> lk(c.mu);
    cancelled = c.sv1.cancelPairing();
  }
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
