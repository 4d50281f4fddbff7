// The phone's connection: lines over TCP with time-outs, and sealed lines once a session is
// open. Every blocking wait runs the connection's own event loop until a deadline, so
// nothing here depends on the operating system's socket calls directly.
#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "secure/crypto.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_seal.h"
#include "tools/phone/phone.h"
#include "web/websocket.h"

using asio::ip::tcp;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Host lines are at most a few mebibytes (screen frames); anything far beyond that is a
// broken peer, not a message.
constexpr size_t maxLineBytes = 16u << 20;
// The most one read takes from the socket; a longer line or frame arrives over several fill()
// calls.
constexpr size_t readChunk = 65536;
// A write that cannot finish in this time has a dead or stuck host behind it.
constexpr milliseconds writeTimeout{10000};

// A frame as a browser sends it: masked with four random bytes.
std::string maskedFrame(uint8_t opcode, std::string_view payload, bool fin, bool masked) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0F));
  uint8_t maskBit = masked ? 0x80 : 0;
  size_t n = payload.size();
  // Lengths up to 125 fit in the second byte itself. 126 and 127 are markers there, saying that
  // two or eight length bytes follow.
  if (n < 126) {
    f += static_cast<char>(maskBit | n);
  } else if (n <= 0xFFFF) {
    // For n = 300 the bytes are the marker 126, then 0x01 and 0x2C, high byte first.
    f += static_cast<char>(maskBit | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(maskBit | 127);
    // The widening to 64 bits comes first because shifting a 32-bit size_t by 56 would be
    // undefined.
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xFF);
  }
  if (!masked) return f.append(payload);
  auto key = sv1RandomBytes(4);
  uint8_t mask[4] = {1, 2, 3, 4};
  if (key) std::copy(key->begin(), key->end(), mask);
  f.append(reinterpret_cast<const char*>(mask), 4);
  // The key repeats every four bytes, and the receiver undoes the mask with the same XOR, using
  // the key sent just before the payload.
  for (size_t i = 0; i < n; i++) f += static_cast<char>(payload[i] ^ mask[i & 3]);
  return f;
}

}  // namespace

// The member order matters: sock is built on io and must be destroyed before it. chunk keeps its
// size, so a pending read can point into it.
struct PhoneConn::Net {
  asio::io_context io;
  tcp::socket sock{io};
  std::vector<char> chunk = std::vector<char>(readChunk);

  // Runs the loop until the operation's handler has run or the deadline passes; on time-out
  // the operation is cancelled and its handler still runs before this returns, so handlers
  // may safely refer to the caller's locals.
  template <class Cancel>
  bool runUntil(const bool& done, steady_clock::time_point deadline, Cancel cancel) {
    // A context that ran out of work stays stopped, and would return at once without running the
    // new operation's handler.
    io.restart();
    while (!done && steady_clock::now() < deadline) {
      // Zero means either that the deadline passed or that no work is left. Only the second leaves
      // the context stopped, and looping on would then spin until the deadline.
      if (io.run_one_until(deadline) == 0 && io.stopped()) break;
    }
    // The handler's word counts before the clock's, so an operation that finishes right at the
    // deadline is a success.
    if (done) return true;
    cancel();
    // The first loop may have left the context stopped, and then the cancelled operation's handler
    // would not run below.
    io.restart();
    while (!done) {
      if (io.run_one() == 0) break;
    }
    // False even if the handler ran during the drain. A caller that cares, as fill() does, looks
    // at what its handler stored.
    return false;
  }
};

PhoneConn::PhoneConn() : net_(std::make_unique<Net>()) {}

// Defined here, where Net is a complete type, because the unique_ptr in the header cannot delete
// it otherwise.
PhoneConn::~PhoneConn() { close(); }

