#pragma once
// SV1 key schedule: each derivation hashes a transcript of length-prefixed fields and uses
// the hash as the HKDF salt, so every field — names and nonces included — is bound into the
// keys and proofs.
#include <string_view>

#include "base/result.h"
#include "secure/bytes.h"

// Appends one field: a 16-bit big-endian length, then the bytes. A field over 65535 bytes
// is "sv1: transcript field too long" and leaves the transcript unchanged.
Status lp(Bytes& transcript, ByteView field);
// A text field: its UTF-8 bytes exactly as received.
Status lps(Bytes& transcript, std::string_view text);

struct sv1PairingResult {
  Bytes th;          // transcript hash (the self-test checks it; the handshake does not use it)
  SecretBytes macP;  // the phone's proof
  SecretBytes macH;  // the host's proof
};

// TH = SHA-256("SV1-PAIR" transcript); PRK = HKDF-Extract(TH, Z || CODE8); the two proofs
// are HMACs of 0x01 and 0x02 under keys expanded from PRK.
Result<sv1PairingResult> sv1Pairing(std::string_view dev, std::string_view hid,
                                    ByteView spkPhone, ByteView spkHost, ByteView epkPhone,
                                    ByteView epkHost, std::string_view namePhone,
                                    std::string_view nameHost, ByteView z, ByteView code8);

// SHA-256 of the "SV1-TAG" transcript: how a paired phone names itself in a session request.
Result<Bytes> sv1DeviceTag(ByteView nPhone, ByteView spkPhone);

struct sv1SessionResult {
  SecretBytes kPhoneToHost;  // the host's inbound key
  SecretBytes kHostToPhone;  // the host's outbound key
  SecretBytes macP;          // the phone's proof
  SecretBytes macH;          // the host's proof
};

// Zee, Zes, Zse: ECDH of (phone ephemeral, host ephemeral), (phone ephemeral, host static),
// (phone static, host ephemeral).
Result<sv1SessionResult> sv1Session(std::string_view dev, std::string_view hid,
                                    ByteView spkPhone, ByteView spkHost, ByteView epkPhone,
                                    ByteView epkHost, ByteView nPhone, ByteView nHost,
                                    ByteView zee, ByteView zes, ByteView zse);
