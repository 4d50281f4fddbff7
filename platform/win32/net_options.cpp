/*
 * Sets Winsock options on listening and connected sockets, and recognises the error a receive
 * timeout produces.
 */
#include "platform/net_options.h"

#include <winsock2.h>

// On Windows SO_REUSEADDR would let another socket bind the same port, so exclusive use is asked
// for instead.
void setListenerAddressUse(asio::ip::tcp::acceptor& acceptor, asio::error_code& ec) {
  using exclusive = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive(true), ec);
}

void setConnectionWakeups(asio::ip::tcp::socket& socket, std::chrono::milliseconds wake,
                          std::chrono::milliseconds writeLimit) {
  // A blocked receive or send is not woken when another thread shuts the socket down.
  DWORD r = static_cast<DWORD>(wake.count());
  DWORD w = static_cast<DWORD>(writeLimit.count());
  // Winsock takes these timeouts as a DWORD of milliseconds, where 0 means wait without limit.
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&r), sizeof r);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&w), sizeof w);
}

bool isReadWakeup(const asio::error_code& ec) { return ec == asio::error::timed_out; }
