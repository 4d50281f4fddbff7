/*
 * Checks how messages become sealed records and back: a four-byte big-endian length, the message
 * and padding are encrypted with AES-256-GCM, and a 16-byte tag follows the ciphertext. The
 * one-shot functions are compared with fixed lines and with records built directly in libgcrypt,
 * and openBoth holds the copying and in-place opens to the same outcome. The sv1Cipher tests then
 * reuse a keyed handle across good and bad records, and check it against the one-shot results. The
 * caller supplies prefix and counter on each call, so a record opens only under the key, prefix
 * and counter it was sealed with.
 */
#include "secure/sv1_seal.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/base64.h"
#include "secure/bytes.h"
#include "secure/crypto.h"
#include "secure/sv1_consts.h"

namespace {

// A literal that does not decode records a failure and gives empty Bytes, so the empty result is
// not dereferenced.
Bytes hex(std::string_view text) {
  auto r = hexDecode(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? *r : Bytes();
}

const Bytes kKey = hex("d152d6f1e7a5a21b58fc89d5c625e22c0a553387ea42bbcef1685ca2b660dbaf");
const Bytes kOtherKey = hex("6b704707f818cdb73c0e2d783d3d23db4c2d5b0d54d60200a5a795e505f40f8b");
// Twelve bytes: with the four-byte length that makes 16, padded to 64, and the tag brings the
// record to 80.
const std::string kPing = "{\"t\":\"ping\"}";

// Raw AES-256-GCM of an arbitrary plaintext, to build records sv1Seal would never make.
Bytes rawGcm(const Bytes& plaintext, const Bytes& key, const sv1Prefix& prefix, uint64_t counter) {
  // Has to come first, because libgcrypt must be initialised before a cipher is opened.
  cryptoInit();
  gcry_cipher_hd_t h;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0), 0u);
  auto nonce = sv1Nonce(prefix, counter);
  // The key must be set before the nonce, and both before any data is encrypted.
  EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
  EXPECT_EQ(gcry_cipher_setiv(h, nonce.data(), nonce.size()), 0u);
  // GCM ciphertext is as long as its plaintext, so the extra 16 bytes are exactly the tag's place
  // at the end. An empty plaintext gives a record that is a tag alone.
  Bytes out(plaintext.size() + 16);
  EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), plaintext.size(), plaintext.data(), plaintext.size()),
            0u);
  // The tag covers everything encrypted so far, so it can be read only after the encrypt call.
  EXPECT_EQ(gcry_cipher_gettag(h, out.data() + plaintext.size(), 16), 0u);
  gcry_cipher_close(h);
  return out;
}

// Builds a plaintext whose declared length need not match its content: the length, then rest, then
// zeros up to total bytes. For example lengthThen(61, {'a'}, 64) gives 00 00 00 3d 61 and 59
// zeros, so only 60 bytes follow the length and 61 reaches one too far.
Bytes lengthThen(uint32_t declared, std::initializer_list<uint8_t> rest, size_t total) {
  // Sized to hold the length and all of rest even when total is smaller, so the copy below stays
  // in bounds; the resize afterwards cuts to total.
  Bytes p(std::max(total, 4 + rest.size()), 0);
  // The shifts run 24, 16, 8, 0, so the highest byte comes first: 60 becomes 00 00 00 3c.
  for (int i = 0; i < 4; ++i) p[static_cast<size_t>(i)] = uint8_t(declared >> (24 - 8 * i));
  std::copy(rest.begin(), rest.end(), p.begin() + 4);
  p.resize(total);
  return p;
}

// Opens with both sv1Open and sv1OpenInPlace, which must agree on every record.
Result<Bytes> openBoth(const Bytes& sealed, const Bytes& key, const sv1Prefix& prefix,
                       uint64_t counter) {
  auto copied = sv1Open(sealed, key, prefix, counter);
  // The in-place open overwrites its argument, so it works on a copy and the caller's record stays
  // usable.
  Bytes record = sealed;
  Status inPlace = sv1OpenInPlace(record, key, prefix, counter);
  EXPECT_EQ(inPlace.has_value(), copied.has_value());
  if (copied && inPlace) {
    EXPECT_EQ(record, *copied);
  }
  if (!copied && !inPlace) {
    EXPECT_EQ(inPlace.error().text, copied.error().text);
    // With a key of the wrong length the state of the record is not checked, only that both opens
    // give the same error.
    if (key.size() == sv1KeySize) {
      EXPECT_TRUE(record.empty());  // nothing unauthenticated is left behind
    }
  }
  return copied;
}

