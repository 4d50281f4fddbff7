/*
 * Holds up to one IPv4 and one IPv6 UDP socket and moves raw packets through them without parsing
 * any. Opening creates the sockets and records the interfaces that a multicast send later walks.
 * Received packets go to one shared handler through a read that starts itself again, on the thread
 * that runs the io_context. Sends are synchronous and drop their errors, so the caller does not
 * learn of a failed one.
 */
#include "platform/mdns/mdns_socket.h"

#include <algorithm>

#include "platform/mdns/dns_packet.h"

namespace mdns {

using asio::ip::udp;

namespace {

const asio::ip::address_v4 groupV4 = asio::ip::make_address_v4("224.0.0.251");
const asio::ip::address_v6 groupV6 = asio::ip::make_address_v6("ff02::fb");

}  // namespace

// Kept behind a unique_ptr so that its address stays fixed: a pending read writes into buf and
// from after receiveNext has returned. The buffer has one byte more than the largest packet, 9001
// against 9000, so that an oversized datagram can be told from one that just fits.
struct MulticastChannel::Socket {
  explicit Socket(asio::io_context& io) : sock(io) {}
  udp::socket sock;
  bool v6 = false;
  udp::endpoint from;
  std::array<uint8_t, maxPacketSize + 1> buf{};
};

Result<std::unique_ptr<MulticastChannel>> MulticastChannel::open(asio::io_context& io,
                                                                  const std::vector<IfaceAddress>& ifaces,
                                                                  bool ephemeralFallback) {
  // The constructor is private, so make_unique could not call it.
  std::unique_ptr<MulticastChannel> ch(new MulticastChannel());
  for (const auto& i : ifaces) {
    // Duplicates are dropped here because sendMulticast sends one copy for each entry.
    if (i.address.is_v4() && std::find(ch->v4Ifaces_.begin(), ch->v4Ifaces_.end(), i.address.to_v4()) ==
                                 ch->v4Ifaces_.end())
      ch->v4Ifaces_.push_back(i.address.to_v4());
    // A link-local address carries its interface's index as the scope.
    if (i.address.is_v6() && i.address.to_v6().is_link_local()) {
      unsigned idx = static_cast<unsigned>(i.address.to_v6().scope_id());
      // Index 0 names no particular interface, so such an address is skipped.
      if (idx && std::find(ch->v6Ifaces_.begin(), ch->v6Ifaces_.end(), idx) == ch->v6Ifaces_.end())
        ch->v6Ifaces_.push_back(idx);
    }
  }

  asio::error_code ec;
  std::string firstError;
  // Keeps only the first failure, and reads ec as it stands, so it must run before another call
  // overwrites ec.
  auto note = [&](const char* what) {
    if (ec && firstError.empty()) firstError = std::string(what) + ": " + ec.message();
  };

  // IPv4.
  {
    auto s = std::make_unique<Socket>(io);
    s->sock.open(udp::v4(), ec);
    note("open udp4");
    if (!ec) {
      // Other responders (avahi, the system's own) hold the same port; every member of the
      // group still receives each multicast packet.
      s->sock.set_option(udp::socket::reuse_address(true), ec);
      s->sock.bind(udp::endpoint(asio::ip::address_v4::any(), mdnsPort), ec);
      // A successful second bind clears ec, so the note below then records nothing and the socket
      // is kept.
      if (ec && ephemeralFallback) s->sock.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
      note("bind udp4 5353");
    }
    if (!ec) {
      bool joined = false;
      for (const auto& a : ch->v4Ifaces_) {
        // Each join has its own error code: one interface that refuses does not spoil the others,
        // and a single success is enough.
        asio::error_code jec;
        s->sock.set_option(asio::ip::multicast::join_group(groupV4, a), jec);
        joined = joined || !jec;
      }
      // Reached when no interface was listed or each join failed; the system then picks the
      // interface.
      if (!joined) {
        s->sock.set_option(asio::ip::multicast::join_group(groupV4), ec);
        note("join 224.0.0.251");
        joined = !ec;
      }
      asio::error_code oec;
      // RFC 6762 §11: sent with IP TTL 255; looped back so others on this computer hear us.
      s->sock.set_option(asio::ip::multicast::hops(255), oec);
      s->sock.set_option(asio::ip::multicast::enable_loopback(true), oec);
      // Without a group membership the socket still gets packets sent straight to it, which is
      // enough for a caller that accepted the fallback.
      if (joined || ephemeralFallback) ch->sockets_.push_back(std::move(s));
    }
  }
  // IPv6, where the computer has it; its failure is not an error while IPv4 works.
  {
    auto s = std::make_unique<Socket>(io);
    s->v6 = true;
    asio::error_code e6;
    s->sock.open(udp::v6(), e6);
    if (!e6) {
      // Keeps this socket off the IPv4 side of the port, which the socket above may already hold.
      s->sock.set_option(asio::ip::v6_only(true), e6);
      s->sock.set_option(udp::socket::reuse_address(true), e6);
      s->sock.bind(udp::endpoint(asio::ip::address_v6::any(), mdnsPort), e6);
    }
    if (!e6) {
      bool joined = false;
      for (unsigned idx : ch->v6Ifaces_) {
        asio::error_code jec;
        s->sock.set_option(asio::ip::multicast::join_group(groupV6, idx), jec);
        joined = joined || !jec;
      }
      if (!joined) {
        // An index of 0 by default, so the system picks the interface here too.
        s->sock.set_option(asio::ip::multicast::join_group(groupV6), e6);
        joined = !e6;
      }
      asio::error_code oec;
      s->sock.set_option(asio::ip::multicast::hops(255), oec);
      s->sock.set_option(asio::ip::multicast::enable_loopback(true), oec);
      if (joined) ch->sockets_.push_back(std::move(s));
    }
  }
  // One working family is enough; the error carries the first IPv4 failure, since those of IPv6
  // are not noted.
  if (ch->sockets_.empty()) return Error(firstError.empty() ? "no multicast socket" : firstError);
  return ch;
}

MulticastChannel::~MulticastChannel() { close(); }

void MulticastChannel::startReceive(Handler handler) {
  // Stored before the first read is started, because completions call it.
  handler_ = std::move(handler);
  for (auto& s : sockets_) receiveNext(*s);
}

// Keeps one read outstanding per socket. The next one reuses buf and from, so the handler must
// finish with the data, or copy it, before it returns.
void MulticastChannel::receiveNext(Socket& s) {
  s.sock.async_receive_from(asio::buffer(s.buf), s.from, [this, &s](const asio::error_code& ec, size_t n) {
    // The aborted case is tested first, so s is not touched when a close has cancelled the read.
    // Returning without a new read is what ends the loop.
    if (ec == asio::error::operation_aborted || !s.sock.is_open()) return;
    // A packet larger than the buffer is dropped, and so is any failed read; the next
    // read goes on regardless.
    if (!ec && n <= maxPacketSize && handler_) handler_(s.buf.data(), n, s.from);
    receiveNext(s);
  });
}

void MulticastChannel::sendMulticast(const std::vector<uint8_t>& packet) {
  for (auto& s : sockets_) {
    asio::error_code ec;
    if (!s->v6) {
      udp::endpoint to(groupV4, mdnsPort);
      if (v4Ifaces_.empty()) {
        s->sock.send_to(asio::buffer(packet), to, 0, ec);
        continue;
      }
      // One socket serves all interfaces, so the outgoing one is switched before each copy: two
      // interfaces mean two sends. A failure on one does not stop the rest.
      for (const auto& a : v4Ifaces_) {
        s->sock.set_option(asio::ip::multicast::outbound_interface(a), ec);
        s->sock.send_to(asio::buffer(packet), to, 0, ec);
      }
    } else {
      if (v6Ifaces_.empty()) {
        s->sock.send_to(asio::buffer(packet), udp::endpoint(groupV6, mdnsPort), 0, ec);
        continue;
      }
      for (unsigned idx : v6Ifaces_) {
        asio::ip::address_v6 g = groupV6;
        // The group address is link-local and exists on each link, so the scope says which one is
        // meant.
        g.scope_id(idx);
        s->sock.set_option(asio::ip::multicast::outbound_interface(idx), ec);
        s->sock.send_to(asio::buffer(packet), udp::endpoint(g, mdnsPort), 0, ec);
      }
    }
  }
}

void MulticastChannel::sendTo(const std::vector<uint8_t>& packet, const udp::endpoint& to) {
  for (auto& s : sockets_) {
    // At most one socket exists per family, so the first match is the only one. With none for the
    // family of the destination, the packet is dropped.
    if (s->v6 != to.address().is_v6()) continue;
    asio::error_code ec;
    s->sock.send_to(asio::buffer(packet), to, 0, ec);
    return;
  }
}

void MulticastChannel::close() {
  // Closing cancels the pending reads. The Socket objects stay in the list, so a second call, as
  // from the destructor, finds them closed and does nothing more.
  for (auto& s : sockets_) {
    asio::error_code ec;
    s->sock.close(ec);
  }
}

}  // namespace mdns
