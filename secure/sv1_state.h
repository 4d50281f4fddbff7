#pragma once
// One connection's secure-channel state. Guarded by the connection's lock.
#include <cstdint>

enum sv1Phase : int {
  phaseIdle = 0,
  phasePairing = 1,
  phaseSessionPending = 2,
  phaseOpen = 3,
  phaseLegacy = 4,
};

struct sv1State {
  sv1Phase phase = phaseIdle;

  bool isOpen() const { return phase == phaseOpen; }
  bool isPairing() const { return phase == phasePairing; }
  // A phone without SV1: nothing but "hello" and "ping" is ever acted upon.
  void markLegacy() { phase = phaseLegacy; }
};
