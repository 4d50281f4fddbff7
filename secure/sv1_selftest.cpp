/*
 * Runs the SV1 primitives, key schedule and sealed records against a JSON document of known
 * answers and reports one verdict to the log. sv1DecodeVectors parses the text and decodeInto
 * copies it into plain structs, still as hex and base64 text; sv1SelfTestOn then decodes those
 * fields as it needs them and compares results as text. The steps build on each other: keys feed
 * ECDH, whose secrets feed pairing and session, so an early fault also shows up in later checks.
 * An unreadable document or unusable fixed keys end the run at once, while other mismatches are
 * collected and logged together.
 */
#include "secure/sv1_selftest.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "base/base64.h"
#include "base/log.h"
#include "secure/bytes.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_keyschedule.h"
#include "secure/sv1_primitives.h"
#include "secure/sv1_seal.h"
#include "secure/sv1_vectors.h"

namespace {

using json = nlohmann::json;

// --- Reading the document.

// Field readers: absent or null leaves the target alone; another type is an error naming
// the key.
bool readString(const json& obj, const char* key, std::string& out, std::string& err) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) {
    err = std::string("\"") + key + "\" is not a string";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// The parser stores non-negative integers as unsigned and negative ones as signed, so both kinds
// are accepted here. The unsigned test has to come first, because nlohmann's is_number_integer is
// also true for unsigned values.
bool readInteger(const json& obj, const char* key, int64_t& out, std::string& err) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    // A value above INT64_MAX, such as 9223372036854775808, would turn negative in the cast. It
    // falls through to the error at the end instead, since the signed branch is not tried for an
    // unsigned number.
    if (v <= uint64_t(INT64_MAX)) {
      out = static_cast<int64_t>(v);
      return true;
    }
  } else if (it->is_number_integer()) {
    out = it->get<int64_t>();
    return true;
  }
  err = std::string("\"") + key + "\" is not an integer";
  return false;
}

// Takes the full uint64_t range, unlike readInteger, because it fills a record counter. Negative
// numbers are refused, and so are numbers written as fractions: 1.0 is a floating-point value to
// the parser, not an unsigned one.
bool readCounter(const json& obj, const char* key, uint64_t& out, std::string& err) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number_unsigned()) {
    err = std::string("\"") + key + "\" is not an unsigned integer";
    return false;
  }
  out = it->get<uint64_t>();
  return true;
}

// The object under key, or null when absent; an error when present and not an object.
const json* objectAt(const json& obj, const char* key, std::string& err) {
  // Static, so the returned pointer stays valid after the call. An absent section then reads like
  // a present one whose fields are all absent, and callers need no separate case for it.
  static const json empty = json::object();
  auto it = obj.find(key);
  // A pointer to an element found here points into the caller's document, so it must not be used
  // after that document is changed or destroyed.
  if (it == obj.end() || it->is_null()) return &empty;
  if (!it->is_object()) {
    err = std::string("\"") + key + "\" is not an object";
    return nullptr;
  }
  return &*it;
}

// The array counterpart of objectAt: an absent or null list becomes an empty one, so the loop over
// it makes no passes. Null is returned only for a value of another type, with err set.
const json* arrayAt(const json& obj, const char* key, std::string& err) {
  static const json empty = json::array();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return &empty;
  if (!it->is_array()) {
    err = std::string("\"") + key + "\" is not an array";
    return nullptr;
  }
  return &*it;
}

