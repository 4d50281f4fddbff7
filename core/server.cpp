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
  // When its reads must end (clock ticks; 0 for never), and whether that came: the watch
  // wakes a blocked read by shutting the receiving side, so an answer can still go out.
  std::atomic<int64_t> deadline{0};
  std::atomic<bool> timedOut{false};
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
    : log_(log),
      clock_(clock),
      limits_(limits),
      serve_(std::move(serve)),
      closings_(log, clock),
      net_(std::make_unique<ServerNet>()) {}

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
    makeRoom();
    auto sc = std::make_shared<ServerConn>();
    sc->sock = sock;
    {
      std::lock_guard<std::mutex> lk(mu_);
      uint64_t id = nextId_++;
      sc->conn = std::make_unique<connState>(id, std::make_unique<SocketSink>(sock), peerText(*sock), log_,
                                             clock_, limits_, &closings_);
      conns_[id] = sc;
      sc->reader.start([this, sc](const StopSignal&) { serveOne(sc); });
    }
    reapFinished();
  }
}

namespace {
// Reads that wake every so often to notice a closed connection, a stopping server or a
// deadline.
class SocketInput final : public ConnInput {
 public:
  SocketInput(ServerConn& sc, const std::atomic<bool>& stopping, Clock& clock)
      : sc_(sc), stopping_(stopping), clock_(clock) {}
  long read(char* buf, size_t n) override {
    while (true) {
      if (passed()) return -1;
      asio::error_code ec;
      size_t got = sc_.sock->read_some(asio::buffer(buf, n), ec);
      if (isReadWakeup(ec)) {
        if (sc_.conn->closed() || stopping_.load()) return -1;
        continue;
      }
      if (sc_.timedOut.load()) return -1;
      if (ec == asio::error::eof) return 0;
      if (ec) return -1;
      return static_cast<long>(got);
    }
  }
  void setDeadline(std::optional<Clock::Mono> deadline) override {
    sc_.deadline.store(deadline ? std::max<int64_t>(1, deadline->time_since_epoch().count()) : 0);
  }
  bool timedOut() const override { return sc_.timedOut.load(); }

 private:
  bool passed() {
    int64_t d = sc_.deadline.load();
    if (d != 0 && clock_.monoNow().time_since_epoch().count() >= d) sc_.timedOut.store(true);
    return sc_.timedOut.load();
  }

  ServerConn& sc_;
  const std::atomic<bool>& stopping_;
  Clock& clock_;
};
}  // namespace

void Server::serveOne(const std::shared_ptr<ServerConn>& sc) {
  connState& c = *sc->conn;
  SocketInput in(*sc, stopping_, clock_);
  serve_(c, in);
  c.finishWriting();
  asio::error_code ec;
  sc->sock->shutdown(tcp::socket::shutdown_both, ec);
  std::lock_guard<std::mutex> lk(mu_);
  conns_.erase(c.id());
  ended_.notify_all();
  // A thread cannot join itself: the accept loop or the watch does it.
  finished_.push_back(sc);
}

namespace {
// Who goes first when strangers must make room: one that has shown nothing yet, then one
// waiting to confirm a session (its tag proves nothing: anyone who saw it can replay
// it), and a phone mid-pairing, whose user may be typing the code, only when nothing
// else is left to close.
int evictionRank(sv1Phase p) {
  switch (p) {
    case phaseSessionPending:
      return 1;
    case phasePairing:
      return 2;
    default:
      return 0;
  }
}
}  // namespace

// Before a newcomer gets its reader: every connection without an open session holds a
// thread, so past the limit the longest-waiting one is closed, and the newcomer waits
// until that reader has left. Open sessions are never counted nor closed here.
void Server::makeRoom() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::unique_lock<std::mutex> lk(mu_);
  while (!stopping_.load()) {
    size_t waiting = 0, closing = 0;
    connState* victim[3] = {nullptr, nullptr, nullptr};
    for (auto& [id, sc] : conns_) {
      sv1Phase p = sc->conn->phase();
      if (p == phaseOpen) continue;
      waiting++;
      if (sc->conn->closed()) {
        closing++;
        continue;
      }
      connState*& v = victim[evictionRank(p)];
      if (!v) v = sc->conn.get();
    }
    if (waiting < limits_.unauthConns) return;
    if (waiting - closing >= limits_.unauthConns) {
      for (connState* v : victim)
        if (v) {
          v->close("too many connections without a session");
          break;
        }
    }
    // A reader that will not leave (its close hooks busy) delays the newcomer, never stops it.
    if (ended_.wait_until(lk, deadline) == std::cv_status::timeout) return;
  }
}

size_t Server::unauthCount() {
  std::lock_guard<std::mutex> lk(mu_);
  size_t n = 0;
  for (auto& [id, sc] : conns_) n += sc->conn->phase() == phaseOpen ? 0 : 1;
  return n;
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
    for (auto& sc : live) {
      sc->conn->checkStall(now);
      int64_t d = sc->deadline.load();
      if (d != 0 && now.time_since_epoch().count() >= d && !sc->timedOut.exchange(true)) {
        asio::error_code ec;
        sc->sock->shutdown(tcp::socket::shutdown_receive, ec);
      }
    }
    reapFinished();
    closings_.flush();
  }
}

size_t Server::connectionCount() {
  std::lock_guard<std::mutex> lk(mu_);
  return conns_.size();
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lk(mu_);
  }
  ended_.notify_all();  // an accept loop making room stops waiting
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
