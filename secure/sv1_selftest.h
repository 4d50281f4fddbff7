#pragma once
// The start-up self-test: reproduces the built-in conformance vectors with the real SV1
// functions and logs one line with the outcome. The verdict is informational only.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/result.h"

struct sv1HkdfVector {
  std::string name;
  std::string ikmHex, saltHex, infoHex;
  int64_t length = 0;  // "L"
  std::string prkHex, okmHex;
};

struct sv1PairingVector {
  std::string dev, hid, namePhone, nameHost, codeText, code8Hex;
  std::string spkPhoneB64, spkHostB64, epkPhoneB64, epkHostB64;
  std::string zHex, thHex, prkHex, macPhoneB64, macHostB64;
};

struct sv1SessionVector {
  std::string nPhoneB64, nHostB64, tagB64;
  std::string zeeHex, zesHex, zseHex, thHex;
  std::string kPhoneToHostHex, kHostToPhoneHex, macHostB64;
};

struct sv1SealedLineVector {
  uint64_t counter = 0;
  std::string json, nonceHex, lineB64;
};

struct sv1MustRejectVector {
  std::string invalidPointSpkiB64;
};

// The parts of the vector document the test reads. A key that is absent (or null) is left
// empty; a key with a value of the wrong type makes the document unreadable.
struct sv1Vectors {
  std::map<std::string, std::string> FixedKeys;
  std::vector<sv1HkdfVector> HKDF;
  sv1PairingVector Pairing;
  sv1SessionVector Session;
  std::vector<sv1SealedLineVector> SealedLines;
  sv1MustRejectVector MustReject;
};

Result<sv1Vectors> sv1DecodeVectors(std::string_view document);

// Runs on the built-in document.
bool sv1SelfTest(Log& log);
// Runs on any document; logs exactly one line.
bool sv1SelfTestOn(Log& log, std::string_view document);
