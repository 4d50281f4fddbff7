/*
 * Tests the host's side of an SV1 connection, which wraps sealing with a phase, a key for each
 * direction and two counters. Lines pass only in the open phase, and each success moves that
 * direction's counter on by one. A refused line leaves its counter alone, so both ends stay in
 * step.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_seal.h"
#include "trust/sv1_state.h"

namespace {

// Different fill bytes give clearly different 32-byte keys: 1 for inbound, 2 for outbound.
SecretBytes key(uint8_t fill) { return SecretBytes(Bytes(32, fill)); }

// Both counters start at zero, so tests that need another position set it themselves.
sv1State openState() {
  sv1State s;
  s.phase = phaseOpen;
  s.keyIn = key(1);
  s.keyOut = key(2);
  return s;
}

// What the phone puts on the wire for a message with a given counter.
std::string phoneLine(const std::string& json, uint64_t counter, uint8_t k = 1,
                      const sv1Prefix& prefix = sv1PrefixPhoneToHost) {
  return base64Encode(*sv1Seal(asBytes(json), key(k).view(), prefix, counter));
}

TEST(sv1State, notOpen_bothDirectionsRefuse) {
  // The line offered is properly sealed for counter 0, so the refusal can come only from the
  // phase.
  for (sv1Phase p : {phaseIdle, phasePairing, phaseSessionPending, phaseLegacy}) {
    sv1State s = openState();
    s.phase = p;
    EXPECT_EQ(s.seal("{}").error().text, "sv1: connection is not open");
    EXPECT_EQ(s.open(phoneLine("{}", 0)).error().text, "sv1: connection is not open");
  }
}

TEST(sv1State, open_counterCases) {
  struct Case {
    const char* name;
    uint64_t lineCounter;
    uint8_t key;
    sv1Prefix prefix;
    bool ok;
  } cases[] = {
      {"expected counter", 5, 1, sv1PrefixPhoneToHost, true},
      {"counter one too high", 6, 1, sv1PrefixPhoneToHost, false},
      {"counter one too low (replay)", 4, 1, sv1PrefixPhoneToHost, false},
      {"host-to-phone prefix (reflection)", 5, 1, sv1PrefixHostToPhone, false},
      {"outbound key", 5, 2, sv1PrefixPhoneToHost, false},
  };
  for (const Case& c : cases) {
    sv1State s = openState();
    // Starting at 5 leaves room for a line on either side of the expected counter.
    s.counterIn = 5;
    auto r = s.open(phoneLine(R"({"t":"ping"})", c.lineCounter, c.key, c.prefix));
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*r, R"({"t":"ping"})");
      EXPECT_EQ(s.counterIn, 6u);
    } else {
      EXPECT_EQ(r.error().text, "sv1: decrypt failed") << c.name;
      EXPECT_EQ(s.counterIn, 5u) << c.name;
    }
  }
}

TEST(sv1State, open_unsealedOrBrokenText_failsAsDecrypt) {
  // Plain JSON, nothing, three decoded bytes (too short for a tag) and text outside the Base64
  // alphabet all give the same error as a failed decryption.
  for (const char* line : {R"({"t":"ping"})", "", "AAAA", "!!!!"}) {
    sv1State s = openState();
    EXPECT_EQ(s.open(line).error().text, "sv1: decrypt failed") << line;
    EXPECT_EQ(s.counterIn, 0u);
  }
}

TEST(sv1State, counters_exhaustAt2Pow32) {
  sv1State s = openState();
  // The last usable counter is 2^32 - 1: one more line is sealed, then the counter rests at the
  // limit.
  s.counterOut = sv1CounterLimit - 1;
  ASSERT_TRUE(s.seal("{}"));
  EXPECT_EQ(s.counterOut, sv1CounterLimit);
  EXPECT_EQ(s.seal("{}").error().text, "sv1: counter exhausted");
  EXPECT_EQ(s.counterOut, sv1CounterLimit);
  s.counterIn = sv1CounterLimit;
  // Sealed for the very counter expected, so it is the limit that refuses it, not the decryption.
  EXPECT_EQ(s.open(phoneLine("{}", sv1CounterLimit)).error().text, "sv1: counter exhausted");
}

TEST(sv1State, seal_phoneOpensWithOutboundKeyInOrder) {
  sv1State s = openState();
  for (uint64_t i = 0; i < 3; i++) {
    auto line = s.seal(R"({"t":"pong"})");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), 108u);
    auto rec = base64Decode(*line);
    // Opening with i shows that successive lines use counters 0, 1 and 2.
    auto m = sv1Open(*rec, key(2).view(), sv1PrefixHostToPhone, i);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::string(m->begin(), m->end()), R"({"t":"pong"})");
  }
}

}  // namespace
