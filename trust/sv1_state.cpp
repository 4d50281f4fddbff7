/*
 * Turns messages into Base64 lines and back once a handshake has opened the channel, each
 * direction with its own cipher, prefix and counter.
 */
#include "trust/sv1_state.h"

#include "base/base64.h"
#include "secure/sv1_consts.h"

Result<std::string> sv1State::seal(std::string_view message) {
  // Check the phase and the counter, compute into locals, write the state last.
  if (phase != phaseOpen) return Error(sv1ErrNotOpen);
  // A counter value must not serve twice under one key, so sealing stops at the limit;
  // beginSession goes back to 0 only along with new keys.
  if (counterOut >= sv1CounterLimit) return Error(sv1ErrCounterExhausted);
  auto sealed = keyOut.seal(asBytes(message), sv1PrefixHostToPhone, counterOut);
  if (!sealed) return sealed.error();
  counterOut++;
  return base64Encode(*sealed);
}

Result<std::string> sv1State::open(std::string_view line) {
  if (phase != phaseOpen) return Error(sv1ErrNotOpen);
  if (counterIn >= sv1CounterLimit) return Error(sv1ErrCounterExhausted);
  auto record = base64Decode(line);
  if (!record) return Error(sv1ErrDecryptFailed);
  Status st = keyIn.openInPlace(*record, sv1PrefixPhoneToHost, counterIn);
  if (!st) return st.error();
  counterIn++;
  return std::string(record->begin(), record->end());
}