// Fills v section by section and stops at the first value of the wrong type. On false, v may be
// partly filled, so the caller must discard it. Keys that are not looked up here are ignored.
bool decodeInto(const json& root, sv1Vectors& v, std::string& err) {
  if (!root.is_object()) {
    err = "the document is not a JSON object";
    return false;
  }
  const json* keys = objectAt(root, "fixed_private_keys_hex", err);
  if (keys == nullptr) return false;
  for (auto it = keys->begin(); it != keys->end(); ++it) {
    // A null key entry counts as absent and is left out of the map. The self-test then finds no
    // text for that name, and loading the key fails there.
    if (it->is_null()) continue;
    if (!it->is_string()) {
      err = "\"" + it.key() + "\" is not a string";
      return false;
    }
    v.FixedKeys[it.key()] = it->get<std::string>();
  }

  const json* hkdf = arrayAt(root, "hkdf_rfc5869", err);
  if (hkdf == nullptr) return false;
  for (const json& e : *hkdf) {
    // Stricter than for a field: a null list entry is an error here, not something to skip.
    if (!e.is_object()) {
      err = "an \"hkdf_rfc5869\" entry is not an object";
      return false;
    }
    sv1HkdfVector h;
    // The || chain stops at the first reader that fails, so err describes the first bad field in
    // this order. It names the key but not the section: a bad "TH_hex" gives the same message from
    // "pairing" and from "session".
    if (!readString(e, "name", h.name, err) || !readString(e, "ikm_hex", h.ikmHex, err) ||
        !readString(e, "salt_hex", h.saltHex, err) ||
        !readString(e, "info_hex", h.infoHex, err) || !readInteger(e, "L", h.length, err) ||
        !readString(e, "prk_hex", h.prkHex, err) || !readString(e, "okm_hex", h.okmHex, err)) {
      return false;
    }
    v.HKDF.push_back(std::move(h));
  }

  const json* p = objectAt(root, "pairing", err);
  if (p == nullptr) return false;
  sv1PairingVector& pv = v.Pairing;
  if (!readString(*p, "dev", pv.dev, err) || !readString(*p, "hid", pv.hid, err) ||
      !readString(*p, "name_phone", pv.namePhone, err) ||
      !readString(*p, "name_host", pv.nameHost, err) ||
      !readString(*p, "code_text", pv.codeText, err) ||
      !readString(*p, "code8_hex", pv.code8Hex, err) ||
      !readString(*p, "spk_phone_b64", pv.spkPhoneB64, err) ||
      !readString(*p, "spk_host_b64", pv.spkHostB64, err) ||
      !readString(*p, "epk_phone_b64", pv.epkPhoneB64, err) ||
      !readString(*p, "epk_host_b64", pv.epkHostB64, err) ||
      !readString(*p, "Z_hex", pv.zHex, err) || !readString(*p, "TH_hex", pv.thHex, err) ||
      !readString(*p, "PRK_hex", pv.prkHex, err) ||
      !readString(*p, "mac_phone_b64", pv.macPhoneB64, err) ||
      !readString(*p, "mac_host_b64", pv.macHostB64, err)) {
    return false;
  }

  const json* s = objectAt(root, "session", err);
  if (s == nullptr) return false;
  sv1SessionVector& sv = v.Session;
  if (!readString(*s, "n_phone_b64", sv.nPhoneB64, err) ||
      !readString(*s, "n_host_b64", sv.nHostB64, err) ||
      !readString(*s, "tag_b64", sv.tagB64, err) || !readString(*s, "Zee_hex", sv.zeeHex, err) ||
      !readString(*s, "Zes_hex", sv.zesHex, err) || !readString(*s, "Zse_hex", sv.zseHex, err) ||
      !readString(*s, "TH_hex", sv.thHex, err) ||
      !readString(*s, "k_phone_to_host_hex", sv.kPhoneToHostHex, err) ||
      !readString(*s, "k_host_to_phone_hex", sv.kHostToPhoneHex, err) ||
      !readString(*s, "mac_host_b64", sv.macHostB64, err)) {
    return false;
  }

  const json* lines = arrayAt(root, "sealed_lines", err);
  if (lines == nullptr) return false;
  for (const json& e : *lines) {
    if (!e.is_object()) {
      err = "a \"sealed_lines\" entry is not an object";
      return false;
    }
    sv1SealedLineVector l;
    if (!readCounter(e, "counter", l.counter, err) || !readString(e, "json", l.json, err) ||
        !readString(e, "nonce_hex", l.nonceHex, err) ||
        !readString(e, "line_b64", l.lineB64, err)) {
      return false;
    }
    v.SealedLines.push_back(std::move(l));
  }

  const json* r = objectAt(root, "must_reject", err);
  if (r == nullptr) return false;
  return readString(*r, "invalid_point_spki_b64", v.MustReject.invalidPointSpkiB64, err);
}

// --- Running the checks.

Bytes fromHex(const std::string& text) {
  // Undecodable text becomes empty bytes without an error of its own. The caller's check then runs
  // on empty input, and the mismatch appears under that check's label.
  Result<Bytes> b = hexDecode(text);
  return b ? std::move(*b) : Bytes();
}