// A nonce is twelve bytes: the four of the prefix, then the counter as eight bytes, highest first.
TEST(Sv1SealTest, sv1Nonce_prefixAndCounter_areLaidOutBigEndian) {
  EXPECT_EQ(hexEncode(sv1Nonce(sv1PrefixPhoneToHost, 0)), "535643480000000000000000");
  // Each counter byte differs, so a swapped or dropped byte would show.
  EXPECT_EQ(hexEncode(sv1Nonce(sv1PrefixHostToPhone, 0x0102030405060708)),
            "535648430102030405060708");
  // The highest counter below the limit of 2^32 fills the low four bytes and leaves the upper four
  // zero.
  EXPECT_EQ(hexEncode(sv1Nonce(sv1PrefixPhoneToHost, sv1CounterLimit - 1)),
            "5356434800000000ffffffff");
}

// Lines made independently with Python's cryptography package (AESGCM).
TEST(Sv1SealTest, sv1Seal_knownAnswers_matchIndependentLines) {
  // The first two cases differ only in the counter, and the last has an empty message, which still
  // seals to a full padded record.
  struct {
    std::string message;
    sv1Prefix prefix;
    uint64_t counter;
    const char* line;
  } cases[] = {
      {kPing, sv1PrefixPhoneToHost, 0,
       "Blrnb36Xu7VUnjR0yI0/tUB2MDFy6qiiCbeCHa7Lm0MfPUEIyr/pC/lsk7ArBeeWN5hZzp4I7afJyY3hwM7/"
       "ohisnRGca4eqYJkgivg19x8="},
      {kPing, sv1PrefixPhoneToHost, 1,
       "Yrdy/rLl28P3PThSVvEil/6im9xG8fQtijCgrOV/M4Rv1sfHBlonMxMQ7QzLM2Od2x/9BCq5toWoYU2JWyLDeToSC8J0"
       "XangRaaVWL4DxN4="},
      {"", sv1PrefixHostToPhone, 7,
       "GlIjyC8dvJ5y8rhxaT3CCYLyStYYU2L/8Ja7wphJARNZFHvSu7S0aHjOzbnl5zsL+BFXkKTkoxmqzWL3f3SlhgcFsLQ3"
       "nnDrziHm4i7L3Q8="},
  };
  for (const auto& c : cases) {
    auto sealed = sv1Seal(asBytes(c.message), kKey, c.prefix, c.counter);
    ASSERT_TRUE(sealed.has_value());
    // An exact match is possible because key, nonce and plaintext fully determine GCM output,
    // which also pins the padding bytes.
    EXPECT_EQ(base64Encode(*sealed), c.line) << c.message << " " << c.counter;
  }
}

TEST(Sv1SealTest, sv1Seal_messageLengths_padToWholeBlocks) {
  // The plaintext is the message plus four length bytes, rounded up to a multiple of 64. So 60 + 4
  // = 64 fits one block, while 61 + 4 = 65 needs 128; likewise 124 fills 128 and 125 moves on to
  // 192.
  struct {
    size_t length;
    size_t plaintext;
  } cases[] = {{0, 64}, {1, 64}, {59, 64}, {60, 64}, {61, 128}, {124, 128}, {125, 192}};
  for (const auto& c : cases) {
    EXPECT_EQ(sv1PaddedSize(c.length), c.plaintext) << c.length;
    Bytes message(c.length, 'x');
    auto sealed = sv1Seal(message, kKey, sv1PrefixPhoneToHost, 3);
    ASSERT_TRUE(sealed.has_value()) << c.length;
    EXPECT_EQ(sealed->size(), c.plaintext + sv1TagSize) << c.length;
    auto opened = openBoth(*sealed, kKey, sv1PrefixPhoneToHost, 3);
    ASSERT_TRUE(opened.has_value()) << c.length;
    EXPECT_EQ(*opened, message) << c.length;
  }
  auto empty = sv1Seal({}, kKey, sv1PrefixPhoneToHost, 0);
  ASSERT_TRUE(empty.has_value());
  // 64 bytes of plaintext and 16 of tag are 80 bytes, which Base64 writes as 27 groups of four
  // characters.
  EXPECT_EQ(base64Encode(*empty).size(), 108u);
}

