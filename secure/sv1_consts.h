#pragma once
// Every label, info string, size and error text of SV1 in one place. The phone holds the
// same bytes; a change here is a protocol change.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.h"

// --- Transcript labels (each written as a length-prefixed field) and HKDF info strings.
inline constexpr std::string_view sv1LabelPair = "SV1-PAIR";
inline constexpr std::string_view sv1LabelSession = "SV1-SESS";
inline constexpr std::string_view sv1LabelTag = "SV1-TAG";

inline constexpr std::string_view sv1InfoPairPhone = "sv1 pair phone";
inline constexpr std::string_view sv1InfoPairHost = "sv1 pair host";
inline constexpr std::string_view sv1InfoKeyPhoneToHost = "sv1 c2h key";
inline constexpr std::string_view sv1InfoKeyHostToPhone = "sv1 h2c key";
inline constexpr std::string_view sv1InfoMacPhoneToHost = "sv1 c2h mac";
inline constexpr std::string_view sv1InfoMacHostToPhone = "sv1 h2c mac";

// The single byte each side MACs to prove it holds its key.
inline constexpr uint8_t sv1ProofPhone = 0x01;
inline constexpr uint8_t sv1ProofHost = 0x02;

// --- Sizes.
inline constexpr size_t sv1HashSize = 32;    // SHA-256, HMAC-SHA-256, PRK
inline constexpr size_t sv1KeySize = 32;     // AES-256 and MAC keys
inline constexpr size_t sv1ScalarSize = 32;  // P-256 private scalar, big-endian
inline constexpr size_t sv1SecretSize = 32;  // ECDH output: the X coordinate
inline constexpr size_t sv1PointSize = 65;   // 0x04 || X || Y (SEC 1 uncompressed)
inline constexpr size_t sv1SpkiSize = 91;
inline constexpr size_t sv1FieldMax = 65535;  // a transcript field's 16-bit length
inline constexpr size_t sv1HkdfMaxLength = 255 * sv1HashSize;  // RFC 5869 section 2.3
inline constexpr size_t sv1HostNonceSize = 16;

// The fixed DER prefix of a P-256 SubjectPublicKeyInfo (RFC 5280 section 4.1, RFC 5480
// section 2): SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (0 unused bits) }.
// DER has one encoding per value, so every accepted key starts with exactly these bytes.
inline constexpr std::array<uint8_t, 26> sv1SpkiHeader = {
    0x30, 0x59,                                            // SEQUENCE, 89 bytes
    0x30, 0x13,                                            //   SEQUENCE, 19 bytes
    0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,  //     OID 1.2.840.10045.2.1
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,  // OID 1.2.840.10045.3.1.7
    0x03, 0x42, 0x00,                                      //   BIT STRING, 66 bytes, 0 unused
};
static_assert(sv1SpkiHeader.size() + sv1PointSize == sv1SpkiSize);
static_assert(base64EncodedLength(sv1SpkiSize) == 124);

// --- Sealed lines.
using sv1Prefix = std::array<uint8_t, 4>;
inline constexpr sv1Prefix sv1PrefixPhoneToHost = {'S', 'V', 'C', 'H'};
inline constexpr sv1Prefix sv1PrefixHostToPhone = {'S', 'V', 'H', 'C'};
inline constexpr size_t sv1NonceSize = 12;  // prefix || 64-bit big-endian counter
inline constexpr size_t sv1TagSize = 16;
inline constexpr size_t sv1LengthFieldSize = 4;
inline constexpr size_t sv1PadBlock = 64;
inline constexpr uint64_t sv1MaxMessage = 0xffffffffu;
// A direction whose counter reaches this is exhausted.
inline constexpr uint64_t sv1CounterLimit = uint64_t(1) << 32;
static_assert(sizeof(sv1Prefix) + sizeof(uint64_t) == sv1NonceSize);
// A short message: one padding block plus the tag makes a 108-character line.
static_assert(base64EncodedLength(sv1PadBlock + sv1TagSize) == 108);

// --- Pairing code.
inline constexpr std::string_view sv1CodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr size_t sv1CodeSymbols = 12;
inline constexpr size_t sv1CodeGroup = 4;
inline constexpr size_t sv1CodeDisplayLength = 14;  // three groups joined by two hyphens
inline constexpr size_t sv1Code8Size = 8;
inline constexpr unsigned sv1CodeBits = 5 * sv1CodeSymbols;
static_assert(sv1CodeAlphabet.size() == 32);
static_assert(sv1CodeBits == 60 && sv1CodeBits <= 8 * sv1Code8Size);
static_assert(sv1CodeDisplayLength == sv1CodeSymbols + sv1CodeSymbols / sv1CodeGroup - 1);

// --- Error texts.
inline constexpr const char* sv1ErrBadPublicKey = "sv1: bad public key";
inline constexpr const char* sv1ErrBadPrivateKey = "sv1: bad private key";
inline constexpr const char* sv1ErrDegenerate = "sv1: degenerate ECDH output";
inline constexpr const char* sv1ErrBadCode = "sv1: bad pairing code";
inline constexpr const char* sv1ErrFieldTooLong = "sv1: transcript field too long";
inline constexpr const char* sv1ErrHkdfLength = "sv1: hkdf output too long";
inline constexpr const char* sv1ErrNotOpen = "sv1: connection is not open";
inline constexpr const char* sv1ErrCounterExhausted = "sv1: counter exhausted";
inline constexpr const char* sv1ErrFrameTooLong = "sv1: frame too long";
inline constexpr const char* sv1ErrDecryptFailed = "sv1: decrypt failed";
inline constexpr const char* sv1ErrBadKeyLength = "sv1: bad key length";
// Failures of the crypto library itself; not expected on a working installation.
inline constexpr const char* sv1ErrRandomUnavailable = "sv1: random source unavailable";
inline constexpr const char* sv1ErrEcdhFailed = "sv1: ECDH failed";
inline constexpr const char* sv1ErrHmacFailed = "sv1: HMAC failed";
inline constexpr const char* sv1ErrCipherSetup = "sv1: cipher set-up failed";