Result<std::unique_ptr<PhoneConn>> PhoneConn::connect(const std::string& host, uint16_t port,
                                                      milliseconds timeout) {
  // make_unique cannot reach the private constructor.
  std::unique_ptr<PhoneConn> conn(new PhoneConn());
  Net& net = *conn->net_;
  // One deadline covers both steps: with a time-out of 5000 ms, a lookup that takes 2000 leaves
  // 3000 for connecting.
  auto deadline = steady_clock::now() + timeout;

  // Name resolution, then the first address that answers.
  tcp::resolver resolver(net.io);
  bool resolved = false;
  asio::error_code resolveErr;
  tcp::resolver::results_type endpoints;
  resolver.async_resolve(host, std::to_string(port),
                         [&](const asio::error_code& e, tcp::resolver::results_type r) {
                           resolveErr = e;
                           endpoints = std::move(r);
                           resolved = true;
                         });
  if (!net.runUntil(resolved, deadline, [&] { resolver.cancel(); }))
    return Error("cannot resolve " + host + ": timed out");
  if (resolveErr) return Error("cannot resolve " + host + ": " + resolveErr.message());

  bool connected = false;
  asio::error_code connectErr;
  asio::async_connect(net.sock, endpoints, [&](const asio::error_code& e, const tcp::endpoint&) {
    connectErr = e;
    connected = true;
  });
  if (!net.runUntil(connected, deadline, [&] {
        asio::error_code ignored;
        // Closing ends the whole attempt. Cancelling would fail just the current address, and
        // async_connect would move on to the next one.
        net.sock.close(ignored);
      }))
    return Error("cannot connect to " + host + ":" + std::to_string(port) + ": timed out");
  if (connectErr)
    return Error("cannot connect to " + host + ":" + std::to_string(port) + ": " +
                 connectErr.message());
  asio::error_code ignored;
  // Without this a short line could be held back until the previous one is acknowledged. A failure
  // costs only speed, so it is ignored.
  net.sock.set_option(tcp::no_delay(true), ignored);
  return conn;
}

Result<std::unique_ptr<PhoneConn>> PhoneConn::connectWebSocket(const std::string& host, uint16_t port,
                                                               milliseconds timeout, std::string hostHeader) {
  // The time-out is spent twice, once on connecting and once on waiting for the upgrade's answer,
  // with the request's own write limit in between.
  auto c = connect(host, port, timeout);
  if (!c) return c.error();
  std::unique_ptr<PhoneConn> conn = std::move(*c);
  if (hostHeader.empty()) hostHeader = host + ":" + std::to_string(port);
  auto nonce = sv1RandomBytes(16);
  if (!nonce) return nonce.error();
  std::string key = base64Encode(*nonce);
  std::string request = "GET /ws HTTP/1.1\r\nHost: " + hostHeader + "\r\nOrigin: http://" + hostHeader +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                        "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (Status st = conn->writeSocket(request); !st) return st.error();
  auto deadline = steady_clock::now() + timeout;
  size_t end;
  // ws_ is still false here, so fill() puts the HTTP answer into buf_ as plain bytes.
  while ((end = conn->buf_.find("\r\n\r\n")) == std::string::npos) {
    if (conn->buf_.size() > 16384 || !conn->fill(deadline)) return Error("no answer to the WebSocket upgrade");
    // fill() can still return data after the deadline, so the clock is checked here as well; a
    // header completed by that last read still counts.
    if (steady_clock::now() >= deadline && conn->buf_.find("\r\n\r\n") == std::string::npos)
      return Error("no answer to the WebSocket upgrade");
  }
  // The cut falls before the blank line, so the last header has no line end of its own. That is
  // why the accept check below has two forms.
  std::string head = conn->buf_.substr(0, end);
  std::string status = head.substr(0, head.find("\r\n"));
  if (status.rfind("HTTP/1.1 101", 0) != 0) return Error("upgrade refused: " + status);
  // The host proves it read this request: SHA-1 of the key and the RFC's fixed GUID.
  if (head.find("\r\nSec-WebSocket-Accept: " + ws::acceptFor(key) + "\r\n") == std::string::npos &&
      !head.ends_with("\r\nSec-WebSocket-Accept: " + ws::acceptFor(key)))
    return Error("upgrade answered with the wrong Sec-WebSocket-Accept");
  // Bytes after the header are already frames. They are decoded now, since fill() decodes only
  // when new bytes arrive and a line already here would otherwise wait for the next read.
  conn->wsIn_ = conn->buf_.substr(end + 4);
  conn->buf_.clear();
  conn->ws_ = true;
  conn->takeFrames();
  return conn;
}