TEST(Sv1SealTest, sv1Seal_largeMessage_roundTrips) {
  Bytes message(1 << 20);
  // Multiplying by an odd number makes the pattern run through all 256 byte values before it
  // repeats, so misplaced neighbouring bytes would be noticed.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 31 + 7);
  auto sealed = sv1Seal(message, kKey, sv1PrefixHostToPhone, 41);
  ASSERT_TRUE(sealed.has_value());
  auto opened = openBoth(*sealed, kKey, sv1PrefixHostToPhone, 41);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, message);
}

// Every case must give the same error text, so a caller cannot tell a wrong key from a wrong
// counter or a damaged record.
TEST(Sv1SealTest, sv1Open_wrongContextOrDamage_failsToDecrypt) {
  auto line = sv1Seal(asBytes(kPing), kKey, sv1PrefixPhoneToHost, 5);
  ASSERT_TRUE(line.has_value());
  const Bytes& good = *line;
  Bytes flippedBody = good, flippedTag = good, truncated = good, extended = good;
  flippedBody[0] ^= 1;
  flippedTag.back() ^= 0x80;
  truncated.pop_back();
  extended.push_back(0);
  // The record is sealed at counter 5 and each case departs from that in one respect. The counter
  // raised by 2^32 has the same low 32 bits, so it would open if the counter were cut to 32 bits.
  struct {
    const char* name;
    Bytes sealed;
    Bytes key;
    sv1Prefix prefix;
    uint64_t counter;
  } cases[] = {
      {"reflected: other direction's prefix", good, kKey, sv1PrefixHostToPhone, 5},
      {"the other direction's key", good, kOtherKey, sv1PrefixPhoneToHost, 5},
      {"counter one too high", good, kKey, sv1PrefixPhoneToHost, 6},
      {"counter one too low", good, kKey, sv1PrefixPhoneToHost, 4},
      {"counter off by 2^32", good, kKey, sv1PrefixPhoneToHost, 5 + sv1CounterLimit},
      {"ciphertext bit flipped", flippedBody, kKey, sv1PrefixPhoneToHost, 5},
      {"tag bit flipped", flippedTag, kKey, sv1PrefixPhoneToHost, 5},
      {"last byte missing", truncated, kKey, sv1PrefixPhoneToHost, 5},
      {"extra byte", extended, kKey, sv1PrefixPhoneToHost, 5},
      {"empty", {}, kKey, sv1PrefixPhoneToHost, 5},
      {"shorter than a tag", Bytes(15, 0), kKey, sv1PrefixPhoneToHost, 5},
      {"a tag and nothing else", Bytes(16, 0), kKey, sv1PrefixPhoneToHost, 5},
  };
  for (const auto& c : cases) {
    auto r = openBoth(c.sealed, c.key, c.prefix, c.counter);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, sv1ErrDecryptFailed) << c.name;
  }
}

// These records carry a valid tag, so what decides is the length check made after decryption.
// Padding content and amount are not checked; the declared length must fit in what follows the
// length field.
TEST(Sv1SealTest, sv1Open_craftedPlaintexts_checkOnlyTheDeclaredLength) {
  struct {
    const char* name;
    Bytes plaintext;
    const char* message;  // nullptr: "sv1: decrypt failed"
  } cases[] = {
      {"declared length one past the end", lengthThen(61, {'a'}, 64), nullptr},
      {"declared length 2^32 - 1", lengthThen(0xffffffff, {'a'}, 64), nullptr},
      {"declared length past a short plaintext", lengthThen(2, {'a'}, 5), nullptr},
      {"plaintext shorter than the length field", Bytes{0, 0, 0}, nullptr},
      {"empty plaintext", Bytes(), nullptr},
      {"non-zero padding still opens", lengthThen(2, {'o', 'k', 0xff, 0xee}, 64), "ok"},
      {"longer padding than needed still opens", lengthThen(2, {'o', 'k'}, 192), "ok"},
      {"unpadded plaintext still opens", lengthThen(2, {'o', 'k'}, 6), "ok"},
      {"zero length", lengthThen(0, {}, 64), ""},
  };
  for (const auto& c : cases) {
    Bytes sealed = rawGcm(c.plaintext, kKey, sv1PrefixPhoneToHost, 9);
    auto r = openBoth(sealed, kKey, sv1PrefixPhoneToHost, 9);
    // A null message means the open must fail, whereas an empty string means it must succeed with
    // no bytes.
    if (c.message == nullptr) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text, sv1ErrDecryptFailed) << c.name;
    } else {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(std::string(r->begin(), r->end()), c.message) << c.name;
    }
  }
  // A declared length that ends exactly at the end of the plaintext opens whole.
  Bytes exact = lengthThen(60, {}, 64);
  // Of 64 bytes four hold the length, so 60 is the largest length that fits; the case declaring 61
  // is the first that fails.
  auto r = openBoth(rawGcm(exact, kKey, sv1PrefixPhoneToHost, 9), kKey, sv1PrefixPhoneToHost, 9);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 60u);
}

