#pragma once
// SV1 building blocks: P-256 keys and ECDH, public keys as SubjectPublicKeyInfo DER, HKDF and
// HMAC over SHA-256, constant-time comparison, and the pairing code. Every function is pure
// apart from reading the random source, and safe to call from any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "secure/bytes.h"
#include "secure/sv1_consts.h"

// A P-256 point in SEC 1 uncompressed form (0x04 || X || Y). The functions below only ever
// make points that lie on the curve with both coordinates below the field prime.
struct sv1PublicKey {
  std::array<uint8_t, sv1PointSize> point{};
};

// A P-256 private key: the 32-byte big-endian scalar (1 to n-1) and its public point.
struct sv1PrivateKey {
  SecretBytes scalar;
  sv1PublicKey pub;
};

// --- Keys.

// A fresh key: a uniformly random scalar (rejection sampling) and one multiplication.
Result<sv1PrivateKey> sv1GenerateKey();
// From the standard 32-byte form; "sv1: bad private key" for another length or a scalar
// outside 1..n-1.
Result<sv1PrivateKey> sv1PrivFromScalar(ByteView scalar);
// Hex pairs in either case, an odd last character ignored; then as sv1PrivFromScalar.
Result<sv1PrivateKey> sv1PrivFromHex(std::string_view text);
// A 65-byte uncompressed point; "sv1: bad public key" unless it is on the curve.
Result<sv1PublicKey> sv1PublicFromPoint(ByteView point);

// Strict SubjectPublicKeyInfo: only id-ecPublicKey on prime256v1 with an uncompressed point
// on the curve, in DER, with nothing after it. Everything else is "sv1: bad public key".
Result<sv1PublicKey> sv1ParsePublic(ByteView der);
// The 91-byte DER form.
Bytes sv1MarshalPublic(const sv1PublicKey& key);

// The X coordinate of own * peer, 32 bytes. "sv1: bad public key" if the peer point is not
// on the curve, "sv1: degenerate ECDH output" if the result is all zero (or the identity).
Result<SecretBytes> sv1ECDH(const sv1PrivateKey& own, const sv1PublicKey& peer);
// The all-zero check sv1ECDH applies to its output, on its own so it can be tested: a valid
// key pair can never produce that output.
Status sv1CheckSharedSecret(ByteView secret);

// --- Hashing (RFC 2104, RFC 5869).

std::array<uint8_t, sv1HashSize> sv1Sha256(ByteView data);
Result<SecretBytes> sv1HMAC(ByteView key, ByteView data);
// An empty salt is an empty HMAC key, which HMAC's zero padding makes equal to the RFC's
// default of HashLen zero bytes.
Result<SecretBytes> hkdfExtract(ByteView salt, ByteView ikm);
// Fails for lengths above 255 * 32.
Result<SecretBytes> hkdfExpand(ByteView prk, ByteView info, size_t length);

// False for different lengths; otherwise visits every byte, without an early exit.
bool sv1ConstantTimeEqual(ByteView a, ByteView b);

// --- Pairing code.

// Upper-cases (Unicode simple mapping), turns I and L into 1 and O into 0, and keeps only
// ASCII digits and capitals. The result may have any length.
std::string sv1NormalizeCode(std::string_view typed);
// The 8-byte big-endian value of the 12 normalised symbols, or "sv1: bad pairing code".
Result<SecretBytes> sv1CodeBytes(std::string_view text);
// A fresh code in display form ("XXXX-XXXX-XXXX") carrying 60 random bits.
Result<std::string> sv1GenerateCode();