// Turns each complete frame at the front of wsIn_ into its effect and leaves a partial one for the
// next fill(). The unmasked bytes 81 03 61 62 63 add "abc" and a line feed to buf_, so readLine()
// works alike on both transports.
void PhoneConn::takeFrames() {
  size_t at = 0;
  while (true) {
    // The views point into wsIn_, so it must not change until the erase after the loop.
    std::string_view in = std::string_view(wsIn_).substr(at);
    if (in.size() < 2) break;
    // char may be signed; without the cast a byte of 0x80 or more would spread its sign bits into
    // the length.
    auto b = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
    bool fin = b(0) & 0x80;
    uint8_t op = b(0) & 0x0F;
    size_t lenBytes = (b(1) & 0x7F) == 126 ? 2 : (b(1) & 0x7F) == 127 ? 8 : 0;
    bool masked = b(1) & 0x80;
    size_t headLen = 2 + lenBytes + (masked ? 4 : 0);
    if (in.size() < headLen) break;
    uint64_t len = b(1) & 0x7F;
    if (lenBytes) {
      len = 0;
      for (size_t i = 0; i < lenBytes; i++) len = len << 8 | b(2 + i);
    }
    if (masked || len > maxLineBytes) {
      // A host never masks; a frame this large is a broken peer.
      close();
      return;
    }
    // headLen is known to fit by now, so the subtraction cannot wrap.
    if (in.size() - headLen < len) break;
    std::string_view payload = in.substr(headLen, static_cast<size_t>(len));
    at += headLen + static_cast<size_t>(len);
    if (op == 0x1 || op == 0x0) {
      // Fragments gather in a member because a message may span several calls, and control frames
      // may arrive between its parts.
      wsMessage_.append(payload);
      if (fin) {
        buf_ += wsMessage_;
        buf_ += '\n';
        wsMessage_.clear();
      }
    } else if (op == 0x9) {
      (void)writeSocket(maskedFrame(0xA, payload, true, true));
    } else if (op == 0xA) {
      pongs_.emplace_back(payload);
    } else if (op == 0x8) {
      // The code is two bytes, high first: 03 E8 gives 1000. 1005 is the protocol's value for a
      // close frame without a code.
      closeCode_ = payload.size() >= 2 ? static_cast<uint16_t>(static_cast<uint8_t>(payload[0]) << 8 |
                                                              static_cast<uint8_t>(payload[1]))
                                       : uint16_t{1005};
      // Lines decoded before the close frame stay in buf_, and readLine() still hands them out.
      eof_ = true;
      break;
    }
  }
  // One erase for all the frames taken, instead of shifting the remaining bytes after each.
  wsIn_.erase(0, at);
}

// May be called repeatedly. It leaves buf_ alone, so whole lines already received can still be
// read.
void PhoneConn::close() {
  asio::error_code ignored;
  if (net_ && net_->sock.is_open()) {
    net_->sock.shutdown(tcp::socket::shutdown_both, ignored);
    net_->sock.close(ignored);
  }
  eof_ = true;
}

// --- Raw lines.

Status PhoneConn::writeAll(std::string_view bytes) {
  if (!ws_) return writeSocket(bytes);
  // Each whole line becomes one text message; a part line waits for its end.
  wsOut_.append(bytes);
  std::string frames;
  size_t start = 0, lf;
  // Writing "a\nb" sends one frame holding "a" and keeps "b" in wsOut_ until a later write brings
  // its line feed.
  while ((lf = wsOut_.find('\n', start)) != std::string::npos) {
    frames += maskedFrame(0x1, std::string_view(wsOut_).substr(start, lf - start), true, true);
    start = lf + 1;
  }
  wsOut_.erase(0, start);
  // With no whole line nothing is sent, so success here says nothing about the state of the
  // connection.
  if (frames.empty()) return Status::ok();
  return writeSocket(frames);
}