// A session keeps one keyed handle per direction for thousands of lines: whatever a record
// leaves in it (tag, lengths, a partial block) must not reach the next one.
TEST(Sv1CipherTest, manyLinesOnHeldHandles_matchFreshHandlesBothWays) {
  // One key serves each direction, held once by the sender and once by the receiver.
  sv1Cipher phoneOut(kKey), hostIn(kKey), hostOut(kOtherKey), phoneIn(kOtherKey);
  for (uint64_t counter = 0; counter < 200; ++counter) {
    // The sizes jump up and down, so short lines follow long ones: up is 296 bytes at counter 8
    // and 32 at counter 9. Counter 0 gives an empty message.
    Bytes up(counter * 37 % 301, static_cast<uint8_t>(counter));
    Bytes down(counter * 53 % 131, static_cast<uint8_t>(~counter));
    auto sealedUp = phoneOut.seal(up, sv1PrefixPhoneToHost, counter);
    auto sealedDown = hostOut.seal(down, sv1PrefixHostToPhone, counter);
    ASSERT_TRUE(sealedUp && sealedDown) << counter;
    // Equal bytes show that nothing from earlier records entered this one, since the one-shot call
    // has the same key, prefix and counter.
    ASSERT_EQ(*sealedUp, *sv1Seal(up, kKey, sv1PrefixPhoneToHost, counter)) << counter;
    ASSERT_EQ(*sealedDown, *sv1Seal(down, kOtherKey, sv1PrefixHostToPhone, counter)) << counter;

    // The reader's in-place open and the copying one take turns on the same handle.
    Bytes record = *sealedUp;
    if (counter % 2 == 0) {
      ASSERT_TRUE(hostIn.openInPlace(record, sv1PrefixPhoneToHost, counter)) << counter;
    } else {
      auto opened = hostIn.open(record, sv1PrefixPhoneToHost, counter);
      ASSERT_TRUE(opened) << counter;
      record = *opened;
    }
    EXPECT_EQ(record, up) << counter;
    auto opened = phoneIn.open(*sealedDown, sv1PrefixHostToPhone, counter);
    ASSERT_TRUE(opened) << counter;
    EXPECT_EQ(*opened, down) << counter;
  }
}

