/*
 * Pins down the sv1 key schedule: how fields are laid out in a transcript, and which keys and
 * proofs come out of it. The first tests fix the length-prefixed encoding by exact bytes, and
 * later ones rely on it when they rebuild a transcript by hand or move a byte between fields.
 * Pairing tests change one input at a time against a common base. The session tests run the
 * phone's and the host's derivations from separate private keys, compare the results, then pass
 * sealed lines both ways.
 */
#include "secure/sv1_keyschedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "secure/bytes.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_primitives.h"
#include "secure/sv1_seal.h"

namespace {

// --- Field encoding.

TEST(Sv1KeyscheduleTest, lp_table_prefixesBigEndianLength) {
  struct {
    const char* name;
    size_t size;
    const char* prefixHex;  // nullptr: too long
  } cases[] = {
      {"empty", 0, "0000"},
      {"three bytes", 3, "0003"},
      {"256 bytes", 256, "0100"},
      {"the largest field", 65535, "ffff"},
      {"one byte too many", 65536, nullptr},
  };
  for (const auto& c : cases) {
    Bytes t = {0xaa};  // what was already there must stay in place
    Bytes field(c.size, 0x5c);
    Status s = lp(t, field);
    if (c.prefixHex == nullptr) {
      ASSERT_FALSE(s.has_value()) << c.name;
      EXPECT_EQ(s.error().text, sv1ErrFieldTooLong) << c.name;
      // A refused field must not leave a half-written prefix behind.
      EXPECT_EQ(t, Bytes{0xaa}) << c.name;
    } else {
      ASSERT_TRUE(s.has_value()) << c.name;
      // One byte that was already there, two bytes of length, then the body: 256 bytes of input
      // give 259 in all.
      ASSERT_EQ(t.size(), 3 + c.size) << c.name;
      EXPECT_EQ(hexEncode(ByteView(t).subspan(1, 2)), c.prefixHex) << c.name;
      EXPECT_EQ(t[0], 0xaa) << c.name;
      EXPECT_EQ(static_cast<size_t>(std::count(t.begin() + 3, t.end(), 0x5c)), c.size) << c.name;
    }
  }
}

TEST(Sv1KeyscheduleTest, lps_text_isItsUtf8BytesUnchanged) {
  Bytes t;
  ASSERT_TRUE(lps(t, "Ana\xe2\x80\x99s"));  // no normalisation, no terminator
  // Five characters but seven bytes: the apostrophe takes three in UTF-8, and the prefix counts
  // bytes, hence 0007.
  EXPECT_EQ(hexEncode(t), "0007416e61e2809973");
}

// --- Device tag (expected values computed with Python's hashlib from hand-written bytes).

TEST(Sv1KeyscheduleTest, sv1DeviceTag_knownTranscripts_giveKnownHashes) {
  struct {
    Bytes n, spk;
    const char* tag;
  } cases[] = {
      {{1, 2, 3}, {4, 5}, "2ba18942b8896660a367e2148870678cd8f715676e6fbf34fdb1bf74c53c87d4"},
      {{}, {}, "9daf8bd4fadb012fdc8f3b7e49c25f7b951a4988a72539b4575d48164801377e"},
  };
  for (const auto& c : cases) {
    auto tag = sv1DeviceTag(c.n, c.spk);
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(hexEncode(*tag), c.tag);
  }
}

TEST(Sv1KeyscheduleTest, sv1DeviceTag_fieldTooLong_failsWithoutTag) {
  // 91 is the size of an encoded public key here; 65535 is the largest length two bytes can hold.
  EXPECT_TRUE(sv1DeviceTag(Bytes(65535), Bytes(91)).has_value());
  auto r = sv1DeviceTag(Bytes(65536), Bytes(91));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, sv1ErrFieldTooLong);
}

// --- Pairing.

struct PairingInputs {
  std::string dev = "device-1", hid = "00112233445566778899aabbccddeeff";
  Bytes spkPhone = Bytes(91, 1), spkHost = Bytes(91, 2), epkPhone = Bytes(91, 3),
        epkHost = Bytes(91, 4);
  std::string namePhone = "phone", nameHost = "HOST";
  Bytes z = Bytes(32, 5), code8 = Bytes{0x03, 0xcc, 0x74, 0xba, 0x75, 0xd2, 0x47, 0x0d};

  Result<sv1PairingResult> derive() const {
    return sv1Pairing(dev, hid, spkPhone, spkHost, epkPhone, epkHost, namePhone, nameHost, z,
                      code8);
  }
};

