#pragma once
// One connection's secure-channel state and the two handshakes that move it:
//
//   pairing:  phone "pair.begin" (dev, spk, epk, name, plat)
//             host  "pair.hi"    (hid, spk, epk, name)
//             phone "pair.conf"  (mac_p, from the code the user typed)
//             host  "pair.ok"    (mac_h)                      -> device stored, idle
//   session:  phone "hello"      (sv, tag, n, epk)
//             host  "hi"         (hid, n, epk)                 -> session pending
//             phone "sv.conf"    (mac_p)
//             host  "sv.ok"      (mac_h, unsealed)             -> open: every line sealed
//
// Guarded by the connection's lock; each operation checks the phase first, computes
// into locals and writes the state only when it succeeds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "wire/wire_out.h"
#include "secure/bytes.h"
#include "secure/sv1_primitives.h"
#include "secure/sv1_seal.h"
#include "trust/identity.h"

enum sv1Phase : int {
  phaseIdle = 0,
  phasePairing = 1,
  phaseSessionPending = 2,
  phaseOpen = 3,
  phaseLegacy = 4,
};

struct sv1State {
  sv1Phase phase = phaseIdle;
  std::optional<pairedDevice> device;       // the phone whose session request matched
  std::optional<sv1PrivateKey> ephemeral;   // the host's key of the current handshake
  SecretBytes expectedMAC, replyMAC;        // mac_p to receive, mac_h to return
  std::optional<pairedDevice> pending;      // stored when the pairing is confirmed
  SecretBytes pendingCode;                  // the code the pairing proves, as CODE8
  // k_phone_to_host and k_host_to_phone, each keyed once into a cipher for the whole
  // session so that a line pays for no key set-up.
  sv1Cipher keyIn, keyOut;
  uint64_t counterIn = 0, counterOut = 0;

  bool isOpen() const { return phase == phaseOpen; }
  bool isPairing() const { return phase == phasePairing; }
  // A phone without SV1: nothing but "hello" and "ping" is ever acted upon.
  void markLegacy() { phase = phaseLegacy; }

  // "pair.begin": the reply, "pair.hi" or "pair.no".
  OutMap beginPairing(hostIdentity& id, const std::string& dev, const std::string& spk,
                      const std::string& epk, const std::string& name, const std::string& plat,
                      const std::string& liveCode, const std::string& hostName,
                      std::chrono::system_clock::time_point now);
  struct PairingOutcome {
    OutMap reply;
    std::optional<pairedDevice> paired;
  };
  // "pair.conf": "pair.ok" with the device now stored, or "pair.no". The live code must
  // still be the one the pairing began with.
  PairingOutcome confirmPairing(hostIdentity& id, const std::string& mac, const std::string& liveCode);
  // "pair.cancel": true when a pairing was in progress and is now abandoned.
  bool cancelPairing();

  struct SessionOffer {
    bool accepted = false;
    OutMap fields;  // merged into "hi" when accepted, else the whole "sv.no" reply
  };
  // "hello" with SV1 fields.
  SessionOffer beginSession(hostIdentity& id, const std::string& tag, const std::string& n,
                            const std::string& epk);
  // "sv.conf": "sv.ok" (the channel is now open) or "sv.no".
  OutMap confirmSession(hostIdentity& id, const std::string& mac);

  // Seals one outbound message into the Base64 text of its line (no line feed). The
  // counter advances only on success.
  Result<std::string> seal(std::string_view message);
  // Opens one inbound line (no line feed) into its message. The counter advances only
  // on success.
  Result<std::string> open(std::string_view line);

 private:
  void clearHandshake();
};
