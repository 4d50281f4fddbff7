#pragma once
// The phone side of the host's line protocol: a long-term identity kept in one file, and a
// blocking TCP connection that runs the two SV1 handshakes and seals every line once a
// session is open. The command-line phone and the host's protocol tests both drive it.
//
//   pairing:  phone -> pair.begin {dev, spk, epk, name, plat}
//             host  -> pair.hi {sv, hid, spk, epk, name, os}   or pair.no {why}
//             phone -> pair.conf {mac = mac_p}
//             host  -> pair.ok {mac = mac_h}                   or pair.no {why}
//   session:  phone -> hello {v, name, sv, tag, n, epk}
//             host  -> hi {..., sv, hid, n, epk}               or sv.no {why}
//             phone -> sv.conf {mac = mac_p}
//             host  -> sv.ok {mac = mac_h} (never sealed)      or sv.no {why}
//             then every line is sealed, both counters starting at 0.
//
// A PhoneConn belongs to one thread at a time.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "wire/protocol.h"
#include "wire/wire_out.h"
#include "secure/bytes.h"
#include "secure/sv1_primitives.h"

inline constexpr uint16_t phoneDefaultPort = protocol::kPort;
inline constexpr const char* phoneDefaultPlatform = "cli";

// --- Identity.

// The phone's long-term state: who it is, its static key, and the host it paired with.
struct PhoneIdentity {
  std::string dev, name, plat;  // device id (32 hex characters), display name, platform
  sv1PrivateKey key;            // static P-256 key
  std::string hostId;           // "hid" learned at pairing; empty until paired
  Bytes hostSpki;               // the host's static SPKI from "pair.hi"

  bool paired() const { return !hostId.empty() && !hostSpki.empty(); }
  Bytes spki() const { return sv1MarshalPublic(key.pub); }
};

// A fresh device id and static key, platform "cli", not paired.
Result<PhoneIdentity> newPhoneIdentity(std::string name);
// The identity file is a JSON object: "dev", "name", "plat", "key" (the Base64 scalar),
// "hid" and "hspk" (Base64 SPKI), the last two empty until paired.
Result<PhoneIdentity> loadPhoneIdentity(const std::string& path);
// Replaces the file through a temporary one beside it, readable by the owner only where the
// file system supports that.
Status savePhoneIdentity(const PhoneIdentity& identity, const std::string& path);

// --- Addresses.

struct PhoneAddress {
  std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
  uint16_t port = phoneDefaultPort;
};

// "HOST", "HOST:PORT", "[IPv6]" or "[IPv6]:PORT"; a bare IPv6 address (two or more colons)
// takes the default port. Ports are 1 to 65535.
Result<PhoneAddress> parsePhoneAddress(std::string_view text,
                                       uint16_t defaultPort = phoneDefaultPort);

// --- Handshake records.

// What "pair.begin" sent and what came back. A refusal is a value (t "pair.no"); only a
// transport failure, a missing reply or an unusable "pair.hi" is an error.
struct PairingStart {
  std::string line;            // the reply as received (opened, if it came sealed)
  std::string t, why;          // "pair.hi" or "pair.no"; the reason of a refusal
  std::string hid, hostName, os;
  int64_t sv = 0;
  Bytes hostSpki, hostEpk;     // decoded from "pair.hi"
  // What the confirmation needs: exactly what this phone sent.
  std::string dev, name;
  Bytes phoneSpki, phoneEpk;
  sv1PrivateKey ephemeral;

  bool accepted() const { return t == "pair.hi"; }
};

struct PairingEnd {
  std::string line, t, why;    // "pair.ok" or "pair.no"
  Bytes hostMac;               // the "mac" of "pair.ok", already checked against mac_h

  bool accepted() const { return t == "pair.ok"; }
};

// What "hello" sent and what came back ("hi" or "sv.no").
struct SessionStart {
  std::string line, t, why;
  std::string hid, hostName, os;
  int64_t sv = 0, v = 0;
  Bytes hostNonce, hostEpk;    // "n" and "epk" of "hi"; empty when absent
  // What the confirmation needs.
  std::string dev, hostId;     // the identity's, not the reply's
  Bytes phoneSpki, hostSpki;   // the host's static key as stored at pairing
  sv1PrivateKey staticKey, ephemeral;
  Bytes phoneNonce, phoneEpk;

  bool accepted() const { return t == "hi"; }
};

struct SessionEnd {
  std::string line, t, why;    // "sv.ok" or "sv.no"
  Bytes hostMac;
  SecretBytes keyOut, keyIn;   // k_phone_to_host and k_host_to_phone, set when accepted

  bool accepted() const { return t == "sv.ok"; }
};

// --- Connection.

class PhoneConn {
 public:
  static Result<std::unique_ptr<PhoneConn>> connect(const std::string& host, uint16_t port,
                                                    std::chrono::milliseconds timeout);
  // The same protocol through the phone page's door: an HTTP upgrade on the host's port,
  // then one WebSocket text message per line. `hostHeader` names the host as a browser's
  // address bar would ("pc.local:50808"; host:port when empty); the Origin is the page's.
  static Result<std::unique_ptr<PhoneConn>> connectWebSocket(const std::string& host, uint16_t port,
                                                             std::chrono::milliseconds timeout,
                                                             std::string hostHeader = {});
  ~PhoneConn();
  PhoneConn(const PhoneConn&) = delete;
  PhoneConn& operator=(const PhoneConn&) = delete;