TEST(Sv1KeyscheduleTest, sv1Pairing_transcriptHash_isSha256OfLabelAndFields) {
  PairingInputs in;
  in.dev = "";  // an empty field is 00 00 and still derives
  in.nameHost = "";
  auto r = in.derive();
  ASSERT_TRUE(r.has_value());
  Bytes t;
  auto add = [&](std::initializer_list<uint8_t> prefix, ByteView body) {
    t.insert(t.end(), prefix);
    t.insert(t.end(), body.begin(), body.end());
  };
  add({0x00, 0x08}, asBytes("SV1-PAIR"));
  add({0x00, 0x00}, {});
  // The host id goes in as its 32 hexadecimal characters (0x20), not as the 16 bytes they stand
  // for.
  add({0x00, 0x20}, asBytes(in.hid));
  // Both static keys come before both ephemeral ones, phone first in each pair; another order
  // gives another hash.
  for (const Bytes* k : {&in.spkPhone, &in.spkHost, &in.epkPhone, &in.epkHost}) add({0x00, 91}, *k);
  add({0x00, 0x05}, asBytes("phone"));
  add({0x00, 0x00}, {});
  auto th = sv1Sha256(t);
  EXPECT_EQ(hexEncode(r->th), hexEncode(th));
  EXPECT_EQ(r->macP.size(), 32u);
  // The proofs must differ, or one side could answer with the proof it had just received.
  EXPECT_NE(r->macP.reveal(), r->macH.reveal());
}

TEST(Sv1KeyscheduleTest, sv1Pairing_anySingleChange_changesBothProofs) {
  auto base = PairingInputs().derive();
  ASSERT_TRUE(base.has_value());
  struct {
    const char* name;
    std::function<void(PairingInputs&)> change;
    // False for inputs that feed the proofs but are not part of the transcript: the shared secret
    // and the code.
    bool changesTh;
  } cases[] = {
      {"dev", [](PairingInputs& p) { p.dev += "x"; }, true},
      {"host id", [](PairingInputs& p) { p.hid[31] = '0'; }, true},
      {"phone static key", [](PairingInputs& p) { p.spkPhone[90] ^= 1; }, true},
      {"host static key", [](PairingInputs& p) { p.spkHost[0] ^= 1; }, true},
      {"phone ephemeral key", [](PairingInputs& p) { p.epkPhone[45] ^= 1; }, true},
      {"host ephemeral key", [](PairingInputs& p) { p.epkHost[1] ^= 1; }, true},
      {"phone name", [](PairingInputs& p) { p.namePhone = "Phone"; }, true},
      {"host name", [](PairingInputs& p) { p.nameHost = "HOST "; }, true},
      {"static keys swapped", [](PairingInputs& p) { std::swap(p.spkPhone, p.spkHost); }, true},
      {"byte moved across a field boundary",
       [](PairingInputs& p) {
         // device-1 followed by 0011... becomes device- followed by 10011..., so the joined text
         // is the same. Only the prefixes change, from 0008 and 0020 to 0007 and 0021, and they
         // alone must change the hash.
         p.dev = "device-";
         p.hid = "1" + p.hid;
       },
       true},
      {"shared secret", [](PairingInputs& p) { p.z[31] ^= 1; }, false},
      {"code one symbol off", [](PairingInputs& p) { p.code8[7] ^= 1; }, false},
  };
  for (const auto& c : cases) {
    // Fresh inputs for each row keep the changes from adding up.
    PairingInputs in;
    c.change(in);
    auto r = in.derive();
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->th != base->th, c.changesTh) << c.name;
    EXPECT_NE(r->macP.reveal(), base->macP.reveal()) << c.name;
    EXPECT_NE(r->macH.reveal(), base->macH.reveal()) << c.name;
  }
}

TEST(Sv1KeyscheduleTest, sv1Pairing_fieldOverLimit_failsWithFieldTooLong) {
  struct {
    const char* name;
    std::function<void(PairingInputs&, size_t)> grow;
  } cases[] = {
      {"dev", [](PairingInputs& p, size_t n) { p.dev.assign(n, 'd'); }},
      {"phone name", [](PairingInputs& p, size_t n) { p.namePhone.assign(n, 'n'); }},
      {"host name", [](PairingInputs& p, size_t n) { p.nameHost.assign(n, 'h'); }},
      {"phone static key", [](PairingInputs& p, size_t n) { p.spkPhone.assign(n, 1); }},
      {"phone ephemeral key", [](PairingInputs& p, size_t n) { p.epkPhone.assign(n, 3); }},
  };
  for (const auto& c : cases) {
    // Testing 65535 next to 65536 shows that the length limit causes the refusal, not the odd size
    // of a key or name.
    PairingInputs atLimit, overLimit;
    c.grow(atLimit, 65535);
    c.grow(overLimit, 65536);
    EXPECT_TRUE(atLimit.derive().has_value()) << c.name;
    auto r = overLimit.derive();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, sv1ErrFieldTooLong) << c.name;
  }
}

// --- Session: both sides derive from their own private keys and must agree.

struct Party {
  sv1PrivateKey stat, eph;
};

Party makeParty() {
  auto s = sv1GenerateKey(), e = sv1GenerateKey();
  EXPECT_TRUE(s && e);
  return Party{std::move(*s), std::move(*e)};
}