Status PhoneConn::writeFrame(uint8_t opcode, std::string_view payload, bool fin, bool masked) {
  return writeSocket(maskedFrame(opcode, payload, fin, masked));
}

Status PhoneConn::writeSocket(std::string_view bytes) {
  if (eof_ || !net_->sock.is_open()) return Error("connection closed");
  bool done = false;
  asio::error_code err;
  // asio does not copy the bytes. They and the locals stay valid because runUntil() returns only
  // after the handler has run.
  asio::async_write(net_->sock, asio::buffer(bytes.data(), bytes.size()),
                    [&](const asio::error_code& e, size_t) {
                      err = e;
                      done = true;
                    });
  bool finished = net_->runUntil(done, steady_clock::now() + writeTimeout, [&] {
    asio::error_code ignored;
    net_->sock.cancel(ignored);
  });
  if (!finished || err) {
    // Part of the line may have left: the stream can no longer be framed.
    close();
    return Error(finished ? "write failed: " + err.message() : std::string("write timed out"));
  }
  return Status::ok();
}

Status PhoneConn::writeLine(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  return writeAll(out);
}

Status PhoneConn::writeRaw(std::string_view bytes) { return writeAll(bytes); }

// Makes one read and files its bytes by transport. False means there is nothing new to look at;
// eof_ tells a closed connection from a time-out.
bool PhoneConn::fill(steady_clock::time_point deadline) {
  if (eof_ || !net_->sock.is_open()) return false;
  bool done = false;
  asio::error_code err;
  size_t got = 0;
  net_->sock.async_read_some(asio::buffer(net_->chunk), [&](const asio::error_code& e, size_t n) {
    err = e;
    got = n;
    done = true;
  });
  net_->runUntil(done, deadline, [&] {
    asio::error_code ignored;
    net_->sock.cancel(ignored);
  });
  // A cancelled read may still have completed with data; keep it either way.
  if (got > 0 && ws_) {
    wsIn_.append(net_->chunk.data(), got);
    takeFrames();
  } else if (got > 0) {
    buf_.append(net_->chunk.data(), got);
  }
  // A time-out is not the end of the connection, so eof_ stays unset and a later call can read on.
  if (err == asio::error::operation_aborted || !done) return got > 0;
  if (err || got == 0) {
    eof_ = true;
    return false;
  }
  // Also true when takeFrames() has just met a close frame, so the caller still looks at the lines
  // that came before it.
  return true;
}

std::optional<std::string> PhoneConn::readLine(milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  // Bytes already searched are skipped, so a long line arriving in many chunks is not scanned from
  // its start each time.
  size_t scanned = 0;
  while (true) {
    size_t lf = buf_.find('\n', scanned);
    if (lf != std::string::npos) {
      std::string line = buf_.substr(0, lf);
      buf_.erase(0, lf + 1);
      return line;
    }
    scanned = buf_.size();
    if (buf_.size() > maxLineBytes) {
      buf_.clear();
      close();
      return std::nullopt;
    }
    // Past the deadline this still takes what has already arrived.
    if (!fill(deadline)) return std::nullopt;
  }
}

bool PhoneConn::waitClosed(milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  while (!eof_) {
    if (steady_clock::now() >= deadline) return false;
    // The result is not needed: the loop goes by eof_, which fill() sets when the stream ends or
    // fails.
    fill(deadline);
    buf_.clear();
  }
  return true;
}

// --- Messages.

