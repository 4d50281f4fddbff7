/*
 * Turns the values exchanged during pairing or session set-up into proofs and keys. Both paths
 * build a transcript of length-prefixed fields, hash it, and feed the hash with the joined secrets
 * to HKDF-Extract; the resulting PRK is then expanded under a different info string for each
 * output. Both sides must supply the same fields in the same order, or their results will not
 * match. Errors are passed up at each step, and no partly filled result is returned.
 */
#include "secure/sv1_keyschedule.h"

#include <initializer_list>

#include "secure/sv1_consts.h"
#include "secure/sv1_primitives.h"

// Appends a two-byte big-endian length and then the field, so 300 bytes start with 0x01 0x2c. The
// prefix keeps boundaries distinct: "ab", "c" and "a", "bc" give different transcripts. The field
// must not point into the transcript itself, because appending may move its storage.
Status lp(Bytes& transcript, ByteView field) {
  if (field.size() > sv1FieldMax) return Error(sv1ErrFieldTooLong);
  transcript.push_back(static_cast<uint8_t>(field.size() >> 8));
  transcript.push_back(static_cast<uint8_t>(field.size()));
  transcript.insert(transcript.end(), field.begin(), field.end());
  return Status::ok();
}

Status lps(Bytes& transcript, std::string_view text) { return lp(transcript, asBytes(text)); }

namespace {

// The label and fields in order, or the first field's error.
Result<Bytes> transcriptOf(std::string_view label, std::initializer_list<ByteView> fields) {
  // Each 2 is a length prefix. The sum is exact, so the appends below never reallocate.
  size_t total = 2 + label.size();
  for (ByteView f : fields) {
    // Checked before anything is reserved: the fields come from the phone.
    if (f.size() > sv1FieldMax) return Error(sv1ErrFieldTooLong);
    total += 2 + f.size();
  }
  Bytes t;
  t.reserve(total);
  if (Status s = lps(t, label); !s) return s.error();
  for (ByteView f : fields) {
    if (Status s = lp(t, f); !s) return s.error();
  }
  return t;
}

Bytes hashOf(const Bytes& transcript) {
  auto h = sv1Sha256(transcript);
  return Bytes(h.begin(), h.end());
}

// Joins without length prefixes, so the order and sizes of the parts alone decide the result. The
// output is a SecretBytes, so buffers left behind as it grows are wiped.
SecretBytes concat(std::initializer_list<ByteView> parts) {
  SecretBytes out;
  for (ByteView p : parts) out.append(p);
  return out;
}

// HMAC(HKDF-Expand(PRK, info, 32), proof byte): one side's proof of holding PRK.
Result<SecretBytes> proof(const SecretBytes& prk, std::string_view info, uint8_t proofByte) {
  // The PRK is never used as the MAC key directly; the info string gives each side a key of its
  // own.
  Result<SecretBytes> key = hkdfExpand(prk, asBytes(info), sv1KeySize);
  if (!key) return key.error();
  return sv1HMAC(*key, ByteView(&proofByte, 1));
}

}  // namespace

Result<sv1PairingResult> sv1Pairing(std::string_view dev, std::string_view hid,
                                    ByteView spkPhone, ByteView spkHost, ByteView epkPhone,
                                    ByteView epkHost, std::string_view namePhone,
                                    std::string_view nameHost, ByteView z, ByteView code8) {
  // Transcript: label, dev, hid, both static keys, both ephemeral keys, both names.
  Result<Bytes> t = transcriptOf(sv1LabelPair, {asBytes(dev), asBytes(hid), spkPhone, spkHost,
                                                epkPhone, epkHost, asBytes(namePhone),
                                                asBytes(nameHost)});
  if (!t) return t.error();
  sv1PairingResult r;
  // The hash is also returned to the caller. As it enters the extraction below, a difference in
  // any transcript field changes both proofs.
  r.th = hashOf(*t);
  // The code enters the extraction itself: a wrong code gives an unrelated PRK.
  Result<SecretBytes> prk = hkdfExtract(r.th, concat({z, code8}));
  if (!prk) return prk.error();
  Result<SecretBytes> macP = proof(*prk, sv1InfoPairPhone, sv1ProofPhone);
  if (!macP) return macP.error();
  Result<SecretBytes> macH = proof(*prk, sv1InfoPairHost, sv1ProofHost);
  if (!macH) return macH.error();
  r.macP = std::move(*macP);
  r.macH = std::move(*macH);
  return r;
}

// Hashes the nonce and the phone's static key under a separate label. No secret goes in, so anyone
// holding both inputs can compute the same tag.
Result<Bytes> sv1DeviceTag(ByteView nPhone, ByteView spkPhone) {
  Result<Bytes> t = transcriptOf(sv1LabelTag, {nPhone, spkPhone});
  if (!t) return t.error();
  return hashOf(*t);
}

Result<sv1SessionResult> sv1Session(std::string_view dev, std::string_view hid,
                                    ByteView spkPhone, ByteView spkHost, ByteView epkPhone,
                                    ByteView epkHost, ByteView nPhone, ByteView nHost,
                                    ByteView zee, ByteView zes, ByteView zse) {
  // Transcript: label, dev, hid, both static keys, both ephemeral keys, both nonces.
  Result<Bytes> t = transcriptOf(sv1LabelSession, {asBytes(dev), asBytes(hid), spkPhone,
                                                   spkHost, epkPhone, epkHost, nPhone, nHost});
  if (!t) return t.error();
  Bytes th = hashOf(*t);
  // The order zee, zes, zse is part of the derivation; swapping two of them gives a different PRK.
  Result<SecretBytes> prk = hkdfExtract(th, concat({zee, zes, zse}));
  if (!prk) return prk.error();

  // Each direction gets its own key, and the proofs use two further info strings, so the four
  // outputs differ although they share one PRK.
  Result<SecretBytes> c2h = hkdfExpand(*prk, asBytes(sv1InfoKeyPhoneToHost), sv1KeySize);
  if (!c2h) return c2h.error();
  Result<SecretBytes> h2c = hkdfExpand(*prk, asBytes(sv1InfoKeyHostToPhone), sv1KeySize);
  if (!h2c) return h2c.error();
  Result<SecretBytes> macP = proof(*prk, sv1InfoMacPhoneToHost, sv1ProofPhone);
  if (!macP) return macP.error();
  Result<SecretBytes> macH = proof(*prk, sv1InfoMacHostToPhone, sv1ProofHost);
  if (!macH) return macH.error();

  // Filled only once every derivation has succeeded.
  sv1SessionResult r;
  r.kPhoneToHost = std::move(*c2h);
  r.kHostToPhone = std::move(*h2c);
  r.macP = std::move(*macP);
  r.macH = std::move(*macH);
  return r;
}
