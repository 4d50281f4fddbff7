#include "core/server.h"

#include <asio.hpp>
#include <chrono>

#include "core/conn.h"
#include "core/dispatch.h"
#include "core/framing.h"
#include "core/handshake.h"
#include "core/host.h"
#include "core/log.h"
#include "core/msg.h"
#include "input/vitals.h"
#include "platform/net_options.h"

using asio::ip::tcp;

struct ServerNet {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp::endpoint local;
  // Live connections, so stop() can end their reads.
  std::map<uint64_t, std::shared_ptr<tcp::socket>> sockets;
};

namespace {

class SocketSink final : public LineSink {
 public:
  explicit SocketSink(std::shared_ptr<tcp::socket> s) : s_(std::move(s)) {}
  void writeLine(std::string_view line) override {
    static const char lf = '\n';
    std::array<asio::const_buffer, 2> bufs = {asio::buffer(line.data(), line.size()),
                                              asio::buffer(&lf, 1)};
    asio::error_code ec;
    asio::write(*s_, bufs, ec);
  }

 private:
  std::shared_ptr<tcp::socket> s_;
};

std::string peerText(const tcp::socket& s) {
  asio::error_code ec;
  tcp::endpoint ep = s.remote_endpoint(ec);
  if (ec) return "unknown";
  asio::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// Listens on every local address: IPv6 with IPv4 mapped in where the system allows,
// plain IPv4 otherwise.
asio::error_code openListener(tcp::acceptor& acc, uint16_t port) {
  asio::error_code ec;
  for (bool v6 : {true, false}) {
    if (acc.is_open()) acc.close(ec);
    ec.clear();
    tcp::endpoint ep(v6 ? tcp::v6() : tcp::v4(), port);
    acc.open(ep.protocol(), ec);
    if (ec) continue;
    if (v6) acc.set_option(asio::ip::v6_only(false), ec);
    if (ec) continue;
    setListenerAddressUse(acc, ec);
    if (ec) continue;
    acc.bind(ep, ec);
    if (ec) continue;
    acc.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return ec;
  }
  if (acc.is_open()) {
    asio::error_code ignored;
    acc.close(ignored);
  }
  return ec;
}

}  // namespace

Server::Server(Host& host) : host_(host), net_(std::make_unique<ServerNet>()) {}

Server::~Server() { stop(); }

Status Server::listen(uint16_t preferredPort) {
  asio::error_code ec = openListener(net_->acceptor, preferredPort);
  if (ec && preferredPort != 0) ec = openListener(net_->acceptor, 0);
  if (ec) return Error(ec.message());
  net_->local = net_->acceptor.local_endpoint(ec);
  port_ = net_->local.port();
  return Status::ok();
}

void Server::startAccepting() { acceptor_ = std::thread([this] { acceptLoop(); }); }

void Server::acceptLoop() {
  while (!stopping_.load()) {
    auto sock = std::make_shared<tcp::socket>(net_->io);
    asio::error_code ec;
    net_->acceptor.accept(*sock, ec);
    if (stopping_.load()) break;
    if (ec) {
      // Retried at once, with a breath so a persistent failure cannot spin a core.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    sock->set_option(tcp::no_delay(true), ec);
    uint64_t id;
    {
      std::lock_guard<std::mutex> lk(mu_);
      id = nextId_++;
      net_->sockets[id] = sock;
      running_++;
    }
    std::thread([this, id] { handle(id); }).detach();
  }
}

size_t Server::connectionCount() {
  std::lock_guard<std::mutex> lk(mu_);
  return running_;
}

void Server::handle(uint64_t id) {
  serve(id);
  // Everything of the connection is gone by now; only then may stop() return.
  std::lock_guard<std::mutex> lk(mu_);
  running_--;
  idle_.notify_all();
}

void Server::serve(uint64_t id) {
  std::shared_ptr<tcp::socket> sock;
  {
    std::lock_guard<std::mutex> lk(mu_);
    sock = net_->sockets[id];
  }
  connState c(std::make_unique<SocketSink>(sock), peerText(*sock));
  logf("Phone connected: %s", c.peer().c_str());
  host_.notes.setupNotePhoneReached();

  LineReader reader([&](char* buf, size_t n) -> long {
    asio::error_code ec;
    size_t got = sock->read_some(asio::buffer(buf, n), ec);
    if (ec == asio::error::eof) return 0;
    if (ec) return -1;
    return static_cast<long>(got);
  });

  std::string_view line;
  std::string opened;
  bool sealedFailure = false;
  while (reader.next(line) == LineReader::Status::Line) {
    if (sv1IsOpen(c)) {
      Result<std::string> r = sv1OpenLine(c, line);
      if (!r) {
        // A line that does not open ends the session: the phone must start a new one.
        logf("SV1: sealed line failed to open — closing");
        sealedFailure = true;
        break;
      }
      opened = std::move(*r);
      line = opened;
    }
    std::optional<msg> m = decodeMsg(line);
    if (!m) continue;
    if (handleHandshake(host_, c, *m)) continue;
    dispatch(host_, c, *m);
  }
  if (!sealedFailure) {
    bool pairing;
    {
      std::lock_guard<std::mutex> lk(c.mu);
      pairing = c.sv1.isPairing();
    }
    if (pairing && !host_.pairing.live().empty())
      host_.pairing.endedByPhone("The phone disconnected before pairing finished",
                                 "phone disconnected mid-pairing");
  }
  host_.notes.hostNoteSessionClosed();
  if (!sealedFailure) logf("Phone disconnected.");
  stopVitals(c);
  // Latched modifiers and held buttons are host-wide: nobody may be left pressing them.
  host_.input.releaseAllModifiers();

  {
    std::lock_guard<std::mutex> lk(mu_);
    net_->sockets.erase(id);
  }
  asio::error_code ec;
  sock->shutdown(tcp::socket::shutdown_both, ec);
  sock->close(ec);
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) {
    // Wake the blocking accept by connecting to ourselves.
    asio::error_code ec;
    tcp::socket poke(net_->io);
    asio::ip::address loop = net_->local.address().is_v6()
                                 ? asio::ip::address(asio::ip::address_v6::loopback())
                                 : asio::ip::address(asio::ip::address_v4::loopback());
    poke.connect(tcp::endpoint(loop, port_), ec);
    acceptor_.join();
    poke.close(ec);
  }
  asio::error_code ec;
  net_->acceptor.close(ec);
  std::unique_lock<std::mutex> lk(mu_);
  // Shutting down wakes a blocked read on some systems, closing on others.
  for (auto& [id, s] : net_->sockets) {
    s->shutdown(tcp::socket::shutdown_both, ec);
    s->close(ec);
  }
  idle_.wait(lk, [&] { return running_ == 0; });
}
