// The two SV1 handshakes, host side.
#include "base/base64.h"
#include "secure/crypto.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_keyschedule.h"
#include "trust/sv1_state.h"
#include "wire/protocol.h"

namespace {

OutMap pairNo(const char* why) { return {{"t", "pair.no"}, {"why", why}}; }
OutMap svNo(const char* why) { return {{"t", "sv.no"}, {"why", why}}; }

}  // namespace

void sv1State::clearHandshake() {
  ephemeral.reset();
  expectedMAC.wipe();
  replyMAC.wipe();
  pendingCode.wipe();
  pending.reset();
}

OutMap sv1State::beginPairing(hostIdentity& id, const std::string& dev, const std::string& spk,
                              const std::string& epk, const std::string& name,
                              const std::string& plat, const std::string& liveCode,
                              const std::string& hostName,
                              std::chrono::system_clock::time_point now) {
  // Refusals first: no code to prove, then a channel already past pairing.
  if (liveCode.empty()) return pairNo("nocode");
  auto code8 = sv1CodeBytes(liveCode);
  if (!code8) return pairNo("nocode");
  if (phase != phaseIdle && phase != phasePairing) return pairNo("busy");

  // Decode the phone's keys; the static key is only kept, the ephemeral one is used now.
  auto spkBytes = base64Decode(spk);
  auto epkBytes = base64Decode(epk);
  if (!spkBytes || !epkBytes) return pairNo("mac");
  auto phoneEph = sv1ParsePublic(*epkBytes);
  if (!phoneEph) return pairNo("mac");
  // A fresh host ephemeral key and Z = ECDH(host ephemeral, phone ephemeral).
  auto hostEph = sv1GenerateKey();
  if (!hostEph) return pairNo("mac");
  auto z = sv1ECDH(*hostEph, *phoneEph);
  if (!z) return pairNo("mac");
  Bytes hostEphSpki = sv1MarshalPublic(hostEph->pub);
  // Derive both proofs from the transcript and the code.
  auto derived = sv1Pairing(dev, id.hostID(), *spkBytes, id.spki(), *epkBytes, hostEphSpki, name,
                            hostName, z->view(), code8->view());
  if (!derived) return pairNo("mac");

  // Only now does the state change.
  ephemeral = std::move(*hostEph);
  expectedMAC = std::move(derived->macP);
  replyMAC = std::move(derived->macH);
  pendingCode = SecretBytes(code8->view());
  pending = pairedDevice{dev, base64Encode(*spkBytes), name, plat, now, std::nullopt};
  phase = phasePairing;
  return {{"t", "pair.hi"},
          {"sv", 1},
          {"hid", id.hostID()},
          {"spk", base64Encode(id.spki())},
          {"epk", base64Encode(hostEphSpki)},
          {"name", hostName},
          {"os", protocol::kPlatformName}};
}

sv1State::PairingOutcome sv1State::confirmPairing(hostIdentity& id, const std::string& mac,
                                                  const std::string& liveCode) {
  auto got = base64Decode(mac);
  if (phase != phasePairing || !pending || !got) return {pairNo("mac"), std::nullopt};
  // The code this pairing proves must still be the one on screen: a code retired, expired
  // or replaced since "pair.begin" pairs nothing.
  auto live = sv1CodeBytes(liveCode);
  if (liveCode.empty() || !live || !sv1ConstantTimeEqual(live->view(), pendingCode.view())) {
    phase = phaseIdle;
    clearHandshake();
    return {pairNo("nocode"), std::nullopt};
  }
  bool match = sv1ConstantTimeEqual(*got, expectedMAC.view());
  pairedDevice stored = *pending;
  std::string reply = base64Encode(replyMAC.view());
  phase = phaseIdle;
  clearHandshake();
  if (!match) return {pairNo("mac"), std::nullopt};
  id.remember(stored);
  return {{{"t", "pair.ok"}, {"mac", reply}}, stored};
}

bool sv1State::cancelPairing() {
  if (phase != phasePairing) return false;
  phase = phaseIdle;
  clearHandshake();
  return true;
}

sv1State::SessionOffer sv1State::beginSession(hostIdentity& id, const std::string& tag,
                                              const std::string& n, const std::string& epk) {
  SessionOffer refused{false, svNo("unknown")};
  // The phone names itself only by a tag over its nonce and static key.
  auto tagBytes = base64Decode(tag);
  auto nPhone = base64Decode(n);
  auto epkBytes = base64Decode(epk);
  if (!tagBytes || !nPhone || !epkBytes) return refused;
  auto phoneEph = sv1ParsePublic(*epkBytes);
  if (!phoneEph) return refused;
  auto match = id.deviceMatching(*tagBytes, *nPhone);
  if (!match) return refused;
  auto spkBytes = base64Decode(match->SPK);
  if (!spkBytes) return refused;
  auto phoneStatic = sv1ParsePublic(*spkBytes);
  if (!phoneStatic) return refused;
  // A fresh host ephemeral key and nonce for this session.
  auto hostEph = sv1GenerateKey();
  auto nHost = sv1RandomBytes(sv1HostNonceSize);
  if (!hostEph || !nHost) return refused;
  Bytes hostEphSpki = sv1MarshalPublic(hostEph->pub);
  // Zee, Zes, Zse: phone key first, host key second.
  auto zee = sv1ECDH(*hostEph, *phoneEph);
  auto zes = sv1ECDH(id.priv(), *phoneEph);
  auto zse = sv1ECDH(*hostEph, *phoneStatic);
  if (!zee || !zes || !zse) return refused;
  auto keys = sv1Session(match->Dev, id.hostID(), *spkBytes, id.spki(), *epkBytes, hostEphSpki,
                         *nPhone, *nHost, zee->view(), zes->view(), zse->view());
  if (!keys) return refused;

  ephemeral = std::move(*hostEph);
  expectedMAC = std::move(keys->macP);
  replyMAC = std::move(keys->macH);
  keyIn = std::move(keys->kPhoneToHost);
  keyOut = std::move(keys->kHostToPhone);
  counterIn = 0;
  counterOut = 0;
  device = std::move(*match);
  phase = phaseSessionPending;
  return {true,
          {{"sv", 1},
           {"hid", id.hostID()},
           {"n", base64Encode(*nHost)},
           {"epk", base64Encode(hostEphSpki)}}};
}

OutMap sv1State::confirmSession(hostIdentity& id, const std::string& mac) {
  auto got = base64Decode(mac);
  if (phase == phaseSessionPending && got && device &&
      sv1ConstantTimeEqual(*got, expectedMAC.view())) {
    std::string reply = base64Encode(replyMAC.view());
    phase = phaseOpen;
    ephemeral.reset();
    expectedMAC.wipe();
    replyMAC.wipe();
    id.noteSeen(device->Dev);
    return {{"t", "sv.ok"}, {"mac", reply}};
  }
  // Anything else drops the channel to idle: a repeated confirmation closes the session.
  phase = phaseIdle;
  device.reset();
  clearHandshake();
  keyIn.wipe();
  keyOut.wipe();
  return svNo("mac");
}