// A line that fails on a held handle, before or after authentication, must not spoil the
// handle for the lines around it.
TEST(Sv1CipherTest, failedOpenBetweenGoodLines_leavesHandleUsable) {
  // Every line is the same 80-byte ping, so lines differ only through their counter.
  auto sealAt = [](uint64_t counter) {
    return *sv1Seal(asBytes(kPing), kKey, sv1PrefixPhoneToHost, counter);
  };
  Bytes flippedTag = sealAt(1), flippedBody = sealAt(1), lastBlockMissing = sealAt(1);
  flippedTag.back() ^= 1;
  // Byte 20 lies in the 64 bytes of ciphertext, ahead of the tag.
  flippedBody[20] ^= 1;
  // Removes bytes 48 to 63 of the 80, the last cipher block, and keeps the tag, so the record is
  // still longer than a tag and has to fail authentication.
  lastBlockMissing.erase(lastBlockMissing.end() - 32, lastBlockMissing.end() - 16);
  struct {
    const char* name;
    Bytes sealed;
    sv1Prefix prefix;
    uint64_t counter;
  } cases[] = {
      {"tag bit flipped", flippedTag, sv1PrefixPhoneToHost, 1},
      {"ciphertext bit flipped", flippedBody, sv1PrefixPhoneToHost, 1},
      {"a block missing", lastBlockMissing, sv1PrefixPhoneToHost, 1},
      {"replay of the previous line", sealAt(0), sv1PrefixPhoneToHost, 1},
      {"other direction's prefix", sealAt(1), sv1PrefixHostToPhone, 1},
      {"shorter than a tag", Bytes(15, 0), sv1PrefixPhoneToHost, 1},
      {"authentic, declared length past the end",
       rawGcm(lengthThen(61, {'a'}, 64), kKey, sv1PrefixPhoneToHost, 1), sv1PrefixPhoneToHost, 1},
  };
  for (const auto& c : cases) {
    for (bool inPlace : {false, true}) {
      // A new handle for each case and each way of opening keeps one failure from affecting the
      // next case.
      sv1Cipher in(kKey);
      // Brings both ways of opening to a Status, on a copy because the in-place open changes its
      // record.
      auto openAt = [&](const Bytes& sealed, const sv1Prefix& prefix, uint64_t counter) {
        Bytes record = sealed;
        if (inPlace) return in.openInPlace(record, prefix, counter);
        auto r = in.open(record, prefix, counter);
        return r ? Status::ok() : Status(r.error());
      };
      // A good line first, so the bad one meets a handle already in use.
      ASSERT_TRUE(openAt(sealAt(0), sv1PrefixPhoneToHost, 0)) << c.name;
      Status bad = openAt(c.sealed, c.prefix, c.counter);
      ASSERT_FALSE(bad) << c.name << " in place " << inPlace;
      EXPECT_EQ(bad.error().text, sv1ErrDecryptFailed) << c.name;
      // Counter 1 works after the failure because the cipher keeps no count of its own; the caller
      // passes it in each time.
      EXPECT_TRUE(openAt(sealAt(1), sv1PrefixPhoneToHost, 1)) << c.name << " in place " << inPlace;
    }
  }
}

TEST(Sv1CipherTest, moveRekeyAndWipe_keepOneOwnerOfTheKey) {
  // Both lines share message, prefix and counter, so only the key tells them apart.
  const Bytes line0 = *sv1Seal(asBytes(kPing), kKey, sv1PrefixPhoneToHost, 0);
  const Bytes otherLine0 = *sv1Seal(asBytes(kPing), kOtherKey, sv1PrefixPhoneToHost, 0);
  sv1Cipher held;
  {
    sv1Cipher first(kKey);
    sv1Cipher second(std::move(first));
    held = std::move(second);
    // The sources no longer hold the handle, so their destruction must not close it.
    for (sv1Cipher* source : {&first, &second}) {
      auto refused = source->seal(asBytes(kPing), sv1PrefixPhoneToHost, 0);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().text, sv1ErrBadKeyLength);
    }
  }
  EXPECT_EQ(*held.seal(asBytes(kPing), sv1PrefixPhoneToHost, 0), line0);

  // A new session on the same connection: the new key replaces the old one, and the derived
  // key's own bytes are wiped once the handle holds it.
  SecretBytes next(kOtherKey);
  held = std::move(next);
  EXPECT_TRUE(next.empty());
  EXPECT_EQ(*held.seal(asBytes(kPing), sv1PrefixPhoneToHost, 0), otherLine0);
  // The old key must be gone: a line sealed under it no longer opens.
  EXPECT_FALSE(held.open(line0, sv1PrefixPhoneToHost, 0));

  // After a wipe the object can still be called, but it reports the key length error even for a
  // line it could open before.
  held.wipe();
  EXPECT_FALSE(held.keyed());
  EXPECT_EQ(held.open(otherLine0, sv1PrefixPhoneToHost, 0).error().text, sv1ErrBadKeyLength);
}

TEST(Sv1SealTest, sealAndOpen_keyNot32Bytes_failsWithoutCrashing) {
  // 16 bytes is a valid AES-128 key, so it has to be refused by length here rather than left to
  // AES.
  for (size_t n : {0, 16, 31, 33}) {
    Bytes key(n, 1);
    auto s = sv1Seal(asBytes(kPing), key, sv1PrefixPhoneToHost, 0);
    ASSERT_FALSE(s.has_value()) << n;
    EXPECT_EQ(s.error().text, sv1ErrBadKeyLength);
    // The record has a plausible size, so the error must name the key and not the decryption.
    auto o = openBoth(Bytes(80), key, sv1PrefixPhoneToHost, 0);
    ASSERT_FALSE(o.has_value()) << n;
    EXPECT_EQ(o.error().text, sv1ErrBadKeyLength);
  }
}

}  // namespace
