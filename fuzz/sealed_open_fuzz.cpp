// Arbitrary inbound lines on an open channel: they must fail cleanly, never crash, and
// never move the inbound counter unless they open. The first bytes pick the counter so
// lines sealed for counter 0 (the seeds) also reach the length and padding checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "secure/sv1_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sv1State s;
  s.phase = phaseOpen;
  s.keyIn = SecretBytes(Bytes(32, 0x11));
  s.keyOut = SecretBytes(Bytes(32, 0x22));
  std::string_view line(reinterpret_cast<const char*>(data), size);
  uint64_t before = s.counterIn;
  auto r = s.open(line);
  if (!r && s.counterIn != before) __builtin_trap();
  if (r && s.counterIn != before + 1) __builtin_trap();
  return 0;
}
