#pragma once
// SV1 sealed records: a length-prefixed message padded to 64-byte blocks, under AES-256-GCM
// with a nonce built from the direction prefix and the line counter (never transmitted).
#include <array>
#include <cstdint>

#include "base/result.h"
#include "secure/bytes.h"
#include "secure/sv1_consts.h"

struct gcry_cipher_handle;  // libgcrypt's, kept out of every header that includes this one

// prefix || counter as 8 bytes big-endian.
std::array<uint8_t, sv1NonceSize> sv1Nonce(const sv1Prefix& prefix, uint64_t counter);

// 64 * ceil((4 + length) / 64): the plaintext size of a message of this length.
uint64_t sv1PaddedSize(uint64_t messageLength);

// One direction of a session: AES-256-GCM keyed once, then line after line costs only its
// nonce, one pass of the cipher and the tag. Making a handle and its key schedule is most
// of the work for a short line, so a session keeps its two. Closing the handle wipes
// libgcrypt's copy of the key, hence movable but never copied. Not thread-safe: the
// connection's lock serialises its lines.
class sv1Cipher {
 public:
  // Keyless: every line fails with "sv1: bad key length", as an empty key would.
  sv1Cipher() = default;
  // A key that is not 32 bytes leaves it keyless; a library failure to key it is reported by
  // every later line.
  explicit sv1Cipher(ByteView key);
  sv1Cipher(sv1Cipher&& other) noexcept;
  sv1Cipher& operator=(sv1Cipher&& other) noexcept;
  sv1Cipher(const sv1Cipher&) = delete;
  sv1Cipher& operator=(const sv1Cipher&) = delete;
  ~sv1Cipher();

  // Keys it with a derived key, whose bytes are wiped: after this the handle holds the only
  // copy. This is how a session hands its keys over ("keyIn = k").
  sv1Cipher& operator=(SecretBytes&& key);
  // Back to keyless; the key schedule is wiped.
  void wipe();
  bool keyed() const { return h_ != nullptr; }

  // As sv1Seal, sv1Open and sv1OpenInPlace below with this cipher's key.
  Result<Bytes> seal(ByteView message, const sv1Prefix& prefix, uint64_t counter);
  Result<Bytes> open(ByteView sealed, const sv1Prefix& prefix, uint64_t counter);
  Status openInPlace(Bytes& record, const sv1Prefix& prefix, uint64_t counter);

 private:
  void setKey(ByteView key);
  // Why there is no handle: "sv1: bad key length", or the library's error from keying.
  Error keyError() const;

  gcry_cipher_handle* h_ = nullptr;
  unsigned setupError_ = 0;  // libgcrypt's error code when keying failed
};

// Ciphertext || 16-byte tag of the padded plaintext; "sv1: frame too long" above 2^32 - 1
// bytes, "sv1: bad key length" unless the key has 32 bytes. Keys a cipher for this one record:
// for a stream of lines under one key, keep an sv1Cipher.
Result<Bytes> sv1Seal(ByteView message, ByteView key, const sv1Prefix& prefix, uint64_t counter);

// The message, or "sv1: decrypt failed" for a record that does not authenticate under this
// key, prefix and counter, or whose declared length runs past its plaintext. The padding is
// not inspected.
Result<Bytes> sv1Open(ByteView sealed, ByteView key, const sv1Prefix& prefix, uint64_t counter);

// sv1Open inside the record's own buffer: on success the buffer holds the message, on failure
// it is emptied. For a reader that has just decoded a line into a buffer of its own, this
// saves a second buffer the size of the line.
Status sv1OpenInPlace(Bytes& record, ByteView key, const sv1Prefix& prefix, uint64_t counter);
