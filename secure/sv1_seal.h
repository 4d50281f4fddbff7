#pragma once
// SV1 sealed records: a length-prefixed message padded to 64-byte blocks, under AES-256-GCM
// with a nonce built from the direction prefix and the line counter (never transmitted).
#include <array>
#include <cstdint>

#include "base/result.h"
#include "secure/bytes.h"
#include "secure/sv1_consts.h"

// prefix || counter as 8 bytes big-endian.
std::array<uint8_t, sv1NonceSize> sv1Nonce(const sv1Prefix& prefix, uint64_t counter);

// 64 * ceil((4 + length) / 64): the plaintext size of a message of this length.
uint64_t sv1PaddedSize(uint64_t messageLength);

// Ciphertext || 16-byte tag of the padded plaintext; "sv1: frame too long" above 2^32 - 1
// bytes, "sv1: bad key length" unless the key has 32 bytes.
Result<Bytes> sv1Seal(ByteView message, ByteView key, const sv1Prefix& prefix, uint64_t counter);

// The message, or "sv1: decrypt failed" for a record that does not authenticate under this
// key, prefix and counter, or whose declared length runs past its plaintext. The padding is
// not inspected.
Result<Bytes> sv1Open(ByteView sealed, ByteView key, const sv1Prefix& prefix, uint64_t counter);

// sv1Open inside the record's own buffer: on success the buffer holds the message, on failure
// it is emptied. For a reader that has just decoded a line into a buffer of its own, this
// saves a second buffer the size of the line.
Status sv1OpenInPlace(Bytes& record, ByteView key, const sv1Prefix& prefix, uint64_t counter);
