/*
 * Serves one connection on the phone port, telling from its first bytes whether it carries HTTP or
 * the protocol's own lines. Bytes read while deciding are kept and replayed, so the next reader
 * sees the stream from its start. An HTTP request gets one answer, and if that is an upgrade, the
 * connection goes on as a WebSocket whose payload feeds serveConnection just as plain lines do.
 */
#include <chrono>
#include <cstring>

#include "core/conn.h"
#include "core/reader.h"
#include "core/spine.h"
#include "web/http_request.h"
#include "web/site.h"
#include "web/websocket.h"
#include "wire/protocol.h"

namespace {

// A browser's request must be whole within this time of its first byte.
constexpr auto kRequestTime = std::chrono::seconds(10);

// Hands out the bytes already taken off the connection before reading it again.
class Replay {
 public:
  Replay(std::string held, ConnInput& in) : held_(std::move(held)), in_(in) {}
  long operator()(char* buf, size_t n) {
    if (at_ < held_.size()) {
      // With 10 bytes held and n = 4, successive calls return 4, 4 and 2 bytes; only the one after
      // that reads the connection.
      size_t k = std::min(n, held_.size() - at_);
      std::memcpy(buf, held_.data() + at_, k);
      at_ += k;
      // The swap frees the buffer, which clear() could keep for the connection's whole life.
      if (at_ == held_.size()) std::string().swap(held_), at_ = 0;
      return static_cast<long>(k);
    }
    return in_.read(buf, n);
  }

 private:
  std::string held_;
  size_t at_ = 0;
  ConnInput& in_;
};

void serveWebSocket(Spine& host, connState& c, ConnInput& in, std::string rest) {
  c.useWebSocket();
  Replay source(std::move(rest), in);
  ws::InboundStream stream([&](char* b, size_t n) { return source(b, n); }, protocol::kMaxLine - 1,
                           [&](ws::Opcode op, std::string_view payload) {
                             if (op == ws::ping) c.sendRaw(ws::frame(ws::pong, payload));
                           });
  // One more connection kind: the same reader, gate, handshake and clean-up as a line.
  serveConnection(host, c, [&](char* b, size_t n) { return stream.read(b, n); });
  // The closing handshake: the phone's own code echoed, or why the host ends it.
  uint16_t code = ws::normalClosure;
  // A stream failure outranks the phone's code. 1005 stands for "no code received" and may not be
  // sent in a close frame, so the normal code stays.
  if (stream.failure())
    code = *stream.failure();
  else if (stream.phoneClosed() && *stream.phoneClosed() != 1005)
    code = *stream.phoneClosed();
  c.sendRaw(ws::closeFrame(code));
}

}  // namespace

void servePhonePort(Spine& host, connState& c, ConnInput& in) {
  std::string got;
  char buf[4096];
  FirstBytes kind = FirstBytes::undecided;
  Clock::Mono firstByte{};
  while (kind == FirstBytes::undecided) {
    long n = in.read(buf, sizeof buf);
    // If the input ends while still undecided, what came is served as lines.
    if (n <= 0) break;
    if (got.empty()) firstByte = host.clock.monoNow();
    got.append(buf, static_cast<size_t>(n));
    kind = classifyFirstBytes(got);
  }
  if (kind != FirstBytes::http) {
    Replay source(std::move(got), in);
    serveConnection(host, c, [&](char* b, size_t n) { return source(b, n); });
    return;
  }

  // Counted from the first byte, not from here: a request recognised after 3 seconds has 7 left.
  in.setDeadline(firstByte + kRequestTime);
  HttpRequest req;
  size_t used = 0;
  HeadStatus st;
  while ((st = parseRequestHead(got, req, used)) == HeadStatus::incomplete) {
    long n = in.read(buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  // Lifted so that it cannot cut off a WebSocket that follows.
  in.setDeadline(std::nullopt);
  WebAnswer a;
  if (st == HeadStatus::incomplete) {
    if (!in.timedOut()) return;  // the browser went away
    a = host.page.failure(408);
  } else if (st == HeadStatus::malformed) {
    a = host.page.failure(400);
  } else if (st == HeadStatus::tooLarge) {
    a = host.page.failure(431);
  } else {
    a = host.page.answer(req);
  }
  c.sendRaw(a.head + a.body);
  // A 304 counts too: the browser already holds the page.
  if (st == HeadStatus::complete && (a.status == 200 || a.status == 304) && req.target == "/")
    host.desktop.phoneReached();
  if (!a.upgrade) return;
  // Only the request head goes; bytes behind it may already be WebSocket frames.
  got.erase(0, used);
  serveWebSocket(host, c, in, std::move(got));
}
