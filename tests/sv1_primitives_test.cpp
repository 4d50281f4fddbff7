/*
 * Checks the sv1 cryptographic building blocks against published vectors, boundary values and
 * malformed input, from HKDF and HMAC through P-256 keys and ECDH to the pairing code. Many tests
 * walk a table whose rows carry a name that is printed on failure. Refusals are checked by their
 * exact error text, so the kind of failure is part of the contract. Several rows were picked
 * because a coordinate or secret starts with a zero byte, where a number printed without padding
 * would come out short. Keys and codes are also converted there and back.
 */
#include "secure/sv1_primitives.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "secure/bytes.h"
#include "secure/crypto.h"
#include "secure/sv1_consts.h"

namespace {

// Turns a table's hexadecimal text into bytes. Bad text is recorded as a test failure and yields
// empty bytes, so a typing error in a vector shows up under its own message before the check that
// uses it.
Bytes hex(std::string_view text) {
  auto r = hexDecode(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? *r : Bytes();
}

// --- HKDF and HMAC known answers.

struct HkdfCase {
  const char* name;
  const char* ikm;
  const char* salt;
  const char* info;
  size_t length;
  const char* prk;
  const char* okm;
};

// RFC 5869 appendix A.1 to A.3 (SHA-256).
const HkdfCase kHkdf[] = {
    {"A.1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
     "f0f1f2f3f4f5f6f7f8f9", 42,
     "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"A.2",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
     "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
     "404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
     "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
     "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
     "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     82, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
     "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
     "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"A.3", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
     "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

TEST(Sv1PrimitivesTest, hkdf_rfc5869Vectors_reproducePrkAndOkm) {
  for (const auto& c : kHkdf) {
    // Extract and expand are compared one after the other, so a wrong okm with a right prk points
    // at the expand step. In A.3 salt and info are empty, which both calls must accept.
    auto prk = hkdfExtract(hex(c.salt), hex(c.ikm));
    ASSERT_TRUE(prk.has_value()) << c.name;
    EXPECT_EQ(hexEncode(*prk), c.prk) << c.name;
    auto okm = hkdfExpand(*prk, hex(c.info), c.length);
    ASSERT_TRUE(okm.has_value()) << c.name;
    EXPECT_EQ(hexEncode(*okm), c.okm) << c.name;
  }
}

TEST(Sv1PrimitivesTest, hkdfExpand_lengthLimits_allowUpTo255Blocks) {
  SecretBytes prk(32);
  // 33 bytes is the first length that needs a second 32-byte block. 255 * 32 = 8160 is the most
  // HKDF can give, since its block counter is a single byte; one byte more must be refused, not
  // cut short.
  struct {
    size_t length;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {32, true}, {33, true}, {255 * 32, true}, {255 * 32 + 1, false}};
  for (const auto& c : cases) {
    auto r = hkdfExpand(prk, asBytes("info"), c.length);
    EXPECT_EQ(r.has_value(), c.ok) << c.length;
    if (r) {
      EXPECT_EQ(r->size(), c.length);
    } else {
      EXPECT_EQ(r.error().text, sv1ErrHkdfLength);
    }
  }
  // A shorter output is a prefix of a longer one.
  auto a = hkdfExpand(prk, asBytes("x"), 40), b = hkdfExpand(prk, asBytes("x"), 100);
  ASSERT_TRUE(a && b);
  // 40 bytes are 80 digits, and they run past the first 32-byte block, so the join between blocks
  // is compared too.
  EXPECT_EQ(hexEncode(*b).substr(0, 80), hexEncode(*a));
}

// RFC 4231 test cases 1, 2 and 6 (the last with a key longer than the block).
TEST(Sv1PrimitivesTest, sv1HMAC_rfc4231Vectors_matchPublishedTags) {
  // Keys shorter than SHA-256's 64-byte block are padded with zeros, while the 131-byte key is
  // hashed first; the rows take both ways.
  struct {
    Bytes key;
    std::string data;
    const char* tag;
  } cases[] = {
      {Bytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    auto r = sv1HMAC(c.key, asBytes(c.data));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(hexEncode(*r), c.tag) << c.data;
  }
}

// HMAC pads a short key with zero bytes to the block size, so no key and 32 zero bytes fill the
// same block. HKDF with an empty salt rests on this.
TEST(Sv1PrimitivesTest, sv1HMAC_emptyKey_equalsZeroKey) {
  auto empty = sv1HMAC(Bytes(), asBytes("abc"));
  auto zeros = sv1HMAC(Bytes(32, 0), asBytes("abc"));
  ASSERT_TRUE(empty && zeros);
  EXPECT_EQ(hexEncode(*empty), hexEncode(*zeros));
}

// --- Constant-time comparison.

TEST(Sv1PrimitivesTest, sv1ConstantTimeEqual_table_reportsEqualityExactly) {
  // The changed bits sit at opposite ends, the top bit of the last byte and the bottom bit of the
  // first, so a comparison that stops early or skips an end gives a wrong answer.
  Bytes a32(32, 0x5a), lastDiffers = a32, firstDiffers = a32;
  lastDiffers[31] ^= 0x80;
  firstDiffers[0] ^= 0x01;
  struct {
    const char* name;
    Bytes a, b;
    bool equal;
  } cases[] = {
      {"both empty", {}, {}, true},
      {"empty and one byte", {}, {0}, false},
      {"prefix of the other", Bytes(31, 0x5a), a32, false},
      {"same 32 bytes", a32, a32, true},
      {"last byte differs", a32, lastDiffers, false},
      {"first byte differs", a32, firstDiffers, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sv1ConstantTimeEqual(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(sv1ConstantTimeEqual(c.b, c.a), c.equal) << c.name;
  }
}

// --- Random source.

TEST(Sv1PrimitivesTest, sv1RandomBytes_lengths_giveFreshBytes) {
  for (size_t n : {0, 1, 16, 1000}) {
    auto a = sv1RandomBytes(n), b = sv1RandomBytes(n);
    ASSERT_TRUE(a && b) << n;
    EXPECT_EQ(a->size(), n);
    // Two empty results are equal, and single bytes match by chance about once in 256 tries, so
    // only the longer lengths can be asked to differ.
    if (n >= 16) {
      EXPECT_NE(*a, *b) << n;
    }
  }
}

TEST(Sv1PrimitivesTest, cryptoInit_afterUse_keepsThePollFreeGenerator) {
  // With libgcrypt's default generator every hash and cipher set-up polls the system once
  // random bytes have been drawn; the generator chosen in cryptoInit must be the one in use
  // (someone initialising libgcrypt before cryptoInit would silently undo the choice).
  ASSERT_TRUE(sv1GenerateKey().has_value());
  int type = 0;
  ASSERT_EQ(gcry_control(GCRYCTL_GET_CURRENT_RNG_TYPE, &type), 0u);
  EXPECT_EQ(type, GCRY_RNG_TYPE_FIPS);
}

// --- Keys.

const char* kGx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const char* kGy = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
// The order n of the group. Valid scalars run from 1 to n - 1, so n itself is the smallest one
// refused at the top end.
const char* kOrderHex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

TEST(Sv1PrimitivesTest, sv1PrivFromHex_table_acceptsOnlyValidScalars) {
  const std::string twoG =
      "047cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978"
      "07775510db8ed040293d9ac69f7430dbba7dade63ce982299e04b79d227873d1";
  // 65 characters pass because the odd last one is ignored, while 62 and 66 characters give 31 and
  // 33 bytes and are refused. 17B is 379 and 2b is 43, both padded with zeros to 64 characters.
  struct {
    const char* name;
    std::string text;
    std::string publicHex;  // empty: refused
  } cases[] = {
      {"scalar 1 gives the generator", std::string(63, '0') + "1",
       std::string("04") + kGx + kGy},
      {"scalar 2", std::string(63, '0') + "2", twoG},
      {"odd last character ignored", std::string(63, '0') + "2f", twoG},
      // Scalar 379's point has an X coordinate below 2^248, scalar 43's a Y coordinate: the
      // leading zero byte must survive into the 65-byte form.
      {"public X with leading zero byte", std::string(61, '0') + "17B",
       "04005543894af3d00ed7d740abdbd75c96b06877b787db5f70eea78b90a8d7c00a"
       "bb4c85a3d8ea29efaafa24406912dd84d5b14dc32bf656ef6c6bd58a5d943f92"},
      {"public Y with leading zero byte", std::string(62, '0') + "2b",
       "04986ae2506f1ff104d04230861d8f4b498f4bc4c6d009b30f7544dc129b82d28d"
       "003cccc0a6460e0ae328a4d97d3c7b61d86fc6289c189f2525110c441bb07e97"},
      {"zero", std::string(64, '0'), ""},
      {"the group order", kOrderHex, ""},
      {"all ff", std::string(64, 'f'), ""},
      {"31 bytes", std::string(62, '1'), ""},
      {"33 bytes", std::string(66, '1'), ""},
      {"not hexadecimal", "zz" + std::string(62, '1'), ""},
      {"0x prefix", "0x" + std::string(62, '1'), ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    auto k = sv1PrivFromHex(c.text);
    if (!c.publicHex.empty()) {
      ASSERT_TRUE(k.has_value()) << c.name;
      EXPECT_EQ(hexEncode(k->pub.point), c.publicHex) << c.name;
    } else {
      ASSERT_FALSE(k.has_value()) << c.name;
      EXPECT_EQ(k.error().text, sv1ErrBadPrivateKey) << c.name;
    }
  }
}

TEST(Sv1PrimitivesTest, sv1PrivFromHex_upperAndLowerCase_giveSameKey) {
  const std::string lower = "c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433";
  std::string upper = lower;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto a = sv1PrivFromHex(lower), b = sv1PrivFromHex(upper);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pub.point, b->pub.point);
}

TEST(Sv1PrimitivesTest, sv1PrivFromScalar_orderMinusOne_givesNegatedGenerator) {
  Bytes k = hex(kOrderHex);
  // The order ends in 0x51, so the last byte becomes 0x50 and no borrow is needed. n - 1 is the
  // largest scalar allowed, and multiplying G by it gives -G.
  k[31] -= 1;
  auto key = sv1PrivFromScalar(k);
  ASSERT_TRUE(key.has_value());
  // -G = (Gx, p - Gy)
  EXPECT_EQ(hexEncode(key->pub.point),
            std::string("04") + kGx +
                "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a");
}

TEST(Sv1PrimitivesTest, sv1GenerateKey_freshKeys_areDistinctValidAndAgree) {
  auto a = sv1GenerateKey(), b = sv1GenerateKey();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->scalar.reveal(), b->scalar.reveal());
  EXPECT_TRUE(sv1PublicFromPoint(a->pub.point).has_value());
  EXPECT_TRUE(sv1ParsePublic(sv1MarshalPublic(b->pub)).has_value());
  // The stored point is the scalar's: rebuilding from the scalar gives the same point.
  auto again = sv1PrivFromScalar(a->scalar);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->pub.point, a->pub.point);
  auto ab = sv1ECDH(*a, b->pub), ba = sv1ECDH(*b, a->pub);
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(ab->reveal(), ba->reveal());
}

// --- ECDH.

// RFC 5903 section 8.1: the published ECDH exchange on the 256-bit curve.
TEST(Sv1PrimitivesTest, sv1ECDH_rfc5903Vector_givesPublishedSecret) {
  auto i = sv1PrivFromHex("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433");
  auto r = sv1PrivFromHex("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53");
  ASSERT_TRUE(i && r);
  EXPECT_EQ(hexEncode(i->pub.point),
            "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180"
            "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3");
  auto ir = sv1ECDH(*i, r->pub), ri = sv1ECDH(*r, i->pub);
  ASSERT_TRUE(ir && ri);
  EXPECT_EQ(hexEncode(*ir), "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
  EXPECT_EQ(hexEncode(*ri), hexEncode(*ir));
}

TEST(Sv1PrimitivesTest, sv1ECDH_secretWithLeadingZeroByte_staysThirtyTwoBytes) {
  // Scalars 119 and 7: the shared X coordinate is below 2^248.
  auto a = sv1PrivFromHex(std::string(62, '0') + "77");
  auto b = sv1PrivFromHex(std::string(63, '0') + "7");
  ASSERT_TRUE(a && b);
  auto z = sv1ECDH(*a, b->pub);
  ASSERT_TRUE(z.has_value());
  // The leading 00 belongs to the secret. Dropping it would leave 31 bytes, and the two sides
  // could then feed different input to the key schedule.
  EXPECT_EQ(hexEncode(*z), "00f909ebbc5335e5e9dfea6672f753e90db9e56dd1f0c6cae42c928710b141a2");
}

TEST(Sv1PrimitivesTest, sv1ECDH_peerPointOffCurve_isBadPublicKey) {
  auto own = sv1PrivFromHex(std::string(63, '0') + "5");
  ASSERT_TRUE(own.has_value());
  // The points are altered in place, so no parser has seen them and sv1ECDH must check its peer
  // itself. Flipping the lowest bit of Y leaves the curve, and 03 is the mark of a compressed
  // point, which does not go with 65 bytes.
  sv1PublicKey offCurve = own->pub;
  offCurve.point[64] ^= 0x01;
  sv1PublicKey notUncompressed = own->pub;
  notUncompressed.point[0] = 0x03;
  sv1PublicKey zero;  // all zero: not even a point form
  for (const auto* peer : {&offCurve, &notUncompressed, &zero}) {
    auto z = sv1ECDH(*own, *peer);
    ASSERT_FALSE(z.has_value());
    EXPECT_EQ(z.error().text, sv1ErrBadPublicKey);
  }
}

TEST(Sv1PrimitivesTest, sv1ECDH_handBuiltScalars_failWithoutCrashing) {
  // Valid keys never hold these; a key built by hand must still fail cleanly. Zero and the
  // group order give the identity, which has no X coordinate and must never become a key.
  auto peer = sv1PrivFromHex(std::string(63, '0') + "5");
  ASSERT_TRUE(peer.has_value());
  // A scalar of the wrong length is reported as a bad private key, while 32 bytes holding zero or
  // the order are reported as degenerate. sv1PrivFromHex refuses those same two values earlier,
  // with sv1ErrBadPrivateKey.
  struct {
    const char* name;
    Bytes scalar;
    const char* error;
  } cases[] = {
      {"zero", Bytes(32, 0), sv1ErrDegenerate},
      {"the group order", hex(kOrderHex), sv1ErrDegenerate},
      {"31 bytes", Bytes(31, 1), sv1ErrBadPrivateKey},
      {"empty", Bytes(), sv1ErrBadPrivateKey},
  };
  for (const auto& c : cases) {
    sv1PrivateKey own;
    own.scalar = SecretBytes(c.scalar);
    auto z = sv1ECDH(own, peer->pub);
    ASSERT_FALSE(z.has_value()) << c.name;
    EXPECT_EQ(z.error().text, c.error) << c.name;
  }
}

TEST(Sv1PrimitivesTest, sv1CheckSharedSecret_table_refusesOnlyAllZero) {
  // One bit at either end is enough to make a secret acceptable, so the check cannot look at only
  // part of the 32 bytes.
  Bytes lastSet(32, 0), firstSet(32, 0);
  lastSet[31] = 1;
  firstSet[0] = 0x80;
  struct {
    const char* name;
    Bytes secret;
    bool ok;
  } cases[] = {
      {"32 zero bytes", Bytes(32, 0), false},
      {"last bit set", lastSet, true},
      {"first bit set", firstSet, true},
  };
  for (const auto& c : cases) {
    Status s = sv1CheckSharedSecret(c.secret);
    EXPECT_EQ(s.has_value(), c.ok) << c.name;
    if (!s) {
      EXPECT_EQ(s.error().text, sv1ErrDegenerate) << c.name;
    }
  }
}

// --- SubjectPublicKeyInfo.

// Made with the Python cryptography package (scalar 0x1234567890abcdef on each curve, the
// RSA key random); the hand-built ones are noted.
const char* kValidSpki =
    "3059301306072a8648ce3d020106082a8648ce3d030107034200049fad84aeae08bbef7f010014d82cef6a09de2b"
    "0cf871b5ce0c4f1d13a59a593407cb45769f1070e2c2470fe5b1bfe63133c0b0cdc64ea4bf3791a8ec2a07fd4f";

// dropFromEnd counts hexadecimal digits, two to a byte. With 2 and "4e" the last byte 4f becomes
// 4e, which moves the point off the curve; with 0 and "00" a byte is added after a complete key.
std::string validWith(const std::string& tail, size_t dropFromEnd) {
  std::string v = kValidSpki;
  return v.substr(0, v.size() - dropFromEnd) + tail;
}

struct SpkiRefusal {
  const char* name;
  std::string der;
};

// The valid key is 91 bytes: 26 of header (52 digits), the form byte 04, then X and Y. So
// substr(0, 52) leaves the header alone, substr(54) gives X and Y, and substr(4) drops the outer
// tag and length, 3059. In the row with X equal to p, X would reduce to 0 and its Y fits X = 0, so
// only a range check refuses it. 308159 states the same length, 0x59, in a longer form that DER
// forbids.
const SpkiRefusal kSpkiRefusals[] = {
    {"empty", ""},
    {"truncated by one byte", validWith("", 2)},
    {"only the header", std::string(kValidSpki).substr(0, 52)},
    {"trailing byte", validWith("00", 0)},
    {"last byte flipped: off the curve", validWith("4e", 2)},
    {"RSA 1024",
     "30819f300d06092a864886f70d010101050003818d0030818902818100ab4eb3b58afa1219ca134769488f9d39"
     "c67f2cac91f79c2480f03892497ff8c08ea5ad2873844cb03e074e22692a7522ac31cc3529bc9c949dbfb496b9"
     "639fbc11e25c50e38b66639b164926f75ed1f4748cfb87fd881eb277eced212934130fa423213d618c30823194"
     "d00d437e92f27b91bb672d294f92c6e53778377691110203010001"},
    {"Ed25519", "302a300506032b657003210003a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8"},
    {"X25519", "302a300506032b656e0321008f40c5adb68f25624ae5b214ea767a6ec94d829d3d7b5e1ad1ba6f3e2138285f"},
    {"P-224",
     "304e301006072a8648ce3d020106052b81040021033a0004df655cc0cccd71051ec726f154380ea9712f4d0f4e"
     "08da5f0fa3c37daeba49f7f027bed10b73340a17a384553f36213dae798a8fb9a7eea0"},
    {"P-384",
     "3076301006072a8648ce3d020106052b8104002203620004fbf96095915eb587390f850ec95b35f618ae121c72"
     "a70808ad8f9f4c261b602b63541743e395f7c778e52bb28c18dc83016a6ff3f72c9368326ad50a3bd148a53cd2"
     "213bb480e4730ad019db87ae100995ec65df011e19811a15dc9ddfc9ab3c"},
    {"P-521",
     "30819b301006072a8648ce3d020106052b810400230381860004019a86c2bb5827715e09f9ad1d42afb5f6829b"
     "f04e2581382de77a559c7738b2aa1f6d1f834369301908b9befbb67a87203657b41d9011c6e3e0d813c8d0c926"
     "fa670165e3cc7147513cbaf0203b6ffc02892876c0fd2d54ea399c0aba923c226d915e6e68123e4ffc432ffd7d"
     "b1ca2ad64f0cf7680bb7e5c2e548803f98019e0ed5d1e0"},
    {"compressed point (accepted by other parsers)",
     "3039301306072a8648ce3d020106082a8648ce3d030107032200039fad84aeae08bbef7f010014d82cef6a09de"
     "2b0cf871b5ce0c4f1d13a59a5934"},
    // Hand-built from the valid key:
    {"point at infinity as zero coordinates",
     "3059301306072a8648ce3d020106082a8648ce3d03010703420004" + std::string(128, '0')},
    {"hybrid point form 06",
     "3059301306072a8648ce3d020106082a8648ce3d03010703420006" + std::string(kValidSpki).substr(54)},
    {"X equal to the field prime (0 + p, whose Y is on the curve for X = 0)",
     "3059301306072a8648ce3d020106082a8648ce3d03010703420004"
     "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"
     "66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4"},
    {"long-form outer length (BER, not DER)",
     "308159" + std::string(kValidSpki).substr(4)},
    {"bit string with an unused bit", "3059301306072a8648ce3d020106082a8648ce3d03010703420104" +
                                          std::string(kValidSpki).substr(54)},
    {"SET instead of SEQUENCE", "3159" + std::string(kValidSpki).substr(4)},
};

TEST(Sv1PrimitivesTest, sv1ParsePublic_anythingButUncompressedP256_isBadPublicKey) {
  for (const auto& c : kSpkiRefusals) {
    auto r = sv1ParsePublic(hex(c.der));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, sv1ErrBadPublicKey) << c.name;
  }
}

TEST(Sv1PrimitivesTest, sv1ParsePublic_validKeys_roundTripThroughMarshal) {
  const char* valid[] = {
      kValidSpki,
      // X = 0: the smallest coordinate there is, all leading zero bytes.
      "3059301306072a8648ce3d020106082a8648ce3d030107034200040000000000000000000000000000000000"
      "00000000000000000000000000000066485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a17"
      "4f93f4",
  };
  for (const char* der : valid) {
    Bytes bytes = hex(der);
    auto key = sv1ParsePublic(bytes);
    ASSERT_TRUE(key.has_value()) << der;
    // DER allows one encoding for a value, so the bytes must come back unchanged. For the key with
    // X = 0 this means writing 32 zero bytes rather than a short number.
    Bytes back = sv1MarshalPublic(*key);
    EXPECT_EQ(back.size(), sv1SpkiSize);
    EXPECT_EQ(back, bytes);
  }
}

// --- Pairing code.

TEST(Sv1PrimitivesTest, sv1NormalizeCode_table_mapsAsTyped) {
  struct {
    const char* name;
    std::string typed;
    std::string normalized;
  } cases[] = {
      {"display form", "7K3M-Q9TX-4HRD", "7K3MQ9TX4HRD"},
      {"lower case with spaces", "7k3m q9tx 4hrd", "7K3MQ9TX4HRD"},
      {"I L O and lower case", "IiLlOo", "111100"},
      {"U survives", "u", "U"},
      {"punctuation dropped", "a.b,c/d_e+f", "ABCDEF"},
      {"dotless i is I", "\xc4\xb1", "1"},
      {"long s is S", "\xc5\xbf", "S"},
      {"sharp s has no simple upper case", "\xc3\x9f", ""},
      {"fullwidth K is not ASCII", "\xef\xbc\xab", ""},
      {"Arabic-Indic digits dropped", "\xd9\xa1\xd9\xa2", ""},
      {"Kelvin sign dropped", "\xe2\x84\xaa", ""},
      {"lone lead byte dropped", "\xc4", ""},
      {"lone lead byte before a letter", "\xc4k", "K"},
      {"invalid byte then dotless i", "\xe0\xc4\xb1", "1"},
      {"overlong a is not a", "\xc1\xa1", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sv1NormalizeCode(c.typed), c.normalized) << c.name;
}

TEST(Sv1PrimitivesTest, sv1CodeBytes_table_givesCode8OrRefuses) {
  // Twelve symbols of five bits make 60 bits, held big-endian in 8 bytes with the top four bits
  // zero. 7K3M is 7, 19, 3, 20, or 00111 10011 00011 10100; with the four zero bits in front that
  // reads 03 cc 74. Twelve times Z, value 31, gives 0f followed by seven ff.
  struct {
    const char* name;
    std::string text;
    const char* code8;  // nullptr: "sv1: bad pairing code"
  } cases[] = {
      {"display form", "7K3M-Q9TX-4HRD", "03cc74ba75d2470d"},
      {"lower case, spaces", "7k3m q9tx 4hrd", "03cc74ba75d2470d"},
      {"no separators", "7K3MQ9TX4HRD", "03cc74ba75d2470d"},
      {"separators moved and doubled", " 7K-3M Q9--TX4H  RD- ", "03cc74ba75d2470d"},
      {"all first symbol", "0000-0000-0000", "0000000000000000"},
      {"all last symbol", "ZZZZ-ZZZZ-ZZZZ", "0fffffffffffffff"},
      {"O for 0", "OOOO-oooo-0000", "0000000000000000"},
      {"I, L, i, l for 1", "IIII-LLLL-iill", "0084210842108421"},
      {"dotless i for 1", "\xc4\xb1\xc4\xb1\xc4\xb1\xc4\xb1-1111-1111", "0084210842108421"},
      {"long s for S", "\xc5\xbf\xc5\xbf\xc5\xbf\xc5\xbf-SSSS-SSSS", "0ce739ce739ce739"},
      {"U after normalization", "7K3M-Q9TX-4HRU", nullptr},
      {"11 symbols", "7K3M-Q9TX-4HR", nullptr},
      {"13 symbols", "7K3M-Q9TX-4HRDD", nullptr},
      {"empty", "", nullptr},
      {"fullwidth digit dropped: 11 left", "7K3M-Q9TX-4HR\xef\xbc\x97", nullptr},
  };
  for (const auto& c : cases) {
    auto r = sv1CodeBytes(c.text);
    std::string name = c.name;
    if (c.code8 == nullptr) {
      ASSERT_FALSE(r.has_value()) << name;
      EXPECT_EQ(r.error().text, sv1ErrBadCode) << name;
    } else {
      ASSERT_TRUE(r.has_value()) << name;
      EXPECT_EQ(hexEncode(*r), c.code8) << name;
    }
  }
}

// Renders CODE8 back into display form: the inverse the generator must agree with.
std::string displayOf(ByteView code8) {
  uint64_t v = 0;
  // Big-endian, so the first symbol of the code sits in the highest used bits.
  for (uint8_t b : code8) v = v << 8 | b;
  std::string s(14, '-');
  // Fills from the right, five bits at a time. i + i / 4 steps over the dashes: symbols 0 to 3
  // stay, 4 goes to place 5, 8 to 10 and 11 to 13.
  for (int i = 11; i >= 0; --i, v >>= 5) s[static_cast<size_t>(i + i / 4)] = sv1CodeAlphabet[v & 31];
  return s;
}

TEST(Sv1PrimitivesTest, sv1GenerateCode_freshCodes_roundTripThroughCode8) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto code = sv1GenerateCode();
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(code->size(), sv1CodeDisplayLength);
    EXPECT_EQ((*code)[4], '-');
    EXPECT_EQ((*code)[9], '-');
    auto code8 = sv1CodeBytes(*code);
    ASSERT_TRUE(code8.has_value()) << *code;
    EXPECT_EQ((*code8)[0] & 0xf0, 0) << *code;
    // An O in place of 0 would convert to the same bits yet fail here, so this holds the generator
    // to the symbols of the alphabet itself.
    EXPECT_EQ(displayOf(*code8), *code);
    seen.insert(*code);
  }
  EXPECT_GT(seen.size(), 190u);  // 60 random bits: repeats mean a broken source
}

}  // namespace
