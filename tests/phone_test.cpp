/*
 * Exercises the phone tool's pairing file, its address parser and its connection, using real
 * loopback sockets and real key exchange instead of mocks. The connection tests start a scripted
 * host on its own thread, dial it, drive the phone from the test thread, then drop the connection
 * and join before reading what the script recorded. That order matters: scripts often end in a
 * blocking read that returns only when the phone hangs up, and the join is what makes their
 * results visible to the test. The handshake tests compute the host's half independently, so a
 * proof is accepted only if both sides derive the same keys from the same inputs.
 */
#include <gtest/gtest.h>

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.h"
#include "secure/crypto.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_keyschedule.h"
#include "secure/sv1_seal.h"
#include "tests/support/temp_dir.h"
#include "tools/phone/phone.h"

namespace {

using asio::ip::tcp;
using nlohmann::json;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// --- Identity file.

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Fills in the host half as a finished pairing would. The host's private key is dropped on return,
// so this identity suits the file tests but cannot complete a handshake. The checks are EXPECT
// because ASSERT macros need a function returning void.
PhoneIdentity pairedIdentity() {
  auto id = newPhoneIdentity("Pocket");
  EXPECT_TRUE(id);
  auto host = sv1GenerateKey();
  EXPECT_TRUE(host);
  id->hostId = "0123456789abcdef0123456789abcdef";
  id->hostSpki = sv1MarshalPublic(host->pub);
  // The explicit move is needed: `*id` is not a plain local variable, so returning it would
  // otherwise ask for a copy.
  return std::move(*id);
}

TEST(PhoneIdentity, newIdentity_randomDeviceAndKey_notPaired) {
  auto a = newPhoneIdentity("A");
  auto b = newPhoneIdentity("B");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Thirty-two hex digits stand for 16 bytes; the decode below proves they really are hex and not
  // just text of that length.
  EXPECT_EQ(a->dev.size(), 32u);
  EXPECT_TRUE(hexDecode(a->dev));
  EXPECT_NE(a->dev, b->dev);
  EXPECT_NE(a->spki(), b->spki());
  EXPECT_EQ(a->spki().size(), sv1SpkiSize);
  EXPECT_EQ(a->plat, "cli");
  EXPECT_EQ(a->name, "A");
  EXPECT_FALSE(a->paired());
}

TEST(PhoneIdentity, saveThenLoad_pairedAndUnpaired_sameIdentity) {
  // The name holds non-ASCII letters, quotes and a newline, so the round trip also covers UTF-8
  // and JSON escaping.
  auto unpaired = newPhoneIdentity("Ünïcode \"name\"\n");
  ASSERT_TRUE(unpaired);
  struct Case {
    const char* name;
    PhoneIdentity id;
  } cases[] = {{"unpaired", std::move(*unpaired)}, {"paired", pairedIdentity()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = (dir.path() / "phone.json").string();
    ASSERT_TRUE(savePhoneIdentity(c.id, path));
    auto back = loadPhoneIdentity(path);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->dev, c.id.dev);
    EXPECT_EQ(back->name, c.id.name);
    EXPECT_EQ(back->plat, c.id.plat);
    EXPECT_EQ(back->key.scalar.reveal(), c.id.key.scalar.reveal());
    EXPECT_EQ(back->spki(), c.id.spki());
    EXPECT_EQ(back->hostId, c.id.hostId);
    EXPECT_EQ(back->hostSpki, c.id.hostSpki);
    // No file named after the target plus ".tmp" may remain beside it once a save has succeeded.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
}

TEST(PhoneIdentity, saveOverExisting_replacesFile_ownerOnly) {
  TempDir dir;
  std::string path = (dir.path() / "phone.json").string();
  // An ordinary stream creates this file with default permissions, which usually let others read
  // it. The check further down therefore also shows that saving does not keep the looser mode of
  // the file it replaces.
  writeFile(path, "old contents");
  PhoneIdentity id = pairedIdentity();
  ASSERT_TRUE(savePhoneIdentity(id, path));
  auto back = loadPhoneIdentity(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dev, id.dev);
#ifndef _WIN32
  auto perms = fs::status(path).permissions();
  // The mask keeps only the group and others bits, so the owner's own bits may be anything.
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
}

TEST(PhoneIdentity, saveIntoMissingFolder_fails) {
  TempDir dir;
  PhoneIdentity id = pairedIdentity();
  EXPECT_FALSE(savePhoneIdentity(id, (dir.path() / "no" / "such" / "phone.json").string()));
}

TEST(PhoneIdentity, loadDamagedFile_refusedWithReason) {
  auto good = pairedIdentity();
  std::string key = base64Encode(good.key.scalar.view());
  std::string hspk = base64Encode(good.hostSpki);
  std::string zero = base64Encode(Bytes(32, 0));
  // Pastes its arguments into the JSON without escaping, which works because Base64 and the short
  // ids used here contain no quotes or backslashes. Mind the order: the host key is the second
  // argument and the host id the third, although "hid" comes first in the text.
  auto doc = [&](const std::string& k, const std::string& h, const std::string& hidText) {
    return R"({"dev":"d1","name":"n","plat":"cli","key":")" + k + R"(","hid":")" + hidText +
           R"(","hspk":")" + h + "\"}";
  };
  // Each row breaks one thing and names a fragment the error must contain, so the wording around
  // it may change. Some values are chosen to get past the simpler checks: 31 bytes is valid Base64
  // but one byte short of a P-256 scalar, and 91 bytes is the usual length of an encoded P-256
  // public key, so that row must fail on content. The two "disagree" rows fix the rule that host
  // id and host key are either both present or both absent.
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // part of the error text
  } cases[] = {
      {"not JSON", "{\"dev\":", "not JSON"},
      {"not an object", "[1,2,3]", "not a JSON object"},
      {"empty", "", "not JSON"},
      {"no dev", R"({"name":"n","key":")" + key + "\"}", "\"dev\" is missing"},
      {"empty dev", R"({"dev":"","key":")" + key + "\"}", "\"dev\" is empty"},
      {"dev is a number", R"({"dev":5,"key":")" + key + "\"}", "\"dev\" is not a text"},
      {"no key", R"({"dev":"d1"})", "\"key\" is missing"},
      {"key not Base64", doc("!!!!", hspk, "h"), "not Base64"},
      {"key too short", doc(base64Encode(Bytes(31, 1)), hspk, "h"), "not a P-256 private key"},
      {"key is zero", doc(zero, hspk, "h"), "not a P-256 private key"},
      {"host key not a point", doc(key, base64Encode(Bytes(91, 7)), "h"), "\"hspk\""},
      {"hid without host key", doc(key, "", "h"), "disagree"},
      {"host key without hid", doc(key, hspk, ""), "disagree"},
      {"name is a list", R"({"dev":"d1","name":[],"key":")" + key + "\"}", "\"name\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path p = dir.path() / "phone.json";
    writeFile(p, c.text);
    auto id = loadPhoneIdentity(p.string());
    ASSERT_FALSE(id);
    EXPECT_NE(id.error().text.find(c.reason), std::string::npos) << id.error().text;
    // The key never appears in an error.
    EXPECT_EQ(id.error().text.find(key), std::string::npos);
  }
}