TEST(Sv1KeyscheduleTest, sv1Session_phoneAndHost_deriveTheSameKeysAndProofs) {
  Party phone = makeParty(), host = makeParty();
  const Bytes spkPhone = sv1MarshalPublic(phone.stat.pub), spkHost = sv1MarshalPublic(host.stat.pub);
  const Bytes epkPhone = sv1MarshalPublic(phone.eph.pub), epkHost = sv1MarshalPublic(host.eph.pub);
  const Bytes nPhone(16, 0x11), nHost(16, 0x22);

  // Each side: own private key first, the peer's public key second.
  auto pZee = sv1ECDH(phone.eph, host.eph.pub), pZes = sv1ECDH(phone.eph, host.stat.pub),
       pZse = sv1ECDH(phone.stat, host.eph.pub);
  // Names follow the phone's view, so on the host the roles turn round: hZes uses the host's
  // static key and the phone's ephemeral one. Swapping hZes and hZse would match them with the
  // wrong phone secrets.
  auto hZee = sv1ECDH(host.eph, phone.eph.pub), hZes = sv1ECDH(host.stat, phone.eph.pub),
       hZse = sv1ECDH(host.eph, phone.stat.pub);
  ASSERT_TRUE(pZee && pZes && pZse && hZee && hZes && hZse);

  // Both calls pass the transcript fields in the same phone-then-host order; only the secrets were
  // reached separately.
  auto onPhone = sv1Session("dev", "hid", spkPhone, spkHost, epkPhone, epkHost, nPhone, nHost,
                            *pZee, *pZes, *pZse);
  auto onHost = sv1Session("dev", "hid", spkPhone, spkHost, epkPhone, epkHost, nPhone, nHost,
                           *hZee, *hZes, *hZse);
  ASSERT_TRUE(onPhone && onHost);
  EXPECT_TRUE(sv1ConstantTimeEqual(onPhone->macP, onHost->macP));
  EXPECT_TRUE(sv1ConstantTimeEqual(onPhone->macH, onHost->macH));
  EXPECT_TRUE(sv1ConstantTimeEqual(onPhone->kPhoneToHost, onHost->kPhoneToHost));
  EXPECT_TRUE(sv1ConstantTimeEqual(onPhone->kHostToPhone, onHost->kHostToPhone));
  // Each direction has its own key and prefix, which is why both can start their counters at 0
  // below.
  EXPECT_FALSE(sv1ConstantTimeEqual(onHost->kPhoneToHost, onHost->kHostToPhone));
  EXPECT_FALSE(sv1ConstantTimeEqual(onHost->macP, onHost->macH));

  // A line the phone seals opens on the host, and the host's answer on the phone.
  auto line = sv1Seal(asBytes("{\"t\":\"ping\"}"), onPhone->kPhoneToHost, sv1PrefixPhoneToHost, 0);
  ASSERT_TRUE(line.has_value());
  auto opened = sv1Open(*line, onHost->kPhoneToHost, sv1PrefixPhoneToHost, 0);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "{\"t\":\"ping\"}");
  auto reply = sv1Seal(asBytes("{\"t\":\"pong\"}"), onHost->kHostToPhone, sv1PrefixHostToPhone, 0);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(sv1Open(*reply, onPhone->kHostToPhone, sv1PrefixHostToPhone, 0).has_value());
}

TEST(Sv1KeyscheduleTest, sv1Session_oneNonceByteOrFieldOverLimit_changesOrFails) {
  // The same filler serves for both sides' keys and for all three secrets, so a changed result can
  // come only from the nonces.
  const Bytes spk(91, 1), epk(91, 2), z(32, 3);
  auto derive = [&](const std::string& dev, const Bytes& nPhone, const Bytes& nHost) {
    return sv1Session(dev, "hid", spk, spk, epk, epk, nPhone, nHost, z, z, z);
  };
  auto base = derive("dev", Bytes(16, 0), Bytes(16, 0));
  ASSERT_TRUE(base.has_value());
  Bytes nudged(16, 0);
  nudged[15] = 1;
  auto other = derive("dev", Bytes(16, 0), nudged);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->kPhoneToHost.reveal(), base->kPhoneToHost.reveal());
  EXPECT_NE(other->kHostToPhone.reveal(), base->kHostToPhone.reveal());
  EXPECT_NE(other->macP.reveal(), base->macP.reveal());
  EXPECT_NE(other->macH.reveal(), base->macH.reveal());

  // The nonce is length-prefixed like the other fields and not held to 16 bytes.
  EXPECT_TRUE(derive("dev", Bytes(65535), Bytes(16)).has_value());
  struct {
    const char* name;
    std::string dev;
    Bytes nPhone, nHost;
  } tooLong[] = {
      {"dev", std::string(65536, 'd'), Bytes(16), Bytes(16)},
      {"phone nonce", "dev", Bytes(65536), Bytes(16)},
      {"host nonce", "dev", Bytes(16), Bytes(65536)},
  };
  for (const auto& c : tooLong) {
    auto r = derive(c.dev, c.nPhone, c.nHost);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, sv1ErrFieldTooLong) << c.name;
  }
}

}  // namespace
