// Inbound lines on an open channel, in two kinds told apart by the first byte:
//
//   a line (the first byte is a Base64 character, as every received line's is, or the input
//     is too short to be a record): opened as it is, for counter 0, which is what the seed
//     lines were sealed for. A mutated line hardly ever authenticates, so this mostly reaches
//     Base64 decoding and the refusals.
//   a record (any other first byte, then 8 or more): bytes 1-8 are the counter, big-endian, and
//     the rest is the plaintext of a record - length field, message and padding exactly as
//     the input lays them out. It is sealed here under the channel's inbound key and that
//     counter, so the line authenticates and what runs after the tag check is what gets
//     fuzzed: the opened message must be exactly the bytes the length field declares, and
//     every other plaintext must fail to open. Counters of 2^32 and above must be refused.
//
// Either way a failed open leaves the counter as it was; a good one advances it by one,
// after which the same line again (a replay) fails on the same held cipher, and a reply
// sealed on the outbound one opens for the phone.
#include <gcrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "secure/crypto.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_seal.h"
#include "trust/sv1_state.h"

namespace {

constexpr uint8_t kInboundFill = 0x11, kOutboundFill = 0x22;
constexpr size_t kHeader = 1 + 8;  // the kind, then the counter

bool isBase64Char(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The phone's side, written out with libgcrypt directly: sv1Seal could only make the
// well-formed plaintexts it builds itself.
std::string phoneLine(std::string_view plaintext, uint64_t counter) {
  cryptoInit();
  const Bytes key(sv1KeySize, kInboundFill);
  uint8_t nonce[12] = {'S', 'V', 'C', 'H'};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  Bytes out(plaintext.size() + sv1TagSize);
  gcry_cipher_hd_t h = nullptr;
  check(gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) == 0);
  check(gcry_cipher_setkey(h, key.data(), key.size()) == 0);
  check(gcry_cipher_setiv(h, nonce, sizeof nonce) == 0);
  check(gcry_cipher_encrypt(h, out.data(), plaintext.size(), plaintext.data(),
                            plaintext.size()) == 0);
  check(gcry_cipher_gettag(h, out.data() + plaintext.size(), sv1TagSize) == 0);
  gcry_cipher_close(h);
  return base64Encode(out);
}

// Why a line that does not open at this counter is refused.
std::string refusalAt(uint64_t counter) {
  return counter >= sv1CounterLimit ? sv1ErrCounterExhausted : sv1ErrDecryptFailed;
}

// What a correct open of this plaintext returns: the declared message, if it fits.
bool declaredMessage(std::string_view plaintext, std::string_view* message) {
  if (plaintext.size() < sv1LengthFieldSize) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(plaintext.data());
  const uint64_t len = uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
  if (sv1LengthFieldSize + len > plaintext.size()) return false;
  *message = plaintext.substr(sv1LengthFieldSize, static_cast<size_t>(len));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool sealed = size >= kHeader && !isBase64Char(data[0]);
  uint64_t counter = 0;
  std::string_view rest = input;
  if (sealed) {
    for (size_t i = 1; i < kHeader; ++i) counter = counter << 8 | data[i];
    rest = input.substr(kHeader);
  }

  sv1State s;
  s.phase = phaseOpen;
  s.keyIn = SecretBytes(Bytes(sv1KeySize, kInboundFill));
  s.keyOut = SecretBytes(Bytes(sv1KeySize, kOutboundFill));
  s.counterIn = counter;

  const std::string line = sealed ? phoneLine(rest, counter) : std::string(rest);
  auto r = s.open(line);

  if (!r) {
    check(s.counterIn == counter);
    check(r.error().text == refusalAt(counter));
  }
  if (sealed && counter < sv1CounterLimit) {
    std::string_view want;
    const bool opens = declaredMessage(rest, &want);
    check(r.has_value() == opens);
    if (opens) check(*r == want);
  }
  if (!r) return 0;

  check(s.counterIn == counter + 1);
  auto replay = s.open(line);
  check(!replay && replay.error().text == refusalAt(counter + 1) && s.counterIn == counter + 1);

  auto reply = s.seal(*r);
  check(reply.has_value() && s.counterOut == 1);
  auto record = base64Decode(*reply);
  check(record.has_value());
  auto echoed = sv1Open(*record, Bytes(sv1KeySize, kOutboundFill), sv1PrefixHostToPhone, 0);
  check(echoed && echoed->size() == r->size() &&
        (r->empty() || std::memcmp(echoed->data(), r->data(), r->size()) == 0));
  return 0;
}
