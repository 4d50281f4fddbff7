// The phone's half of the two SV1 handshakes. Each step computes into locals and touches the
// connection's session state or the identity only once the host's proof has verified.
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "secure/crypto.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_keyschedule.h"
#include "tools/phone/phone.h"

using nlohmann::json;

namespace {

// Length in bytes of the phone's random value, which goes into both the device tag and the session
// keys.
constexpr size_t phoneNonceSize = 16;

// Replies are read leniently: a key that is missing or of another type reads as empty.
std::string text(const json& j, const char* key) {
  // On a JSON object this looks up a key; parseReply has already refused other kinds of value.
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Zero stands for an absent key as well as a real 0, so callers cannot tell the two apart. A
// number written as 1.0 is a float to the parser and also reads as 0.
int64_t integer(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return 0;
  return it->get<int64_t>();
}

// Broken Base64 gives empty bytes, just as a missing key does. Callers have to refuse that
// themselves: beginPairing through sv1ParsePublic, confirmSession by testing for empty.
Bytes binary(const json& j, const char* key) {
  auto decoded = base64Decode(text(j, key));
  return decoded ? std::move(*decoded) : Bytes();
}

// With exceptions off, a syntax error yields a discarded value, which is not an object. The one
// test therefore refuses broken JSON and also valid JSON such as [] or 3.
Result<json> parseReply(const std::string& line) {
  auto j = json::parse(line, nullptr, false);
  if (!j.is_object()) return Error("unreadable answer from the host");
  return j;
}

}  // namespace

// --- Pairing.

Result<PairingStart> PhoneConn::beginPairing(const PhoneIdentity& identity) {
  // Everything confirmPairing needs later is gathered in start, including the ephemeral private
  // key. The caller keeps it while the user types the code and must pass the same object back.
  PairingStart start;
  auto eph = sv1GenerateKey();
  if (!eph) return eph.error();
  start.ephemeral = std::move(*eph);
  // These are copies of what is sent, so renaming the identity before confirmPairing cannot make
  // the proof differ from what the host saw.
  start.dev = identity.dev;
  start.name = identity.name;
  start.phoneSpki = identity.spki();
  start.phoneEpk = sv1MarshalPublic(start.ephemeral.pub);

  // pair.begin: who the phone is, its static key and a fresh ephemeral key.
  Status sent = send({{"t", "pair.begin"},
                      {"dev", start.dev},
                      {"spk", base64Encode(start.phoneSpki)},
                      {"epk", base64Encode(start.phoneEpk)},
                      {"name", start.name},
                      {"plat", identity.plat}});
  if (!sent) return sent.error();

  // Both the acceptance and the refusal come back as a line here; an error means that neither was
  // obtained.
  auto line = awaitReply("pair.hi", "pair.no");
  if (!line) return line.error();
  auto j = parseReply(*line);
  if (!j) return j.error();
  start.line = std::move(*line);
  start.t = text(*j, "t");
  start.why = text(*j, "why");
  // A refusal is a normal result, not an error: t and why hold the host's answer and the host
  // fields stay unset. Callers must test accepted() before they go on.
  if (!start.accepted()) return start;

  // pair.hi: the host's id, static key, ephemeral key and name enter the transcript.
  start.hid = text(*j, "hid");
  start.hostName = text(*j, "name");
  start.os = text(*j, "os");
  start.sv = integer(*j, "sv");
  start.hostSpki = binary(*j, "spk");
  start.hostEpk = binary(*j, "epk");
  // The id and both keys are checked before any code is asked for, so a malformed pair.hi ends the
  // pairing here.
  if (start.hid.empty()) return Error("pair.hi: no host id");
  if (!sv1ParsePublic(start.hostSpki)) return Error("pair.hi: bad host key");
  if (!sv1ParsePublic(start.hostEpk)) return Error("pair.hi: bad host ephemeral key");
  return start;
}

// Proves knowledge of the code to the host, checks the host's proof in turn, and only then writes
// the host into identity. Every earlier return leaves identity as it was.
Result<PairingEnd> PhoneConn::confirmPairing(PhoneIdentity& identity, const PairingStart& start,
                                             std::string_view code) {
  if (!start.accepted()) return Error("no pairing in progress");
  // The proofs cover the values in start, but the result is written to identity. Were the two
  // different, an identity would be stored as paired under a key the host never saw.
  if (identity.dev != start.dev || identity.spki() != start.phoneSpki)
    return Error("not the identity that began this pairing");
  // A code that cannot be converted returns before anything is sent, and start can be used again
  // with another one.
  auto code8 = sv1CodeBytes(code);
  if (!code8) return code8.error();

  // Z = ECDH(phone ephemeral, host ephemeral); the typed code enters the extraction.
  auto hostEph = sv1ParsePublic(start.hostEpk);
  if (!hostEph) return hostEph.error();
  auto z = sv1ECDH(start.ephemeral, *hostEph);
  if (!z) return z.error();
  // Each phone value stands before its host counterpart. Both sides must feed the same bytes in
  // the same order, or neither proof will match.
  auto proofs = sv1Pairing(start.dev, start.hid, start.phoneSpki, start.hostSpki, start.phoneEpk,
                           start.hostEpk, start.name, start.hostName, z->view(), code8->view());
  if (!proofs) return proofs.error();

  // pair.conf carries mac_p; pair.ok must carry mac_h.
  Status sent = send({{"t", "pair.conf"}, {"mac", base64Encode(proofs->macP.view())}});
  if (!sent) return sent.error();
  auto line = awaitReply("pair.ok", "pair.no");
  if (!line) return line.error();
  auto j = parseReply(*line);
  if (!j) return j.error();

  PairingEnd end;
  end.line = std::move(*line);
  end.t = text(*j, "t");
  end.why = text(*j, "why");
  // A refusal is handed back before the mac is looked at, and identity stays unpaired or paired as
  // before.
  if (!end.accepted()) return end;
  end.hostMac = binary(*j, "mac");
  // A missing or malformed mac arrives as empty bytes and goes through the same comparison.
  // Constant time keeps the duration from telling how many leading bytes were right.
  if (!sv1ConstantTimeEqual(end.hostMac, proofs->macH.view()))
    return Error("pair.ok: the host's proof does not verify");

  // Only a host that proved the same code and transcript becomes the paired host.
  identity.hostId = start.hid;
  // The id and key must be set together, since parseIdentity refuses a file that has just one of
  // them. The change is in memory only until savePhoneIdentity is called.
  identity.hostSpki = start.hostSpki;
  return end;
}

// No answer is awaited and nothing local needs undoing, because identity changes only at the end
// of confirmPairing.
Status PhoneConn::cancelPairing() { return send({{"t", "pair.cancel"}}); }

// Runs both steps at once for a caller that already has the code. Here a refusal does become an
// error: t "pair.no" with why "busy" reads "pair.no: busy".
Status PhoneConn::pair(PhoneIdentity& identity, std::string_view code) {
  auto start = beginPairing(identity);
  if (!start) return start.error();
  if (!start->accepted()) return Error(start->t + ": " + start->why);
  auto end = confirmPairing(identity, *start, code);
  if (!end) return end.error();
  if (!end->accepted()) return Error(end->t + ": " + end->why);
  return Status::ok();
}

// --- Session.

Result<SessionStart> PhoneConn::beginSession(const PhoneIdentity& identity, int64_t version) {
  // The static key and the stored host are copied into start, so confirmSession works without the
  // identity. An unpaired identity is not refused here; confirmSession and openSession do that.
  SessionStart start;
  auto eph = sv1GenerateKey();
  if (!eph) return eph.error();
  // A fresh nonce for each request makes the tag differ each time, even though the phone's static
  // key stays the same.
  auto nonce = sv1RandomBytes(phoneNonceSize);
  if (!nonce) return nonce.error();
  start.ephemeral = std::move(*eph);
  start.staticKey = identity.key;
  start.dev = identity.dev;
  start.hostId = identity.hostId;
  start.hostSpki = identity.hostSpki;
  start.phoneSpki = identity.spki();
  start.phoneEpk = sv1MarshalPublic(start.ephemeral.pub);
  start.phoneNonce = std::move(*nonce);
  // The tag names the phone without sending its identity in the clear.
  auto tag = sv1DeviceTag(start.phoneNonce, start.phoneSpki);
  // The host finds the phone by computing the same tag for each key it has stored, so it needs the
  // nonce sent below.
  if (!tag) return tag.error();

  Status sent = send({{"t", "hello"},
                      {"v", version},
                      {"name", identity.name},
                      {"sv", 1},
                      {"tag", base64Encode(*tag)},
                      {"n", base64Encode(start.phoneNonce)},
                      {"epk", base64Encode(start.phoneEpk)}});
  if (!sent) return sent.error();

  auto line = awaitReply("hi", "sv.no");
  if (!line) return line.error();
  auto j = parseReply(*line);
  if (!j) return j.error();
  start.line = std::move(*line);
  start.t = text(*j, "t");
  start.why = text(*j, "why");
  // A refusal returns ahead of endSession, so a session already open on this connection is left as
  // it was.
  if (!start.accepted()) return start;

  // An accepted request has moved the host out of any earlier session.
  endSession();
  start.hid = text(*j, "hid");
  start.hostName = text(*j, "name");
  start.os = text(*j, "os");
  start.sv = integer(*j, "sv");
  start.v = integer(*j, "v");
  // The host's fields are stored unchecked; confirmSession tests them before it uses them.
  start.hostNonce = binary(*j, "n");
  start.hostEpk = binary(*j, "epk");
  return start;
}

// Derives the session keys, exchanges proofs and opens the channel. The checks at the top run
// before any secret is computed or anything is sent.
Result<SessionEnd> PhoneConn::confirmSession(const SessionStart& start) {
  if (!start.accepted()) return Error("no session request was accepted");
  if (start.hostId.empty() || start.hostSpki.empty()) return Error("not paired");
  // This comparison only gives an early, clear error. The id is sent in the open, so the real
  // evidence of the host is its mac further down.
  if (start.hid != start.hostId) return Error("hi: not the host this phone paired with");
  if (start.hostNonce.empty() || start.hostEpk.empty()) return Error("hi: no session fields");
  auto hostEph = sv1ParsePublic(start.hostEpk);
  if (!hostEph) return Error("hi: bad host ephemeral key");
  // The static key comes from the pairing, not from the reply. A key taken from hi would let any
  // host vouch for itself.
  auto hostStatic = sv1ParsePublic(start.hostSpki);
  if (!hostStatic) return Error("the stored host key is unusable");

  // The phone's mirror of the host's three secrets.
  auto zee = sv1ECDH(start.ephemeral, *hostEph);
  if (!zee) return zee.error();
  // Only a holder of the paired host's static private key can reach this same secret, which ties
  // the session to that host.
  auto zes = sv1ECDH(start.ephemeral, *hostStatic);
  if (!zes) return zes.error();
  // This one needs the phone's static private key, so it proves the phone to the host in the same
  // way.
  auto zse = sv1ECDH(start.staticKey, *hostEph);
  if (!zse) return zse.error();
  auto keys = sv1Session(start.dev, start.hostId, start.phoneSpki, start.hostSpki,
                         start.phoneEpk, start.hostEpk, start.phoneNonce, start.hostNonce,
                         zee->view(), zes->view(), zse->view());
  if (!keys) return keys.error();

  // sv.conf carries mac_p; the answer comes unsealed whatever the channel was.
  Status sent = send({{"t", "sv.conf"}, {"mac", base64Encode(keys->macP.view())}});
  if (!sent) return sent.error();
  auto line = awaitReply("sv.ok", "sv.no");
  if (!line) return line.error();
  // Read straight after awaitReply, so that it describes this answer and not what later calls
  // leave in the field.
  bool cameSealed = lastSealed_;
  auto j = parseReply(*line);
  if (!j) return j.error();
  // Runs before the outcome is judged, so a refusal, a sealed answer or a bad proof returns with
  // no earlier session still in use.
  endSession();
  if (cameSealed) return Error("the answer to sv.conf came sealed");

  SessionEnd end;
  end.line = std::move(*line);
  end.t = text(*j, "t");
  end.why = text(*j, "why");
  if (!end.accepted()) return end;
  end.hostMac = binary(*j, "mac");
  if (!sv1ConstantTimeEqual(end.hostMac, keys->macH.view()))
    return Error("sv.ok: the host's proof does not verify");

  // Open: phone-to-host is this side's outbound direction.
  end.keyOut = keys->kPhoneToHost;
  end.keyIn = keys->kHostToPhone;
  keyOut_ = std::move(keys->kPhoneToHost);
  keyIn_ = std::move(keys->kHostToPhone);
  // Both counters restart together with the new keys. The host has to start from zero as well, or
  // the two sides fall out of step.
  counterOut_ = 0;
  counterIn_ = 0;
  openFailed_ = false;
  open_ = true;
  return end;
}

// The pairing test comes first, so an unpaired phone sends no hello at all. As in pair, a refusal
// by the host is turned into an error made of its type and reason.
Status PhoneConn::openSession(const PhoneIdentity& identity, int64_t version) {
  if (!identity.paired()) return Error("not paired");
  auto start = beginSession(identity, version);
  if (!start) return start.error();
  if (!start->accepted()) return Error(start->t + ": " + start->why);
  auto end = confirmSession(*start);
  if (!end) return end.error();
  if (!end->accepted()) return Error(end->t + ": " + end->why);
  return Status::ok();
}