TEST(PhoneIdentity, loadMissingFile_fails) {
  TempDir dir;
  EXPECT_FALSE(loadPhoneIdentity((dir.path() / "absent.json").string()));
}

TEST(PhoneIdentity, loadWithoutPlatform_defaultsToCli) {
  auto good = pairedIdentity();
  TempDir dir;
  fs::path p = dir.path() / "phone.json";
  // Only "dev" and "key" are written, so this also shows that a file without a name or any host
  // fields still loads, as an unpaired phone.
  writeFile(p, R"({"dev":"d1","key":")" + base64Encode(good.key.scalar.view()) + "\"}");
  auto id = loadPhoneIdentity(p.string());
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(id->plat, "cli");
  EXPECT_FALSE(id->paired());
}

// --- Addresses.

TEST(PhoneAddress, typedAddresses_parsedOrRefused) {
  // A missing port becomes 50808. Brackets are what separate an IPv6 address from a port; without
  // them, text with several colons is taken whole as the host, so "fe80::1:2" does not mean port
  // 2. Ports run from 1 to 65535. The oversized rows catch silent narrowing to 16 bits: 65536
  // would wrap to 0, and 123456 would wrap to 57920 and look valid.
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"192.168.1.20", true, "192.168.1.20", 50808},
      {"192.168.1.20:6000", true, "192.168.1.20", 6000},
      {"desk.local", true, "desk.local", 50808},
      {"desk.local:1", true, "desk.local", 1},
      {"desk:65535", true, "desk", 65535},
      {"[::1]", true, "::1", 50808},
      {"[fe80::1%eth0]:7000", true, "fe80::1%eth0", 7000},
      {"::1", true, "::1", 50808},
      {"fe80::1:2", true, "fe80::1:2", 50808},
      {"", false, "", 0},
      {"desk:", false, "", 0},
      {":50808", false, "", 0},
      {"desk:0", false, "", 0},
      {"desk:65536", false, "", 0},
      {"desk:123456", false, "", 0},
      {"desk:80a", false, "", 0},
      {"desk:-1", false, "", 0},
      {"[::1", false, "", 0},
      {"[]:80", false, "", 0},
      {"[::1]80", false, "", 0},
      {"[::1]:", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = parsePhoneAddress(c.text);
    ASSERT_EQ(static_cast<bool>(a), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
}

// --- The connection, against a scripted peer on loopback.

// The far end of one connection, driven line by line from its own thread.
struct Peer {
  // Borrowed from the thread function in `FakeHost::run`, so a Peer must not be kept after its
  // script returns.
  tcp::socket& sock;
  // Holds bytes that arrived after the last returned line. A single read can bring in several
  // lines, so this has to survive between calls.
  std::string buf;

  // Blocks without a timeout until a newline arrives or the connection ends. The count `n`
  // includes the newline: with "ab\ncd" buffered it is 3, "ab" is returned and "cd" stays for the
  // next call. A carriage return is kept, and an unfinished line at close yields nothing.
  std::optional<std::string> line() {
    asio::error_code ec;
    size_t n = asio::read_until(sock, asio::dynamic_buffer(buf), '\n', ec);
    if (ec) return std::nullopt;
    std::string l = buf.substr(0, n - 1);
    buf.erase(0, n);
    return l;
  }
  std::optional<json> message() {
    auto l = line();
    if (!l) return std::nullopt;
    // With exceptions turned off, bad JSON gives a discarded value. That is not an object, so it
    // leaves through the same check as lists and numbers.
    auto j = json::parse(*l, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return j;
  }
  void write(std::string_view bytes) {
    // The error is dropped on purpose: the phone may already have hung up, and the script learns
    // of that from its next read.
    asio::error_code ec;
    asio::write(sock, asio::buffer(bytes.data(), bytes.size()), ec);
  }
  // The encoder's result is dereferenced unchecked, so scripts must pass only maps that can be
  // encoded.
  void send(const OutMap& m) { write(*encodeJSON(m) + "\n"); }
};

// Accepts one connection and runs the script on it; joins when destroyed, so it must outlive
// the phone's connection (declare it first).
class FakeHost {
 public:
  // Port 0 lets the system choose a free port, so tests do not collide. The acceptor listens from
  // construction on, so a phone may connect before the script thread reaches `accept`; the
  // connection waits in the backlog.
  FakeHost() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
  ~FakeHost() { join(); }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  template <class F>
  void run(F script) {
    // The script is copied into the thread, but whatever it captured by reference must live until
    // `join`. Call `run` once per host, since assigning over a thread that is still joinable
    // terminates the process.
    thread_ = std::thread([this, script]() mutable {
      // Being local to the thread function, the socket closes as soon as the script returns.
      // Scripts that want to keep the phone connected therefore end with a blocking `line()`.
      tcp::socket s(io_);
      asio::error_code ec;
      // There is no timeout here, so once `run` has been called something must connect, or `join`
      // will not return.
      acceptor_.accept(s, ec);
      if (ec) return;
      Peer p{s, {}};
      script(p);
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Must stay declared before the acceptor, which is built on it and has to be destroyed first.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Returns null after recording a failure, so callers assert on the pointer before using it. The
// reply timeout bounds how long the phone waits for a handshake answer.
std::unique_ptr<PhoneConn> dial(const FakeHost& host,
                                milliseconds replyTimeout = milliseconds(2000)) {
  auto c = PhoneConn::connect("127.0.0.1", host.port(), milliseconds(2000));
  EXPECT_TRUE(c) << (c ? "" : c.error().text);
  if (!c) return nullptr;
  (*c)->setReplyTimeout(replyTimeout);
  return std::move(*c);
}

// A missing key, a value of another type and a document that is not an object all give an empty
// string, so callers can compare directly without checking the shape first.
std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Undecodable text becomes empty bytes, so a damaged proof simply fails its comparison.
Bytes b64(const json& j, const char* key) {
  auto d = base64Decode(text(j, key));
  return d ? *d : Bytes();
}

TEST(PhoneConn, readLine_splitWritesAndTimeouts_framedExactly) {
  FakeHost host;
  host.run([](Peer& p) {
    // The first line is cut in two with a pause between the writes, so the reader has to join the
    // pieces. The second write then carries the rest of that line, a whole line and an unfinished
    // one.
    p.write("{\"a\":");
    std::this_thread::sleep_for(milliseconds(50));
    p.write("1}\r\nsecond\nthird-without-end");
    p.line();  // wait for the phone to finish
  });
  auto conn = dial(host);
  ASSERT_TRUE(conn);
  // Only the newline ends a line; the carriage return before it is handed to the caller.
  EXPECT_EQ(conn->readLine(milliseconds(2000)), "{\"a\":1}\r");
  EXPECT_EQ(conn->readLine(milliseconds(2000)), "second");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(conn->readLine(milliseconds(150)), std::nullopt);
  // Ten milliseconds of slack below the requested 150 allow for clock and timer rounding. The
  // unfinished third line must neither be returned nor count as a close.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(140));
  EXPECT_FALSE(conn->closed());
  ASSERT_TRUE(conn->writeLine("done"));
}

TEST(PhoneConn, peerCloses_waitClosedTrue_receiveNothing) {
  FakeHost host;
  host.run([](Peer& p) {
    p.write("{\"t\":\"pong\"}\n");
    p.sock.close();
  });
  auto conn = dial(host);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->receive(milliseconds(2000)), "{\"t\":\"pong\"}");
  EXPECT_FALSE(conn->lastReceiveSealed());
  // The close arrives some time after the last line, so the test waits for it before asking
  // `closed()`.
  EXPECT_TRUE(conn->waitClosed(milliseconds(2000)));
  EXPECT_TRUE(conn->closed());
  EXPECT_EQ(conn->receive(milliseconds(100)), std::nullopt);
  EXPECT_FALSE(conn->writeLine("{\"t\":\"ping\"}"));
}

TEST(PhoneConn, connectToClosedPort_failsWithReason) {
  uint16_t port;
  {
    // Binding and then releasing a port gives a number that was free a moment ago, so nothing is
    // expected to be listening on it when the phone dials.
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = a.local_endpoint().port();
  }
  auto c = PhoneConn::connect("127.0.0.1", port, milliseconds(2000));
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().text.find("cannot connect"), std::string::npos);
}

// What a host might answer to "pair.begin"; none of it may crash the phone.
TEST(PhoneConn, beginPairing_hostileOrOddReplies_errorRefusalOrAcceptance) {
  auto hostKey = sv1GenerateKey();
  ASSERT_TRUE(hostKey);
  std::string spk = base64Encode(sv1MarshalPublic(hostKey->pub));
  // One hundred thousand unclosed brackets would overflow the stack of a parser that recurses per
  // level without a limit.
  std::string deep(100000, '[');
  // `fails` means an error is returned. A refusal is different: the call succeeds and its result
  // says not accepted, with the host's reason, or an empty one if the reason was not text.
  enum Outcome { fails, refused, accepted };
  struct Case {
    const char* name;
    std::string reply;
    Outcome outcome;
    const char* why;
  } cases[] = {
      {"garbage", "garbage\n", fails, ""},
      {"JSON list", "[1,2]\n", fails, ""},
      {"null", "null\n", fails, ""},
      {"type is a number", "{\"t\":5}\n", fails, ""},
      {"deep nesting", deep + "\n", fails, ""},
      {"invalid UTF-8", "{\"t\":\"pair.no\",\"why\":\"\xff\"}\n", fails, ""},
      {"no reply, closed", "", fails, ""},
      {"pair.hi without keys", "{\"t\":\"pair.hi\",\"hid\":\"ab\"}\n", fails, ""},
      {"pair.hi without hid",
       "{\"t\":\"pair.hi\",\"spk\":\"" + spk + "\",\"epk\":\"" + spk + "\"}\n", fails, ""},
      {"pair.hi with a bad key",
       "{\"t\":\"pair.hi\",\"hid\":\"ab\",\"spk\":\"AAAA\",\"epk\":\"" + spk + "\"}\n", fails, ""},
      {"pair.hi with keys of the wrong type",
       "{\"t\":\"pair.hi\",\"hid\":1,\"spk\":[],\"epk\":{}}\n", fails, ""},
      {"refusal", "{\"t\":\"pair.no\",\"why\":\"busy\"}\n", refused, "busy"},
      {"refusal with a non-text reason", "{\"t\":\"pair.no\",\"why\":7}\n", refused, ""},
      {"refusal after other messages",
       "{\"t\":\"pong\"}\n\n{\"t\":\"pair.no\",\"why\":\"nocode\"}\n", refused, "nocode"},
      {"acceptance",
       "{\"t\":\"pair.hi\",\"sv\":1,\"hid\":\"ab\",\"name\":\"pc\",\"os\":\"windows\",\"spk\":\"" +
           spk + "\",\"epk\":\"" + spk + "\"}\n",
       accepted, ""},
  };
  auto id = newPhoneIdentity("Pocket");
  ASSERT_TRUE(id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    // Written by the host thread and read by the test only after `join`.
    std::string seen;
    host.run([&](Peer& p) {
      seen = p.line().value_or("");
      p.write(c.reply);
      // Returning at once closes the socket, which is how the row with an empty reply plays a host
      // that hangs up without answering.
      if (c.reply.empty()) return;
      p.line();  // until the phone hangs up
    });
    // Short only where nothing useful will come, so a slow host thread cannot fail the rest.
    auto conn = dial(host, c.outcome == fails ? milliseconds(150) : milliseconds(5000));
    ASSERT_TRUE(conn);
    auto start = conn->beginPairing(*id);
    ASSERT_EQ(static_cast<bool>(start), c.outcome != fails);
    // Dropping the connection comes first because the script is waiting in `line()` for the
    // hang-up; joining before that would block.
    conn.reset();
    host.join();
    auto sent = json::parse(seen, nullptr, false);
    EXPECT_EQ(text(sent, "t"), "pair.begin");
    if (c.outcome == fails) continue;
    EXPECT_EQ(start->accepted(), c.outcome == accepted);
    EXPECT_EQ(start->why, c.why);
    if (c.outcome == accepted) {
      EXPECT_EQ(start->hid, "ab");
      EXPECT_EQ(start->hostName, "pc");
      EXPECT_EQ(start->os, "windows");
      EXPECT_EQ(start->hostSpki, sv1MarshalPublic(hostKey->pub));
    }
  }
}

// A host side built from the same primitives, to check the phone's half of each handshake.
struct HostSide {
  sv1PrivateKey key;
  std::string hid = "00112233445566778899aabbccddeeff";
  std::string name = "desk-pc";
  std::string code = "5FFX-TWZS-RRBX";
  Bytes spki() const { return sv1MarshalPublic(key.pub); }

  // pair.begin -> pair.hi, pair.conf -> pair.ok (or a wrong mac, or a refusal).
  void pair(Peer& p, bool wrongMac, std::string& phoneName) {
    auto begin = p.message();
    if (!begin) return;
    phoneName = text(*begin, "name");
    Bytes epkPhone = b64(*begin, "epk");
    auto phoneEph = sv1ParsePublic(epkPhone);
    auto eph = sv1GenerateKey();
    if (!phoneEph || !eph) return;
    Bytes ephSpki = sv1MarshalPublic(eph->pub);
    // Both sides reach the same secret from their own ephemeral private key and the other's
    // ephemeral public key.
    auto z = sv1ECDH(*eph, *phoneEph);
    auto code8 = sv1CodeBytes(code);
    // The proofs cover both ids, all four public keys, both names, the shared secret and the code.
    // The phone must feed in identical values, so a different code or an altered name gives
    // different macs.
    auto proofs = sv1Pairing(text(*begin, "dev"), hid, b64(*begin, "spk"), spki(), epkPhone,
                             ephSpki, phoneName, name, z->view(), code8->view());
    p.send({{"t", "pair.hi"}, {"sv", 1}, {"hid", hid}, {"spk", base64Encode(spki())},
            {"epk", base64Encode(ephSpki)}, {"name", name}, {"os", "windows"}});
    auto conf = p.message();
    if (!conf) return;
    // The phone's proof is checked before the host's own is sent, so a phone with the wrong code
    // gets a refusal and never sees `macH`.
    if (!sv1ConstantTimeEqual(b64(*conf, "mac"), proofs->macP.view())) {
      p.send({{"t", "pair.no"}, {"why", "mac"}});
      return;
    }
    // The wrong mac is still 32 bytes of valid Base64, so the phone has to reject it by comparing,
    // not by decoding.
    Bytes mac = wrongMac ? Bytes(32, 9) : proofs->macH.reveal();
    p.send({{"t", "pair.ok"}, {"mac", base64Encode(mac)}});
  }

  // hello -> hi, sv.conf -> sv.ok, then one sealed exchange. Returns the phone's first sealed
  // message as opened.
  std::string session(Peer& p, const PhoneIdentity& phone, bool wrongMac) {
    auto hello = p.message();
    if (!hello) return {};
    Bytes n = b64(*hello, "n"), epkPhone = b64(*hello, "epk");
    // The phone's hello is recognised by recomputing the tag from its nonce and the public key
    // already known for it; a mismatch is answered as an unknown phone.
    auto tag = sv1DeviceTag(n, phone.spki());
    if (!tag || b64(*hello, "tag") != *tag) {
      p.send({{"t", "sv.no"}, {"why", "unknown"}});
      return {};
    }
    auto phoneEph = sv1ParsePublic(epkPhone);
    auto phoneStatic = sv1ParsePublic(phone.spki());
    auto eph = sv1GenerateKey();
    auto nHost = sv1RandomBytes(16);
    Bytes ephSpki = sv1MarshalPublic(eph->pub);
    // Three exchanges feed the session keys: ephemeral with ephemeral, the host's long-term key
    // with the phone's ephemeral, and the host's ephemeral with the phone's long-term key. The
    // last two tie the session to both long-term keys, so neither side can produce its proof
    // without its own private key.
    auto zee = sv1ECDH(*eph, *phoneEph);
    auto zes = sv1ECDH(key, *phoneEph);
    auto zse = sv1ECDH(*eph, *phoneStatic);
    auto keys = sv1Session(phone.dev, hid, phone.spki(), spki(), epkPhone, ephSpki, n, *nHost,
                           zee->view(), zes->view(), zse->view());
    p.send({{"t", "hi"}, {"v", 2}, {"name", name}, {"os", "windows"}, {"sv", 1}, {"hid", hid},
            {"n", base64Encode(*nHost)}, {"epk", base64Encode(ephSpki)}});
    auto conf = p.message();
    if (!conf || !sv1ConstantTimeEqual(b64(*conf, "mac"), keys->macP.view())) {
      p.send({{"t", "sv.no"}, {"why", "mac"}});
      return {};
    }
    Bytes mac = wrongMac ? Bytes(32, 9) : keys->macH.reveal();
    p.send({{"t", "sv.ok"}, {"mac", base64Encode(mac)}});
    auto line = p.line();
    if (!line) return {};
    auto record = base64Decode(*line);
    if (!record) return {};
    // Zero is the counter of the first record in this direction. The reply below also starts at
    // zero, which does not clash because each direction has its own key and prefix.
    auto opened = sv1Open(*record, keys->kPhoneToHost.view(), sv1PrefixPhoneToHost, 0);
    if (!opened) return {};
    auto pong = sv1Seal(asBytes("{\"t\":\"pong\"}"), keys->kHostToPhone.view(),
                        sv1PrefixHostToPhone, 0);
    p.write(base64Encode(*pong) + "\n");
    p.line();  // until the phone hangs up
    return std::string(opened->begin(), opened->end());
  }
};

// Only the key is supplied; the id, name and code keep their defaults from the struct.
HostSide newHostSide() {
  auto k = sv1GenerateKey();
  EXPECT_TRUE(k);
  return HostSide{std::move(*k)};
}

TEST(PhoneConn, pairing_rightOrWrongCodeOrHostProof_identityUpdatedOnlyOnSuccess) {
  struct Case {
    const char* name;
    const char* typed;
    bool wrongHostMac;
    bool ok;
    const char* error;  // part of the error text when not ok
  } cases[] = {
      {"right code", "5ffx twzs rrbx", false, true, ""},
      {"wrong code", "5FFX-TWZS-RRBY", false, false, "pair.no: mac"},
      {"host proof wrong", "5FFX-TWZS-RRBX", true, false, "does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostSide hostSide = newHostSide();
    auto id = newPhoneIdentity("Pocket");
    ASSERT_TRUE(id);
    std::string phoneName;
    FakeHost host;
    host.run([&](Peer& p) { hostSide.pair(p, c.wrongHostMac, phoneName); });
    auto conn = dial(host);
    ASSERT_TRUE(conn);
    // Runs the whole exchange in one call. The wrong code differs only in its last character and
    // is refused by the host; with the false host proof it is the phone that must refuse, and the
    // identity stays unpaired in both cases.
    Status st = conn->pair(*id, c.typed);
    conn.reset();
    host.join();
    EXPECT_EQ(phoneName, "Pocket");
    ASSERT_EQ(static_cast<bool>(st), c.ok) << st.error().text;
    if (c.ok) {
      EXPECT_EQ(id->hostId, hostSide.hid);
      EXPECT_EQ(id->hostSpki, hostSide.spki());
    } else {
      EXPECT_NE(st.error().text.find(c.error), std::string::npos) << st.error().text;
      EXPECT_FALSE(id->paired());
    }
  }
}

TEST(PhoneConn, confirmPairing_badlyTypedCode_nothingSent) {
  HostSide hostSide = newHostSide();
  auto id = newPhoneIdentity("Pocket");
  ASSERT_TRUE(id);
  std::optional<json> afterHi;
  FakeHost host;
  host.run([&](Peer& p) {
    p.message();
    p.send({{"t", "pair.hi"}, {"sv", 1}, {"hid", hostSide.hid},
            {"spk", base64Encode(hostSide.spki())}, {"epk", base64Encode(hostSide.spki())},
            {"name", hostSide.name}});
    // Records the first thing the phone sends after "pair.hi". If this is the cancel, none of the
    // bad codes caused a message.
    afterHi = p.message();
  });
  auto conn = dial(host);
  ASSERT_TRUE(conn);
  auto start = conn->beginPairing(*id);
  ASSERT_TRUE(start);
  // Empty, one character short, one too long, and the right length with unacceptable content. All
  // four use the same `start`, so a mistyped code must leave the pairing open for another try.
  for (const char* typed : {"", "5FFX-TWZS-RRB", "5FFX-TWZS-RRBXX", "UUUU-UUUU-UUUU"}) {
    SCOPED_TRACE(typed);
    auto end = conn->confirmPairing(*id, *start, typed);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().text, sv1ErrBadCode);
  }
  ASSERT_TRUE(conn->cancelPairing());
  conn.reset();
  host.join();
  ASSERT_TRUE(afterHi);
  EXPECT_EQ(text(*afterHi, "t"), "pair.cancel");
}

TEST(PhoneConn, session_hostProofRightOrWrong_sealedOnlyWhenVerified) {
  struct Case {
    const char* name;
    bool wrongHostMac;
    bool ok;
  } cases[] = {{"right proof", false, true}, {"wrong proof", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostSide hostSide = newHostSide();
    auto id = newPhoneIdentity("Pocket");
    ASSERT_TRUE(id);
    id->hostId = hostSide.hid;
    id->hostSpki = hostSide.spki();
    // Declared before the host, like the other objects the script uses, so that it outlives the
    // thread. The connection is declared after the host and is destroyed first, which lets the
    // early `continue` end without blocking.
    std::string firstSealed;
    FakeHost host;
    host.run([&](Peer& p) { firstSealed = hostSide.session(p, *id, c.wrongHostMac); });
    auto conn = dial(host);
    ASSERT_TRUE(conn);
    Status st = conn->openSession(*id);
    ASSERT_EQ(static_cast<bool>(st), c.ok) << st.error().text;
    EXPECT_EQ(conn->sessionOpen(), c.ok);
    if (!c.ok) {
      EXPECT_NE(st.error().text.find("does not verify"), std::string::npos);
      continue;
    }
    // Handshake messages are not counted; the counters move only with sealed records.
    EXPECT_EQ(conn->counterOut(), 0u);
    EXPECT_EQ(conn->counterIn(), 0u);
    ASSERT_TRUE(conn->send({{"t", "ping"}}));
    EXPECT_EQ(conn->counterOut(), 1u);
    // The plaintext is 12 bytes, while 108 Base64 characters carry 79 to 81, so this pins the size
    // of the sealed record. It needs updating if the record format changes.
    EXPECT_EQ(conn->lastSealedLine().size(), 108u);
    EXPECT_EQ(conn->receive(milliseconds(2000)), "{\"t\":\"pong\"}");
    EXPECT_TRUE(conn->lastReceiveSealed());
    EXPECT_EQ(conn->counterIn(), 1u);
    conn.reset();
    host.join();
    EXPECT_EQ(firstSealed, "{\"t\":\"ping\"}");
  }
}

TEST(PhoneConn, confirmSession_otherHostOrUnpaired_refusedBeforeSending) {
  HostSide hostSide = newHostSide();
  struct Case {
    const char* name;
    std::string storedHid;
    bool storedKey;
    const char* error;
  } cases[] = {
      {"other host id", "ffffffffffffffffffffffffffffffff", true, "not the host"},
      {"not paired", "", false, "not paired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = newPhoneIdentity("Pocket");
    ASSERT_TRUE(id);
    // The second row stores neither an id nor a key, which is the unpaired state.
    id->hostId = c.storedHid;
    if (c.storedKey) id->hostSpki = hostSide.spki();
    std::optional<std::string> afterHi;
    FakeHost host;
    host.run([&](Peer& p) {
      p.message();
      // The nonce and key only have to be well formed: `confirmSession` must refuse before any
      // proof is exchanged.
      p.send({{"t", "hi"}, {"sv", 1}, {"hid", hostSide.hid}, {"n", base64Encode(Bytes(16, 1))},
              {"epk", base64Encode(hostSide.spki())}});
      afterHi = p.line();
    });
    auto conn = dial(host);
    ASSERT_TRUE(conn);
    auto start = conn->beginSession(*id);
    // The greeting itself is accepted even from a different host; the stored pairing is compared
    // only in `confirmSession`.
    ASSERT_TRUE(start);
    ASSERT_TRUE(start->accepted());
    auto end = conn->confirmSession(*start);
    ASSERT_FALSE(end);
    EXPECT_NE(end.error().text.find(c.error), std::string::npos) << end.error().text;
    conn.reset();
    host.join();
    // Nothing recorded means the script's read ended with the hang-up, so the phone sent no
    // further line after "hi".
    EXPECT_EQ(afterHi, std::nullopt);
  }
}

}  // namespace
