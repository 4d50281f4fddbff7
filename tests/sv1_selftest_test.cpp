/*
 * Runs the SV1 self-test against its built-in vectors and against altered copies of them, and
 * compares the exact log lines and the verdict. Most tests parse the built-in JSON, change one
 * value, and pass the text to runOn, which captures what the self-test logs. A run ends in one
 * line: passed, a list of failed checks, an unreadable document, or fixed keys that could not be
 * loaded. The last two stop the run, so no list of checks appears with them.
 */
#include "secure/sv1_selftest.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "core/host_log.h"
#include "secure/bytes.h"
#include "secure/sv1_vectors.h"

namespace {

using json = nlohmann::json;

// Each call has its own capture, so the returned lines come from this run alone. The verdict is
// written only when the caller asks for it.
std::vector<std::string> runOn(std::string_view document, bool* verdict = nullptr) {
  LogCapture capture;
  bool ok = sv1SelfTestOn(capture, document);
  if (verdict != nullptr) *verdict = ok;
  return capture.lines();
}

json builtIn() { return json::parse(sv1VectorsDocument); }

// Changes one byte of a hexadecimal or Base64 value, keeping its form valid.
std::string oneByteChanged(const std::string& value, bool isHex) {
  // Flipping the lowest bit of the middle byte, number 16 of 32 for instance, keeps length and
  // encoding intact, so the change shows up as a wrong value rather than a decoding error.
  if (isHex) {
    Bytes b = *hexDecode(value);
    b[b.size() / 2] ^= 0x01;
    return hexEncode(b);
  }
  Bytes b = *base64Decode(value);
  b[b.size() / 2] ^= 0x01;
  return base64Encode(b);
}

TEST(Sv1SelftestTest, sv1SelfTest_builtInVectors_logsPassed) {
  LogCapture capture;
  EXPECT_TRUE(sv1SelfTest(capture));
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"SV1 self-test passed"});
}

TEST(Sv1SelftestTest, sv1SelfTestOn_oneChangedByte_failsExactlyItsChecks) {
  // labels holds the failed checks in the order they are logged, joined by spaces; null means the
  // run must still pass. A changed phone nonce breaks the tag, both keys and the MAC derived from
  // it, but no sealed line, as those take their key from the document.
  struct {
    const char* pointer;
    const char* labels;
  } cases[] = {
      {"/hkdf_rfc5869/0/prk_hex", "HKDF PRK A.1"},
      {"/hkdf_rfc5869/1/okm_hex", "HKDF OKM A.3"},
      {"/pairing/spk_phone_b64", "SPKI phone static"},
      {"/pairing/epk_host_b64", "SPKI host ephemeral"},
      {"/pairing/code8_hex", "CODE8 code normalization"},
      {"/pairing/Z_hex", "pairing Z"},
      {"/pairing/TH_hex", "pairing TH"},
      {"/pairing/mac_phone_b64", "pairing mac_p"},
      {"/pairing/mac_host_b64", "pairing mac_h"},
      {"/session/tag_b64", "device tag"},
      {"/session/Zee_hex", "Zee"},
      {"/session/Zes_hex", "Zes Zes from the host side"},
      {"/session/Zse_hex", "Zse Zse from the host side"},
      // The sealed lines use the document's key, so a changed key shows there too.
      {"/session/k_phone_to_host_hex", "k phone->host sealed line 0 sealed line 1"},
      {"/session/k_host_to_phone_hex", "k host->phone"},
      {"/session/mac_host_b64", "session mac_h"},
      {"/session/n_phone_b64", "device tag k phone->host k host->phone session mac_h"},
      {"/sealed_lines/0/line_b64", "sealed line 0"},
      {"/sealed_lines/1/line_b64", "sealed line 1"},
      // Read but never compared: no check may depend on them.
      {"/pairing/spk_host_b64", nullptr},
      {"/pairing/PRK_hex", nullptr},
      {"/session/TH_hex", nullptr},
      {"/sealed_lines/0/nonce_hex", nullptr},
  };
  for (const auto& c : cases) {
    json doc = builtIn();
    json::json_pointer p(c.pointer);
    std::string value = doc[p].get<std::string>();
    // The encoding is read from the field name: pointers containing _hex are hexadecimal, the rest
    // in this table are Base64.
    bool isHex = std::string(c.pointer).find("_hex") != std::string::npos;
    doc[p] = oneByteChanged(value, isHex);
    bool verdict = true;
    auto lines = runOn(doc.dump(), &verdict);
    // The whole line is compared, so an extra failed check is caught as well as a missing one.
    std::string want = c.labels ? std::string("SV1 SELF-TEST FAILED: [") + c.labels + "]"
                                : "SV1 self-test passed";
    EXPECT_EQ(lines, std::vector<std::string>{want}) << c.pointer;
    EXPECT_EQ(verdict, c.labels == nullptr) << c.pointer;
  }
}