Bytes fromBase64(const std::string& text) {
  Result<Bytes> b = base64Decode(text);
  return b ? std::move(*b) : Bytes();
}

// The document's code text with its last symbol replaced by the next one of the alphabet
// (wrapping at the end, so it is still a valid code); nullopt if the last character is not
// a symbol.
std::optional<std::string> alteredCode(const std::string& code) {
  if (code.empty()) return std::nullopt;
  // The search is case-sensitive and applies no normalisation, so a lower-case last letter gives
  // nullopt even where sv1CodeBytes would accept it.
  size_t pos = sv1CodeAlphabet.find(code.back());
  if (pos == std::string_view::npos) return std::nullopt;
  std::string out = code;
  // With the 32 symbols that sv1CodeBytes counts in, index 4 becomes 5, and index 31 becomes (31 +
  // 1) % 32 = 0. Only the lowest five bits of the code's value change, so it still fits in
  // sv1CodeBits.
  out.back() = sv1CodeAlphabet[(pos + 1) % sv1CodeAlphabet.size()];
  return out;
}

// The document's code text in lower case with spaces for the hyphens.
std::string typedCode(const std::string& code) {
  // For example, "AB-C" becomes "ab c". sv1NormalizeCode must undo both changes, raising the
  // letters again and dropping the space just as it drops a hyphen.
  std::string out = code;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = ' ';
  }
  return out;
}

// Gathers the labels of failed checks in the order they ran, instead of stopping at the first.
// Because later steps use earlier results, the first label is usually nearest the cause: a wrong
// ECDH gives "pairing Z" before "pairing mac_p".
class Checks {
 public:
  void expect(bool ok, std::string label) {
    if (!ok) failed_.push_back(std::move(label));
  }
  // A computed value (or its failure) against the document's hexadecimal text.
  template <class R>
  void hex(const R& computed, const std::string& want, std::string label) {
    // has_value must be tested first, as the dereference is valid only when there is a value. The
    // comparison is of text, so the document has to use the same letter case as hexEncode.
    expect(computed.has_value() && hexEncode(*computed) == want, std::move(label));
  }
  template <class R>
  void b64(const R& computed, const std::string& want, std::string label) {
    expect(computed.has_value() && base64Encode(ByteView(*computed)) == want, std::move(label));
  }
  bool passed() const { return failed_.empty(); }
  std::string list() const {
    std::string out;
    // Labels contain spaces themselves, so the joined list is for reading, not for splitting:
    // "CODE8" and "pairing TH" come out as "CODE8 pairing TH".
    for (const std::string& l : failed_) out += (out.empty() ? "" : " ") + l;
    return out;
  }

 private:
  std::vector<std::string> failed_;
};

// Turns a Result into an optional and drops the error text, so a failed computation is reported
// only by the label of the check that uses it. The parameter is taken by value so that secrets can
// be moved out of it.
template <class T>
std::optional<T> valueOf(Result<T> r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Lets the later derivations run even when an ECDH or the code failed: they get an empty view, and
// the failure has already been recorded by that value's own check. The view borrows from the
// optional, which must outlive it.
ByteView viewOf(const std::optional<SecretBytes>& s) { return s ? s->view() : ByteView(); }

}  // namespace

Result<sv1Vectors> sv1DecodeVectors(std::string_view document) {
  json root;
  // Only the parse needs the try block: decodeInto tests the type of each value before calling
  // get, so a wrong type comes back through err and not as an exception.
  try {
    root = json::parse(document.begin(), document.end());
  } catch (const json::exception& e) {
    return Error(e.what());
  }
  sv1Vectors v;
  std::string err;
  if (!decodeInto(root, v, err)) return Error(err);
  return v;
}

bool sv1SelfTest(Log& log) { return sv1SelfTestOn(log, sv1VectorsDocument); }