std::optional<std::string> PhoneConn::unwrap(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Base64 never holds "{", so a plain JSON object is never mistaken for a sealed line.
  bool sealed = open_ && (line.empty() || line.front() != '{');
  // Set before opening is tried, so it is also true for a sealed line that fails to open.
  lastSealed_ = sealed;
  if (!sealed) return line;
  // After one failure all further sealed lines are refused, while plain ones still pass above.
  if (openFailed_) return std::nullopt;
  if (counterIn_ >= sv1CounterLimit) {
    openFailed_ = true;
    return std::nullopt;
  }
  auto record = base64Decode(line);
  if (!record) {
    openFailed_ = true;
    return std::nullopt;
  }
  auto message = sv1Open(*record, keyIn_.view(), sv1PrefixHostToPhone, counterIn_);
  if (!message) {
    // The counters are out of step for good; the host treats this the same way.
    openFailed_ = true;
    return std::nullopt;
  }
  // Moves only after a successful open: the session's first sealed line needs counter 0, the
  // second 1, so a repeated or skipped line fails to open.
  ++counterIn_;
  return std::string(message->begin(), message->end());
}

std::optional<std::string> PhoneConn::receive(milliseconds timeout) {
  // Held messages came earlier than anything still in buf_, so they go first. They were opened on
  // arrival and must not pass through unwrap() again; the sealed flag is restored with each.
  if (!held_.empty()) {
    auto [text, sealed] = std::move(held_.front());
    held_.pop_front();
    lastSealed_ = sealed;
    return text;
  }
  auto line = readLine(timeout);
  if (!line) return std::nullopt;
  return unwrap(std::move(*line));
}

Result<std::string> PhoneConn::sealLine(std::string_view json) {
  if (!open_) return std::string(json);
  if (counterOut_ >= sv1CounterLimit) return Error(sv1ErrCounterExhausted);
  auto sealed = sv1Seal(asBytes(json), keyOut_.view(), sv1PrefixPhoneToHost, counterOut_);
  if (!sealed) return sealed.error();
  // Each sealed line uses up one counter, so lines sealed in advance must be written in the order
  // they were sealed.
  ++counterOut_;
  return base64Encode(*sealed);
}

Status PhoneConn::sendText(std::string_view json) {
  if (!open_) return writeLine(json);
  Result<std::string> line = sealLine(json);
  if (!line) return line.error();
  Status written = writeLine(*line);
  // A line that could not be written was never sent: its counter is taken back.
  if (!written) {
    --counterOut_;
    return written;
  }
  lastSealedLine_ = std::move(*line);
  return Status::ok();
}

Status PhoneConn::send(const OutMap& message) {
  auto json = encodeJSON(message);
  if (!json) return Error("message cannot be encoded as JSON");
  return sendText(*json);
}

Status PhoneConn::sendJSON(std::string_view json) { return sendText(json); }

Result<std::string> PhoneConn::awaitReply(std::string_view want1, std::string_view want2) {
  auto deadline = steady_clock::now() + replyTimeout_;
  while (true) {
    // Worked out anew each turn, so unrelated messages cannot extend the wait. Less than a whole
    // millisecond left rounds to zero and counts as expired.
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return Error("no answer from the host");
    auto line = readLine(left);
    if (!line) {
      if (eof_) return Error("the host closed the connection");
      return Error("no answer from the host");
    }
    auto text = unwrap(std::move(*line));
    if (!text) return Error("a sealed line from the host failed to open");
    // With exceptions off, text that is not JSON gives a discarded value, which is no object, so
    // the message is held like any other unwanted one.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object()) {
      auto t = j.find("t");
      if (t != j.end() && t->is_string()) {
        const auto& type = t->get_ref<const std::string&>();
        if (type == want1 || type == want2) return std::move(*text);
      }
    }
    // The flag is stored with the text because the next line overwrites lastSealed_.
    held_.emplace_back(std::move(*text), lastSealed_);
  }
}

// Returns the connection to plain lines. Messages in held_ survive, as they are already opened and
// need no key.
void PhoneConn::endSession() {
  open_ = false;
  keyOut_.wipe();
  keyIn_.wipe();
  counterOut_ = 0;
  counterIn_ = 0;
}
