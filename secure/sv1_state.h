#pragma once
// One connection's secure-channel state. Guarded by the connection's lock.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "secure/bytes.h"

enum sv1Phase : int {
  phaseIdle = 0,
  phasePairing = 1,
  phaseSessionPending = 2,
  phaseOpen = 3,
  phaseLegacy = 4,
};

struct sv1State {
  sv1Phase phase = phaseIdle;
  SecretBytes keyIn, keyOut;  // phone-to-host and host-to-phone keys of the session
  uint64_t counterIn = 0, counterOut = 0;

  bool isOpen() const { return phase == phaseOpen; }
  bool isPairing() const { return phase == phasePairing; }
  // A phone without SV1: nothing but "hello" and "ping" is ever acted upon.
  void markLegacy() { phase = phaseLegacy; }

  // Seals one outbound message into the Base64 text of its line (no line feed). The
  // counter advances only on success.
  Result<std::string> seal(std::string_view message);
  // Opens one inbound line (no line feed) into its message. The counter advances only
  // on success.
  Result<std::string> open(std::string_view line);
};
