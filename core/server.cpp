#include "core/server.h"

#include <asio.hpp>
#include <chrono>

#include "base/ticker.h"
#include "platform/net_options.h"

using asio::ip::tcp;

struct ServerNet {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp::endpoint local;
};

struct ServerConn {
  std::shared_ptr<tcp::socket> sock;
  std::unique_ptr<connState> conn;
  Worker reader;
};

namespace {

class SocketSink final : public LineSink {
 public:
  explicit SocketSink(std::shared_ptr<tcp::socket> s) : s_(std::move(s)) {}
  Written write(std::string_view bytes) override {
    asio::error_code ec;
    asio::write(*s_, asio::buffer(bytes.data(), bytes.size()), ec);
    if (!ec) return Written::ok;
    return ec == asio::error::timed_out ? Written::stalled : Written::failed;
  }
  void abort() override {
    // Shutting down wakes blocked reads and writes without freeing the socket under them
    // (where it does not, the reader wakes on its own and sees the connection closed).
    asio::error_code ec;
    s_->shutdown(tcp::socket::shutdown_both, ec);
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

Server::Server(Log& log, Clock& clock, ConnLimits limits, Serve serve)
    : log_(log), clock_(clock), limits_(limits), serve_(std::move(serve)), net_(std::make_unique<ServerNet>()) {}

Server::~Server() { stop(); }

Status Server::listen(uint16_t preferredPort) {
  asio::error_code ec = openListener(net_->acceptor, preferredPort);
  if (ec && preferredPort != 0) ec = openListener(net_->acceptor, 0);
  if (ec) return Error(ec.message());
  net_->local = net_->acceptor.local_endpoint(ec);
  port_ = net_->local.port();
  return Status::ok();
}

void Server::startAccepting() {
  acceptor_.start([this](const StopSignal& stop) { acceptLoop(stop); });
  watch_.start([this](const StopSignal& stop) { watchLoop(stop); });
}

void Server::acceptLoop(const StopSignal& stop) {
  while (!stop.raised() && !stopping_.load()) {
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
    setConnectionWakeups(*sock, std::chrono::milliseconds(250),
                         std::chrono::duration_cast<std::chrono::milliseconds>(limits_.writeStall));
    auto sc = std::make_shared<ServerConn>();
    sc->sock = sock;
    {
      std::lock_guard<std::mutex> lk(mu_);
      uint64_t id = nextId_++;
      sc->conn = std::make_unique<connState>(id, std::make_unique<SocketSink>(sock), peerText(*sock), log_,
                                             clock_, limits_);
      conns_[id] = sc;
      sc->reader.start([this, sc](const StopSignal&) { serveOne(sc); });
    }
    reapFinished();
  }
}

void Server::serveOne(const std::shared_ptr<ServerConn>& sc) {
  connState& c = *sc->conn;
  serve_(c, [&](char* buf, size_t n) -> long {
    while (true) {
      asio::error_code ec;
      size_t got = sc->sock->read_some(asio::buffer(buf, n), ec);
      if (isReadWakeup(ec)) {
        if (c.closed() || stopping_.load()) return -1;
        continue;
      }
      if (ec == asio::error::eof) return 0;
      if (ec) return -1;
      return static_cast<long>(got);
    }
  });
  c.finishWriting();
  asio::error_code ec;
  sc->sock->shutdown(tcp::socket::shutdown_both, ec);
  std::lock_guard<std::mutex> lk(mu_);
  conns_.erase(c.id());
  // A thread cannot join itself: the accept loop or the watch does it.
  finished_.push_back(sc);
}

void Server::reapFinished() {
  std::vector<std::shared_ptr<ServerConn>> done;
  {
    std::lock_guard<std::mutex> lk(mu_);
    done.swap(finished_);
  }
  for (auto& sc : done) {
    sc->reader.stop();
    asio::error_code ec;
    sc->sock->close(ec);
  }
}

void Server::watchLoop(const StopSignal& stop) {
  // Often enough that a stall is caught within a small part of its limit.
  auto period = std::min<std::chrono::nanoseconds>(std::chrono::seconds(1), limits_.writeStall / 4);
  Ticker tick(clock_, period);
  while (tick.wait(stop)) {
    std::vector<std::shared_ptr<ServerConn>> live;
    {
      std::lock_guard<std::mutex> lk(mu_);
      for (auto& [id, sc] : conns_) live.push_back(sc);
    }
    Clock::Mono now = clock_.monoNow();
    for (auto& sc : live) sc->conn->checkStall(now);
    reapFinished();
  }
}

size_t Server::connectionCount() {
  std::lock_guard<std::mutex> lk(mu_);
  return conns_.size();
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  if (acceptor_.running()) {
    // Wake the blocking accept by connecting to ourselves.
    asio::error_code ec;
    tcp::socket poke(net_->io);
    asio::ip::address loop = net_->local.address().is_v6()
                                 ? asio::ip::address(asio::ip::address_v6::loopback())
                                 : asio::ip::address(asio::ip::address_v4::loopback());
    poke.connect(tcp::endpoint(loop, port_), ec);
    acceptor_.stop();
    poke.close(ec);
  }
  asio::error_code ec;
  net_->acceptor.close(ec);
  std::vector<std::shared_ptr<ServerConn>> live;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& [id, sc] : conns_) live.push_back(sc);
  }
  // Shutting down wakes a blocked read; each reader then cleans its connection up.
  for (auto& sc : live) sc->sock->shutdown(tcp::socket::shutdown_both, ec);
  for (auto& sc : live) sc->reader.stop();
  watch_.stop();
  reapFinished();
}
