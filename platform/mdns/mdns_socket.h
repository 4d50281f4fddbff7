#pragma once
// The UDP side of multicast DNS (RFC 6762 §5, §11): sockets on port 5353 shared with any
// other responder on the computer, joined to 224.0.0.251 and ff02::fb on each interface.
// Driven by the caller's io_context; handlers run on whichever thread runs it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <asio.hpp>

#include "base/result.h"
#include "platform/net_interfaces.h"

namespace mdns {

constexpr uint16_t mdnsPort = 5353;

class MulticastChannel {
 public:
  using Handler = std::function<void(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from)>;

  // Opens the sockets. With ephemeralFallback, a port-5353 socket that cannot be bound is
  // replaced by one on any port, which still hears answers sent back to it alone.
  static Result<std::unique_ptr<MulticastChannel>> open(asio::io_context& io, const std::vector<IfaceAddress>& ifaces,
                                                        bool ephemeralFallback);
  ~MulticastChannel();

  // Starts receiving on every socket; runs until close.
  void startReceive(Handler handler);
  void sendMulticast(const std::vector<uint8_t>& packet);
  void sendTo(const std::vector<uint8_t>& packet, const asio::ip::udp::endpoint& to);
  void close();

 private:
  struct Socket;
  MulticastChannel() = default;
  void receiveNext(Socket& s);

  std::vector<std::unique_ptr<Socket>> sockets_;
  std::vector<asio::ip::address_v4> v4Ifaces_;
  std::vector<unsigned> v6Ifaces_;
  Handler handler_;
};

}  // namespace mdns
