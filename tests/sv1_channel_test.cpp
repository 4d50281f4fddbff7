/*
 * Checks how sv1State answers pairing and session requests, looking both at the reply map and at
 * the state left behind. Each test loads a host identity kept in a temporary directory and drives
 * an sv1State against it. A refused begin call must leave the phase as it was, whereas a failed
 * confirmation drops it to idle. Pairing takes two calls: beginPairing stores a pending device,
 * then confirmPairing checks the proof.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "tests/support/log_capture.h"

#include "base/base64.h"
#include "base/clock.h"
#include "platform/headless/headless_platform.h"
#include "trust/sv1_state.h"
#include "tests/support/temp_dir.h"

namespace {

// Members are built in declaration order: platform needs the path from dir, and id needs platform,
// realClock and log. Moving them must keep that order.
struct Fixture {
  TempDir dir;
  HeadlessPlatform platform{HeadlessOptions{dir.str(), std::string("pc")}};
  SystemClock realClock;
  LogCapture log;
  std::unique_ptr<hostIdentity> id = std::move(*hostIdentity::loadIdentity(platform, realClock, log));
  std::string spk = base64Encode(sv1MarshalPublic(sv1GenerateKey()->pub));
  std::string epk = base64Encode(sv1MarshalPublic(sv1GenerateKey()->pub));
};

std::string field(const OutMap& m, const char* k) {
  auto it = m.find(k);
  return it == m.end() ? std::string("<none>") : std::get<std::string>(it->second.v);
}

TEST(sv1State, beginPairing_refusals) {
  Fixture f;
  const std::string code = "ABCD-EFGH-JKMN";
  // Each row spoils one condition of an otherwise acceptable request. The U ending the second code
  // is no code symbol, and 65536 characters are one more than a two-byte length can hold.
  struct Case {
    const char* name;
    sv1Phase phase;
    std::string dev, spk, epk, code;
    const char* why;
  } cases[] = {
      {"no live code", phaseIdle, "d", f.spk, f.epk, "", "nocode"},
      {"code does not convert", phaseIdle, "d", f.spk, f.epk, "ABCD-EFGH-JKMU", "nocode"},
      {"session pending", phaseSessionPending, "d", f.spk, f.epk, code, "busy"},
      {"open", phaseOpen, "d", f.spk, f.epk, code, "busy"},
      {"legacy", phaseLegacy, "d", f.spk, f.epk, code, "busy"},
      {"static key not Base64", phaseIdle, "d", "%%%", f.epk, code, "mac"},
      {"ephemeral key not a key", phaseIdle, "d", f.spk, base64Encode("not a key"), code, "mac"},
      {"device id longer than a transcript field", phaseIdle, std::string(65536, 'd'), f.spk,
       f.epk, code, "mac"},
  };
  for (const Case& c : cases) {
    sv1State s;
    s.phase = c.phase;
    OutMap r = s.beginPairing(*f.id, c.dev, c.spk, c.epk, "n", "p", c.code, "pc",
                              std::chrono::system_clock::now());
    EXPECT_EQ(field(r, "t"), "pair.no") << c.name;
    EXPECT_EQ(field(r, "why"), c.why) << c.name;
    EXPECT_EQ(s.phase, c.phase) << c.name;
    EXPECT_FALSE(s.pending) << c.name;
  }
}

TEST(sv1State, beginPairing_storesPendingWithReencodedKey) {
  Fixture f;
  sv1State s;
  auto now = std::chrono::system_clock::now();
  OutMap r = s.beginPairing(*f.id, "dev1", f.spk, f.epk, "Pixel", "android", "ABCD-EFGH-JKMN",
                            "pc", now);
  ASSERT_EQ(field(r, "t"), "pair.hi");
  EXPECT_EQ(field(r, "spk"), base64Encode(f.id->spki()));
  EXPECT_EQ(s.phase, phasePairing);
  ASSERT_TRUE(s.pending);
  EXPECT_EQ(*s.pending, (pairedDevice{"dev1", f.spk, "Pixel", "android", now, std::nullopt}));
  // A wrong proof ends the pairing; a second confirmation has nothing to confirm.
  auto bad = s.confirmPairing(*f.id, base64Encode(Bytes(32, 0)), "ABCD-EFGH-JKMN");
  EXPECT_EQ(field(bad.reply, "why"), "mac");
  EXPECT_EQ(s.phase, phaseIdle);
  EXPECT_FALSE(s.pending);
  EXPECT_TRUE(f.id->list().empty());
}

TEST(sv1State, beginSession_failureLeavesOpenSessionAlone) {
  Fixture f;
  sv1State s;
  s.phase = phaseOpen;
  s.keyIn = SecretBytes(Bytes(32, 1));
  // A value other than zero makes an unwanted counter reset visible.
  s.counterIn = 7;
  // The tag first is not Base64, then names no paired device, then comes with an ephemeral key
  // that decodes to three bytes; all give the same reason.
  for (auto [tag, n, epk] : {std::tuple<std::string, std::string, std::string>{"!", "AAAA", f.epk},
                             {base64Encode(Bytes(32, 0)), "AAAA", f.epk},
                             {base64Encode(Bytes(32, 0)), "AAAA", "AAAA"}}) {
    auto offer = s.beginSession(*f.id, tag, n, epk);
    EXPECT_FALSE(offer.accepted);
    EXPECT_EQ(field(offer.fields, "t"), "sv.no");
    EXPECT_EQ(field(offer.fields, "why"), "unknown");
    EXPECT_EQ(s.phase, phaseOpen);
    EXPECT_EQ(s.counterIn, 7u);
  }
}

TEST(sv1State, confirmSession_outsidePendingDropsToIdle) {
  Fixture f;
  // phaseSessionPending is left out because there a confirmation is due. Even an open session is
  // dropped here.
  for (sv1Phase p : {phaseIdle, phasePairing, phaseOpen, phaseLegacy}) {
    sv1State s;
    s.phase = p;
    OutMap r = s.confirmSession(*f.id, "AAAA");
    EXPECT_EQ(field(r, "t"), "sv.no");
    EXPECT_EQ(field(r, "why"), "mac");
    EXPECT_EQ(s.phase, phaseIdle);
  }
}

}  // namespace