  // Raw lines.
  Status writeLine(std::string_view line);  // adds "\n"
  Status writeRaw(std::string_view bytes);
  // The next line without its "\n"; nothing on time-out or close.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // True when the host closed the connection within the time-out (anything it still sends
  // is read and dropped).
  bool waitClosed(std::chrono::milliseconds timeout);
  void close();
  // The host closed the connection, or reading or writing failed.
  bool closed() const { return eof_; }

  // Messages: sealed once a session is open, plain before.
  Status send(const OutMap& message);
  // The line send() would write for this JSON text (without its "\n"), counted as sent:
  // for writing many lines at once with writeRaw.
  Result<std::string> sealLine(std::string_view json);
  // The JSON text as given, sealed when the session is open: for messages an OutMap cannot
  // express (wrong types on purpose) and for the command line's arguments.
  Status sendJSON(std::string_view json);
  // The next message: opened when the session is open and the line is sealed, otherwise the
  // line as received. Nothing on time-out, close, or a sealed line that fails to open (after
  // which openFailed() is true and nothing more is opened).
  std::optional<std::string> receive(std::chrono::milliseconds timeout);
  bool lastReceiveSealed() const { return lastSealed_; }
  bool openFailed() const { return openFailed_; }
  bool sessionOpen() const { return open_; }

  // Handshake steps, each usable on its own. Each sends through send() (so sealed inside an
  // open session) and waits up to the reply time-out for its answer; other messages that
  // arrive meanwhile are kept for receive(). A refusal is a value, not an error.
  Result<PairingStart> beginPairing(const PhoneIdentity& identity);
  // Computes mac_p from the code, sends "pair.conf" and reads the answer. On "pair.ok" with
  // the right mac_h the identity learns the host's id and static key; "pair.ok" with any
  // other mac is an error, and the identity is left alone.
  Result<PairingEnd> confirmPairing(PhoneIdentity& identity, const PairingStart& start,
                                    std::string_view code);
  Status cancelPairing();
  // "hello" with "sv" 1 and a fresh nonce and ephemeral key. An accepted request ("hi") ends
  // any session open on this connection: the host now waits for "sv.conf" in the clear.
  Result<SessionStart> beginSession(const PhoneIdentity& identity, int64_t version = 2);
  // Derives the keys, sends "sv.conf" and reads the unsealed answer. On "sv.ok" with the
  // right mac_h the connection switches to sealed lines with both counters at 0; "sv.ok"
  // with any other mac is an error. Any answer ends a session that was open before.
  Result<SessionEnd> confirmSession(const SessionStart& start);

  // Both steps of each handshake; a refusal is an error such as "pair.no: mac".
  Status pair(PhoneIdentity& identity, std::string_view code);
  Status openSession(const PhoneIdentity& identity, int64_t version = 2);

  // How long each handshake step waits for its answer (10 s unless changed).
  void setReplyTimeout(std::chrono::milliseconds t) { replyTimeout_ = t; }

  // WebSocket only: one frame as given (masked as a browser's are unless told otherwise),
  // outside the line framing, for tests of what the host does with odd frames.
  Status writeFrame(uint8_t opcode, std::string_view payload, bool fin = true, bool masked = true);
  // Bytes onto the connection as they are, outside any framing.
  Status writeWire(std::string_view bytes) { return writeSocket(bytes); }
  bool isWebSocket() const { return ws_; }
  // The code of the host's close frame, once one came.
  std::optional<uint16_t> closeCode() const { return closeCode_; }
  // Pongs the host sent back, in order.
  const std::vector<std::string>& pongs() const { return pongs_; }

  // Test access.
  uint64_t counterOut() const { return counterOut_; }
  uint64_t counterIn() const { return counterIn_; }
  std::string lastSealedLine() const { return lastSealedLine_; }

 private:
  struct Net;  // the socket and its event loop, kept out of this header
  PhoneConn();
  bool fill(std::chrono::steady_clock::time_point deadline);
  Status writeAll(std::string_view bytes);
  Status writeSocket(std::string_view bytes);
  // Host frames from wsIn_ into lines in buf_.
  void takeFrames();
  Status sendText(std::string_view json);
  // The next message whose "t" is one of the two wanted, with everything else kept for
  // receive(). Sealed lines are opened while the session is open.
  Result<std::string> awaitReply(std::string_view want1, std::string_view want2);
  // A received line as a message: opened when it is sealed, as it is otherwise.
  std::optional<std::string> unwrap(std::string line);
  void endSession();

  std::unique_ptr<Net> net_;
  std::string buf_;
  bool eof_ = false;
  bool ws_ = false;
  std::string wsIn_, wsOut_, wsMessage_;
  std::optional<uint16_t> closeCode_;
  std::vector<std::string> pongs_;

  bool open_ = false, openFailed_ = false, lastSealed_ = false;
  SecretBytes keyOut_, keyIn_;
  uint64_t counterOut_ = 0, counterIn_ = 0;
  std::string lastSealedLine_;
  // Messages that arrived while a handshake step waited for its answer.
  std::deque<std::pair<std::string, bool>> held_;
  std::chrono::milliseconds replyTimeout_{10000};
};
