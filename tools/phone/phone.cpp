// The phone's connection: lines over TCP with time-outs, and sealed lines once a session is
// open. Every blocking wait runs the connection's own event loop until a deadline, so
// nothing here depends on the operating system's socket calls directly.
#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_seal.h"
#include "tools/phone/phone.h"

using asio::ip::tcp;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Host lines are at most a few mebibytes (screen frames); anything far beyond that is a
// broken peer, not a message.
constexpr size_t maxLineBytes = 16u << 20;
constexpr size_t readChunk = 65536;
// A write that cannot finish in this time has a dead or stuck host behind it.
constexpr milliseconds writeTimeout{10000};

}  // namespace

struct PhoneConn::Net {
  asio::io_context io;
  tcp::socket sock{io};
  std::vector<char> chunk = std::vector<char>(readChunk);

  // Runs the loop until the operation's handler has run or the deadline passes; on time-out
  // the operation is cancelled and its handler still runs before this returns, so handlers
  // may safely refer to the caller's locals.
  template <class Cancel>
  bool runUntil(const bool& done, steady_clock::time_point deadline, Cancel cancel) {
    io.restart();
    while (!done && steady_clock::now() < deadline) {
      if (io.run_one_until(deadline) == 0 && io.stopped()) break;
    }
    if (done) return true;
    cancel();
    io.restart();
    while (!done) {
      if (io.run_one() == 0) break;
    }
    return false;
  }
};

PhoneConn::PhoneConn() : net_(std::make_unique<Net>()) {}

PhoneConn::~PhoneConn() { close(); }

Result<std::unique_ptr<PhoneConn>> PhoneConn::connect(const std::string& host, uint16_t port,
                                                      milliseconds timeout) {
  std::unique_ptr<PhoneConn> conn(new PhoneConn());
  Net& net = *conn->net_;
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
        net.sock.close(ignored);
      }))
    return Error("cannot connect to " + host + ":" + std::to_string(port) + ": timed out");
  if (connectErr)
    return Error("cannot connect to " + host + ":" + std::to_string(port) + ": " +
                 connectErr.message());
  asio::error_code ignored;
  net.sock.set_option(tcp::no_delay(true), ignored);
  return conn;
}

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
  if (eof_ || !net_->sock.is_open()) return Error("connection closed");
  bool done = false;
  asio::error_code err;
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
  if (got > 0) buf_.append(net_->chunk.data(), got);
  if (err == asio::error::operation_aborted || !done) return got > 0;
  if (err || got == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

std::optional<std::string> PhoneConn::readLine(milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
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
  lastSealed_ = sealed;
  if (!sealed) return line;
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
  ++counterIn_;
  return std::string(message->begin(), message->end());
}

std::optional<std::string> PhoneConn::receive(milliseconds timeout) {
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
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return Error("no answer from the host");
    auto line = readLine(left);
    if (!line) {
      if (eof_) return Error("the host closed the connection");
      return Error("no answer from the host");
    }
    auto text = unwrap(std::move(*line));
    if (!text) return Error("a sealed line from the host failed to open");
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object()) {
      auto t = j.find("t");
      if (t != j.end() && t->is_string()) {
        const auto& type = t->get_ref<const std::string&>();
        if (type == want1 || type == want2) return std::move(*text);
      }
    }
    held_.emplace_back(std::move(*text), lastSealed_);
  }
}

void PhoneConn::endSession() {
  open_ = false;
  keyOut_.wipe();
  keyIn_.wipe();
  counterOut_ = 0;
  counterIn_ = 0;
}