bool sv1SelfTestOn(Log& log, std::string_view document) {
  // 1. The document.
  Result<sv1Vectors> decoded = sv1DecodeVectors(document);
  if (!decoded) {
    log.logf("SV1 self-test FAILED — vectors unreadable: %s", decoded.error().c_str());
    return false;
  }
  const sv1Vectors& v = *decoded;
  const sv1PairingVector& pv = v.Pairing;
  const sv1SessionVector& sv = v.Session;
  Checks checks;

  // 2. HKDF known answers; the expansion starts from the computed PRK.
  for (const sv1HkdfVector& h : v.HKDF) {
    auto prk = valueOf(hkdfExtract(fromHex(h.saltHex), fromHex(h.ikmHex)));
    checks.hex(prk, h.prkHex, "HKDF PRK " + h.name);
    std::optional<SecretBytes> okm;
    // A negative length would become a huge size_t in the cast. It leaves okm empty instead, which
    // the check below counts as a failure; lengths that are too large are refused by hkdfExpand.
    if (prk && h.length >= 0) {
      okm = valueOf(hkdfExpand(*prk, fromHex(h.infoHex), static_cast<size_t>(h.length)));
    }
    checks.hex(okm, h.okmHex, "HKDF OKM " + h.name);
  }

  // 3. The four fixed keys; without them nothing below means anything.
  auto keyText = [&](const char* name) {
    auto it = v.FixedKeys.find(name);
    // A missing name gives empty text, which decodes to a zero-length scalar that
    // sv1PrivFromScalar refuses. A document of just {} therefore ends at the key check below.
    return it == v.FixedKeys.end() ? std::string() : it->second;
  };
  Result<sv1PrivateKey> sPhone = sv1PrivFromHex(keyText("s_phone"));
  Result<sv1PrivateKey> sHost = sv1PrivFromHex(keyText("s_host"));
  Result<sv1PrivateKey> ePhone = sv1PrivFromHex(keyText("e_phone"));
  Result<sv1PrivateKey> eHost = sv1PrivFromHex(keyText("e_host"));
  if (!sPhone || !sHost || !ePhone || !eHost) {
    log.logf("SV1 self-test FAILED — could not load the fixed test keys");
    return false;
  }

  // 4. Public key encoding.
  const Bytes spkPhone = sv1MarshalPublic(sPhone->pub);
  const Bytes spkHost = sv1MarshalPublic(sHost->pub);
  const Bytes epkPhone = sv1MarshalPublic(ePhone->pub);
  const Bytes epkHost = sv1MarshalPublic(eHost->pub);
  // Two of the four encodings are compared directly. All four go into the pairing and session
  // transcripts, so an error in the others shows up in the hashes and proofs checked later.
  checks.expect(base64Encode(spkPhone) == pv.spkPhoneB64, "SPKI phone static");
  checks.expect(base64Encode(epkHost) == pv.epkHostB64, "SPKI host ephemeral");

  // 5, 6. The code as displayed and as a user might type it.
  auto code8 = valueOf(sv1CodeBytes(pv.codeText));
  // A code that does not parse fails this check and the next one, while a code that parses to the
  // wrong value fails only the next. The two labels tell these cases apart.
  checks.expect(code8.has_value(), "CODE8 parses");
  checks.hex(code8, pv.code8Hex, "CODE8");
  checks.hex(valueOf(sv1CodeBytes(typedCode(pv.codeText))), pv.code8Hex, "code normalization");

  // 7, 8. Pairing.
  auto z = valueOf(sv1ECDH(*ePhone, eHost->pub));
  checks.hex(z, pv.zHex, "pairing Z");
  // Uses the Z and CODE8 computed above, not the document's values, so the proofs test the whole
  // chain from the keys and the code text onwards.
  auto pairing = valueOf(sv1Pairing(pv.dev, pv.hid, spkPhone, spkHost, epkPhone, epkHost,
                                    pv.namePhone, pv.nameHost, viewOf(z), viewOf(code8)));
  checks.expect(pairing && hexEncode(pairing->th) == pv.thHex, "pairing TH");
  checks.expect(pairing && base64Encode(ByteView(pairing->macP)) == pv.macPhoneB64,
                "pairing mac_p");
  checks.expect(pairing && base64Encode(ByteView(pairing->macH)) == pv.macHostB64,
                "pairing mac_h");

  // 9. A code one symbol off must give a different phone proof.
  if (auto other = alteredCode(pv.codeText)) {
    if (auto otherCode8 = valueOf(sv1CodeBytes(*other))) {
      auto again = valueOf(sv1Pairing(pv.dev, pv.hid, spkPhone, spkHost, epkPhone, epkHost,
                                      pv.namePhone, pv.nameHost, viewOf(z), *otherCode8));
      // The second pairing must itself succeed, or the check fails. If the first one failed there
      // is no proof to compare with, and only the second one's success counts here; the first
      // failure is already recorded above.
      checks.expect(again && !(pairing && sv1ConstantTimeEqual(again->macP, pairing->macP)),
                    "a wrong code changes mac_p");
    }
  }

  // 10. Device tag.
  const Bytes nPhone = fromBase64(sv.nPhoneB64);
  const Bytes nHost = fromBase64(sv.nHostB64);
  checks.b64(valueOf(sv1DeviceTag(nPhone, spkPhone)), sv.tagB64, "device tag");

  // 11, 12. Session secrets from the phone's side, and the two mixed ones from the host's.
  auto zee = valueOf(sv1ECDH(*ePhone, eHost->pub));
  auto zes = valueOf(sv1ECDH(*ePhone, sHost->pub));
  auto zse = valueOf(sv1ECDH(*sPhone, eHost->pub));
  checks.hex(zee, sv.zeeHex, "Zee");
  checks.hex(zes, sv.zesHex, "Zes");
  checks.hex(zse, sv.zseHex, "Zse");
  // ECDH is symmetric: the host's static scalar times the phone's ephemeral point is the same
  // point as the phone's ephemeral scalar times the host's static one. Both sides must therefore
  // match the same document value.
  checks.hex(valueOf(sv1ECDH(*sHost, ePhone->pub)), sv.zesHex, "Zes from the host side");
  checks.hex(valueOf(sv1ECDH(*eHost, sPhone->pub)), sv.zseHex, "Zse from the host side");

  // 13. Session keys and the host's proof.
  auto session = valueOf(sv1Session(pv.dev, pv.hid, spkPhone, spkHost, epkPhone, epkHost, nPhone,
                                    nHost, viewOf(zee), viewOf(zes), viewOf(zse)));
  checks.expect(session && hexEncode(session->kPhoneToHost) == sv.kPhoneToHostHex,
                "k phone->host");
  checks.expect(session && hexEncode(session->kHostToPhone) == sv.kHostToPhoneHex,
                "k host->phone");
  checks.expect(session && base64Encode(ByteView(session->macH)) == sv.macHostB64,
                "session mac_h");

  // 14. Sealed lines under the document's own phone-to-host key, so a wrong key schedule
  // does not hide a wrong record format.
  const SecretBytes lineKey(fromHex(sv.kPhoneToHostHex));
  for (const sv1SealedLineVector& l : v.SealedLines) {
    const std::string c = std::to_string(l.counter);
    // Sealing can be compared with a fixed answer because nothing in it is random: the nonce is
    // the prefix and the counter, and the padding is zeros. A 10-byte message pads to (4 + 10 +
    // 63) / 64 * 64 = 64 bytes, and the 16-byte tag makes 80.
    auto sealed = valueOf(sv1Seal(asBytes(l.json), lineKey, sv1PrefixPhoneToHost, l.counter));
    checks.b64(sealed, l.lineB64, "sealed line " + c);
    if (!sealed) continue;
    auto opened = valueOf(sv1Open(*sealed, lineKey, sv1PrefixPhoneToHost, l.counter));
    checks.expect(opened && std::string(opened->begin(), opened->end()) == l.json,
                  "round trip " + c);
    // The same key and counter with the other direction's prefix give a different nonce, so the
    // tag must not verify. This would fail if the prefix were left out of the nonce or both
    // directions shared one.
    checks.expect(!sv1Open(*sealed, lineKey, sv1PrefixHostToPhone, l.counter).has_value(),
                  "direction separation " + c);
  }

  // 15. The off-curve key: refused at parsing or, at the latest, by ECDH.
  auto invalid = valueOf(sv1ParsePublic(fromBase64(v.MustReject.invalidPointSpkiB64)));
  // A refusal by sv1ParsePublic leaves invalid empty and ends the test there. Otherwise sv1ECDH
  // has to refuse the point, which it can because scalarMul checks the peer point through
  // loadPoint again.
  checks.expect(!(invalid && sv1ECDH(*ePhone, *invalid).has_value()),
                "the invalid point is rejected");

  // 16. The verdict.
  if (checks.passed()) {
    log.logf("SV1 self-test passed");
    return true;
  }
  log.logf("SV1 SELF-TEST FAILED: [%s]", checks.list().c_str());
  return false;
}
