/*
 * Tests the host's stored identity and its list of paired devices against real files in a
 * temporary folder. A fixture loads the identity through a headless platform, and loading it a
 * second time stands for a restart, which shows what was really saved. Several tests delete or
 * block the devices file first, so that its content afterwards tells whether a call wrote it. The
 * list's decoder and the RFC 3339 time functions are tested on their own.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/base64.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/rfc3339.h"
#include "platform/headless/headless_platform.h"
#include "secure/sv1_keyschedule.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "trust/identity.h"
#include "trust/identity_dir.h"

namespace {

using namespace std::chrono;

struct Fixture {
  TempDir dir;
  HeadlessPlatform platform{HeadlessOptions{dir.str(), std::string("pc")}};
  SystemClock realClock;
  LogCapture log;
  std::string idFile() { return joinPath(identityDir(platform), "identity.bin"); }
  // Each call reads the folder afresh, so a second identity knows only what the first one saved.
  std::unique_ptr<hostIdentity> load() {
    auto id = hostIdentity::loadIdentity(platform, realClock, log);
    EXPECT_TRUE(id);
    return std::move(*id);
  }
  // The result of the read is ignored on purpose: a missing file gives an empty string, which the
  // tests use as proof that nothing was written.
  std::string devicesText() {
    std::string s;
    readWholeFile(joinPath(identityDir(platform), "devices.json"), &s, nullptr);
    return s;
  }
};

// The key is stored as base64 text, and the last field, LastSeen, starts out unset.
pairedDevice device(const std::string& dev, const std::string& name, const Bytes& spki) {
  return {dev, base64Encode(spki), name, "android", system_clock::now(), std::nullopt};
}

TEST(hostIdentity, freshIdentity_storedAndReloaded) {
  Fixture f;
  LogCapture& log = f.log;
  log.clear();
  auto a = f.load();
  ASSERT_TRUE(std::regex_match(a->hostID(), std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(log.has("SV1: generated a new host identity (" + a->hostID().substr(0, 8) + "…)"));
  EXPECT_EQ(a->spki().size(), 91u);
  std::string bytes;
  ASSERT_TRUE(readWholeFile(f.idFile(), &bytes, nullptr));
  // 48 bytes are the 32 of the private scalar followed by the 16 of the host ID, which hostID()
  // shows as 32 hexadecimal digits.
  EXPECT_EQ(bytes.size(), 48u);
  log.clear();
  auto b = f.load();
  EXPECT_EQ(b->hostID(), a->hostID());
  EXPECT_EQ(b->spki(), a->spki());
  EXPECT_TRUE(log.lines().empty());
}

// A wrong length, a zero scalar or one above the group order makes the file unusable, and loading
// then replaces it and still succeeds.
TEST(hostIdentity, unusableFile_isReplacedWithNewIdentity) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"47 bytes", std::string(47, '\x01')},
      {"49 bytes", std::string(49, '\x01')},
      {"zero scalar", std::string(32, '\0') + std::string(16, '\x05')},
      {"scalar above the group order", std::string(32, '\xff') + std::string(16, '\x05')},
  };
  for (const Case& c : cases) {
    Fixture f;
    writePrivate(f.log, f.idFile(), c.content);
    auto id = f.load();
    // Sixteen bytes of 5 would read as this ID, so the ID half isn't kept either when only the
    // scalar is bad.
    EXPECT_NE(id->hostID(), "05050505050505050505050505050505")
        << c.name;
    std::string bytes;
    readWholeFile(f.idFile(), &bytes, nullptr);
    EXPECT_EQ(bytes.size(), 48u) << c.name;
    EXPECT_NE(bytes, c.content) << c.name;
  }
}

TEST(hostIdentity, rememberTwice_keepsOneRecordAtTheEnd) {
  Fixture f;
  auto id = f.load();
  Bytes k1 = id->spki(), k2 = sv1MarshalPublic(sv1GenerateKey()->pub);
  LogCapture& log = f.log;
  log.clear();
  id->remember(device("a", "Alpha", k1));
  // Has the same key as "a" but stays a separate record, since records are told apart by Dev and
  // not by key.
  id->remember(device("b", "Beta", k1));
  // Replaces the first record and moves it to the end: the list goes from a, b to b, a, with the
  // new name and key.
  id->remember(device("a", "Alpha 2", k2));
  auto l = id->list();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].Dev, "b");
  EXPECT_EQ(l[1].Name, "Alpha 2");
  EXPECT_EQ(l[1].SPK, base64Encode(k2));
  EXPECT_TRUE(log.has("SV1: paired with Alpha 2 (android)"));
  // Stored compactly, fields in record order, and read back by the next start.
  EXPECT_TRUE(std::regex_search(f.devicesText(),
                                std::regex(R"(^\[\{"dev":"b","spk":"[^"]+","name":"Beta",)"
                                           R"("platform":"android","pairedAt":"[^"]+"\},)")));
  EXPECT_EQ(f.load()->list(), l);
}

TEST(hostIdentity, forgetAndForgetAll) {
  Fixture f;
  auto id = f.load();
  id->remember(device("a", "Alpha", id->spki()));
  LogCapture& log = f.log;
  log.clear();
  std::string before = f.devicesText();
  // With the file gone, its return after the next call can only come from a new write.
  std::filesystem::remove(fsPath(id->devicesFile()));
  id->forget("nobody");
  EXPECT_EQ(f.devicesText(), before);  // rewritten anyway
  EXPECT_TRUE(log.lines().empty());
  id->forget("a");
  EXPECT_TRUE(log.has("SV1: removed paired device Alpha"));
  id->remember(device("b", "Beta", id->spki()));
  id->forgetAll();
  // An empty list is stored as null, which decodeDevices reads back as a list without entries.
  EXPECT_EQ(f.devicesText(), "null");
  EXPECT_TRUE(log.has("SV1: removed all paired devices"));
  EXPECT_TRUE(f.load()->list().empty());
}

// Unlike forget, noteSeen writes nothing for an unknown device. The field is left out of the file
// until it has a value.
TEST(hostIdentity, noteSeen_setsLastSeenOnlyForStoredDevice) {
  Fixture f;
  auto id = f.load();
  id->remember(device("a", "Alpha", id->spki()));
  EXPECT_EQ(f.devicesText().find("lastSeen"), std::string::npos);
  std::filesystem::remove(fsPath(id->devicesFile()));
  id->noteSeen("nobody");
  EXPECT_EQ(f.devicesText(), "");  // nothing written
  id->noteSeen("a");
  EXPECT_NE(f.devicesText().find("\"lastSeen\":"), std::string::npos);
  EXPECT_TRUE(id->list()[0].LastSeen.has_value());
}

TEST(hostIdentity, deviceMatching_firstRecordWins_badKeysNeverMatch) {
  Fixture f;
  auto id = f.load();
  Bytes key = sv1MarshalPublic(sv1GenerateKey()->pub);
  pairedDevice broken = device("x", "Broken", key);
  // The broken record comes first, so the search has to pass over a key that can't be decoded and
  // go on.
  broken.SPK = "not base64!";
  id->remember(broken);
  id->remember(device("first", "First", key));
  id->remember(device("second", "Second", key));
  Bytes n(16, 7);
  Bytes tag = *sv1DeviceTag(n, key);
  auto m = id->deviceMatching(tag, n);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Dev, "first");
  // One changed bit in the tag must be enough to match no device.
  tag[0] ^= 1;
  EXPECT_FALSE(id->deviceMatching(tag, n));
}

// Unreadable content gives no value, while null and [] give a valid list without entries. One bad
// field, such as a number for dev or an unreadable time, rejects the whole list.
TEST(decodeDevices, unreadableContent_isAnEmptyList) {
  for (const char* bad : {"", "{", "{}", R"([{"dev":1}])", R"([{"pairedAt":"yesterday"}])", "[1]"})
    EXPECT_FALSE(decodeDevices(bad).has_value()) << bad;
  EXPECT_TRUE(decodeDevices("null")->empty());
  EXPECT_TRUE(decodeDevices("[]")->empty());
}

// The offset is in seconds: -19800 is minus five and a half hours, so 22:13:20 becomes
// 16:43:20-05:30. Trailing zeros of the fraction are dropped, and 120000000 ns prints as .12.
TEST(rfc3339, formatAndParse) {
  auto t = system_clock::time_point(seconds(1700000000)) + nanoseconds(120000000);
  EXPECT_EQ(formatRFC3339(t, 0), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(formatRFC3339(t, 3600), "2023-11-14T23:13:20.12+01:00");
  EXPECT_EQ(formatRFC3339(system_clock::time_point(seconds(1700000000)), -19800),
            "2023-11-14T16:43:20-05:30");
  EXPECT_EQ(parseRFC3339("2023-11-14T23:13:20.12+01:00"), t);
  EXPECT_EQ(parseRFC3339(formatRFC3339Local(t)), t);
  // In order: no time, no offset, month 13, a point without digits, and text after the end.
  for (const char* bad : {"2023-11-14", "2023-11-14T23:13:20", "2023-13-14T23:13:20Z",
                          "2023-11-14T23:13:20.Z", "2023-11-14T23:13:20Zjunk"})
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
}

}  // namespace

namespace {

TEST(writePrivate, failedRewrite_leavesOldFileWhole) {
  Fixture f;
  auto id = f.load();
  id->remember(device("a", "Alpha", id->spki()));
  std::string before = f.devicesText();
  // Something in the way of the temporary file makes the rewrite fail part-way.
  std::filesystem::create_directory(fsPath(id->devicesFile() + ".tmp"));
  // A file inside makes the folder non-empty, so a plain remove can't clear it out of the way.
  writePrivate(f.log, id->devicesFile() + ".tmp/blocker", "x");
  LogCapture& log = f.log;
  log.clear();
  // The save fails, but the device stays in memory. That is why the later noteSeen for "a" also
  // brings "b" to disk, and the reload finds two.
  id->remember(device("b", "Beta", id->spki()));
  EXPECT_EQ(f.devicesText(), before);
  bool logged = false;
  for (auto& l : log.lines())
    if (l.rfind("SV1: could not write devices.json: ", 0) == 0) logged = true;
  EXPECT_TRUE(logged);
  // The next change is written in full once the way is clear.
  std::filesystem::remove_all(fsPath(id->devicesFile() + ".tmp"));
  id->noteSeen("a");
  EXPECT_EQ(f.load()->list().size(), 2u);
}

}  // namespace