TEST(Sv1SelftestTest, sv1SelfTestOn_otherChangedInputs_failTheirChecks) {
  struct {
    const char* name;
    const char* pointer;
    json value;
    const char* labels;
  } cases[] = {
      {"message of a sealed line", "/sealed_lines/1/json", "{\"k\":\"esc\",\"mods\":0,\"t\":\"key\"}",
       "sealed line 1"},
      {"counter of a sealed line", "/sealed_lines/0/counter", 2, "sealed line 2"},
      {"host name", "/pairing/name_host", "DESKTOP-SV1TESt",
       "pairing TH pairing mac_p pairing mac_h"},
      {"a valid key where the invalid one belongs", "/must_reject/invalid_point_spki_b64",
       builtIn()["pairing"]["spk_host_b64"], "the invalid point is rejected"},
      {"code that does not parse", "/pairing/code_text", "7K3M-Q9TX-4HRU",
       "CODE8 parses CODE8 code normalization pairing mac_p pairing mac_h"},
      {"undecodable hex in an HKDF input", "/hkdf_rfc5869/0/ikm_hex", "0g",
       "HKDF PRK A.1 HKDF OKM A.1"},
      {"negative HKDF length", "/hkdf_rfc5869/1/L", -1, "HKDF OKM A.3"},
      {"HKDF length too large", "/hkdf_rfc5869/1/L", 8161, "HKDF OKM A.3"},
      {"undecodable session key", "/session/k_phone_to_host_hex", "zz",
       "k phone->host sealed line 0 sealed line 1"},
      {"upper-case hex is a different text", "/pairing/Z_hex",
       "5489EA057B4722DA7A2AC30AC3BFCBC9D04C74DC65DEC6C00E3F8FCE12C22F91", "pairing Z"},
  };
  for (const auto& c : cases) {
    json doc = builtIn();
    // Replaces the value whatever its type, so numbers and strings share one table.
    doc[json::json_pointer(c.pointer)] = c.value;
    auto lines = runOn(doc.dump());
    EXPECT_EQ(lines, std::vector<std::string>{std::string("SV1 SELF-TEST FAILED: [") + c.labels +
                                              "]"})
        << c.name;
  }
}

TEST(Sv1SelftestTest, sv1SelfTestOn_unreadableDocument_logsOnlyUnreadable) {
  // The escapes are the UTF-8 bytes of an em dash.
  const std::string unreadable = "SV1 self-test FAILED \xe2\x80\x94 vectors unreadable: ";
  // Covers text that is not JSON, JSON that is not an object, and fields of the wrong type or
  // range. A counter of -1 makes the document unreadable, while an HKDF length of -1 is read and
  // fails only its own check.
  const char* cases[] = {
      "",
      "{",
      "not json",
      "[1, 2]",
      "\"SV1\"",
      "{\"pairing\": []}",
      "{\"pairing\": {\"dev\": 5}}",
      "{\"hkdf_rfc5869\": {}}",
      "{\"hkdf_rfc5869\": [{\"L\": 4.5}]}",
      "{\"sealed_lines\": [{\"counter\": -1}]}",
      "{\"sealed_lines\": [{\"counter\": \"0\"}]}",
      "{\"fixed_private_keys_hex\": {\"s_phone\": 1}}",
  };
  for (const char* doc : cases) {
    // Starts as true, so the false expected below has to come from the run.
    bool verdict = true;
    auto lines = runOn(doc, &verdict);
    // Stops here on any other count, because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << doc;
    EXPECT_EQ(lines[0].rfind(unreadable, 0), 0u) << doc << " -> " << lines[0];
    EXPECT_GT(lines[0].size(), unreadable.size()) << doc;  // the reason follows
    EXPECT_FALSE(verdict) << doc;
  }
}

TEST(Sv1SelftestTest, sv1SelfTestOn_badFixedKey_logsOnlyTheKeyLine) {
  // A P-256 private key must lie between 1 and the group order minus 1, so zero and the order
  // itself are the nearest values outside on each side. The other cases fail earlier, on presence,
  // encoding or length.
  struct {
    const char* name;
    const char* key;
    json value;  // null: removed
  } cases[] = {
      {"missing", "s_phone", nullptr},
      {"not hexadecimal", "e_host", std::string(64, 'x')},
      {"31 bytes", "s_host", std::string(62, '1')},
      {"zero scalar", "e_phone", std::string(64, '0')},
      {"the group order", "s_host", "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"},
  };
  for (const auto& c : cases) {
    json doc = builtIn();
    // A JSON null in the table means the field is erased, not set to null.
    if (c.value.is_null()) {
      doc["fixed_private_keys_hex"].erase(c.key);
    } else {
      doc["fixed_private_keys_hex"][c.key] = c.value;
    }
    // An HKDF failure found before the keys are loaded is not reported either.
    doc["hkdf_rfc5869"][0]["prk_hex"] = std::string(64, '0');
    // The one line must be the key line, although the document also holds a wrong HKDF value.
    auto lines = runOn(doc.dump());
    EXPECT_EQ(lines, std::vector<std::string>{
                         "SV1 self-test FAILED \xe2\x80\x94 could not load the fixed test keys"})
        << c.name;
  }
}

TEST(Sv1SelftestTest, sv1DecodeVectors_builtInDocument_readsEveryCheckedValue) {
  auto v = sv1DecodeVectors(sv1VectorsDocument);
  ASSERT_TRUE(v.has_value()) << v.error().text;
  EXPECT_EQ(v->FixedKeys.size(), 4u);
  ASSERT_EQ(v->HKDF.size(), 2u);
  EXPECT_EQ(v->HKDF[1].length, 42);
  EXPECT_EQ(v->Pairing.hid.size(), 32u);
  // Twelve code characters and two hyphens; the text is kept as written, not normalised.
  EXPECT_EQ(v->Pairing.codeText.size(), 14u);
  ASSERT_EQ(v->SealedLines.size(), 2u);
  EXPECT_EQ(v->SealedLines[1].counter, 1u);
  EXPECT_EQ(v->SealedLines[0].lineB64.size(), 108u);
  // 91 bytes is the size of an uncompressed P-256 public key in SPKI form: a 26-byte header and a
  // 65-byte point. Decoding the document accepts this key; rejecting it is one of the self-test's
  // checks.
  EXPECT_EQ(base64Decode(v->MustReject.invalidPointSpkiB64)->size(), 91u);
}

}  // namespace
