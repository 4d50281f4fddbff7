// The cast scanner's network over our multicast DNS browser and Asio: portable, so both
// backends share it.
#include "platform/cast_net.h"

#include <asio.hpp>

#include "base/stop_signal.h"
#include "platform/mdns/browser.h"
#include "platform/net_interfaces.h"

namespace {

// Fits an mdns::Browser to the scanner's interface, passing on the instance, port and TXT strings
// and turning addresses into text. Since a browser browses once, a second call here returns its
// error.
class MdnsBrowse final : public ServiceBrowse {
 public:
  explicit MdnsBrowse(std::unique_ptr<mdns::Browser> b) : browser_(std::move(b)) {}

  Status browse(const std::string& serviceType, const std::string& domain,
                std::chrono::steady_clock::time_point deadline, const StopSignal& cancel,
                const std::function<void(const BrowsedService&)>& onEntry) override {
    // The browse finishes before this returns, so the lambda may hold onEntry by reference.
    return browser_->browse(serviceType, domain, deadline, &cancel, [&](const mdns::ServiceEntry& e) {
      BrowsedService s;
      s.instance = e.instance;
      s.port = e.port;
      s.txt = e.txt;
      for (const auto& a : e.ipv4) s.ipv4.push_back(a.to_string());
      onEntry(s);
    });
  }

 private:
  std::unique_ptr<mdns::Browser> browser_;
};

class MdnsBrowsing final : public ServiceBrowsing {
 public:
  explicit MdnsBrowsing(std::vector<std::string> only) : only_(std::move(only)) {}

  // Makes a new Browser at each call, so browsing again means calling open again. With no
  // addresses given it takes the listed network interfaces; otherwise a single entry that is not
  // an IPv4 literal, such as "eth0", fails the whole call.
  Result<std::unique_ptr<ServiceBrowse>> open() override {
    std::vector<IfaceAddress> ifaces;
    if (only_.empty()) {
      auto l = listNetInterfaces();
      if (!l) return l.error();
      ifaces = std::move(*l);
    } else {
      for (const std::string& a : only_) {
        asio::error_code ec;
        auto v4 = asio::ip::make_address_v4(a, ec);
        if (ec) return Error("bad interface address " + a);
        ifaces.push_back(IfaceAddress{"", v4, 8});
      }
    }
    auto b = mdns::Browser::open(ifaces);
    if (!b) return b.error();
    return std::unique_ptr<ServiceBrowse>(new MdnsBrowse(std::move(*b)));
  }

 private:
  std::vector<std::string> only_;
};

}  // namespace

std::unique_ptr<ServiceBrowsing> makeMdnsBrowsing(std::vector<std::string> onlyAddresses) {
  return std::make_unique<MdnsBrowsing>(std::move(onlyAddresses));
}

// Starts one asynchronous connect and runs a private io_context on the calling thread until it
// completes, the limit passes or cancel is raised. A limit of zero gives false without waiting.
bool tcpAnswers(const std::string& address, uint16_t port, std::chrono::milliseconds limit,
                const StopSignal* cancel) {
  asio::error_code ec;
  // Literal addresses only: a name lookup could not be held to the limit.
  asio::ip::address a = asio::ip::make_address(address, ec);
  if (ec || port == 0) return false;
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  bool done = false;
  asio::error_code result = asio::error::timed_out;
  sock.async_connect(asio::ip::tcp::endpoint(a, port), [&](const asio::error_code& e) {
    result = e;
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Short slices, so a cancellation is seen promptly.
  while (!done) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || (cancel && cancel->raised())) break;
    io.run_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
  // The pending handler writes to result and done on this stack frame, so the socket is closed and
  // the handler given time to run before they go.
  if (!done) {
    asio::error_code ignored;
    sock.close(ignored);
    io.run_for(std::chrono::milliseconds(100));  // lets the cancelled handler run
    return false;
  }
  asio::error_code ignored;
  sock.close(ignored);
  // A refused connection also sets done, but with an error code, so it counts as no answer.
  return !result;
}
