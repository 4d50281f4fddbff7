#pragma once
// Socket options whose right setting differs between systems.
#include <asio.hpp>
#include <chrono>

// Set on the listener before bind. Where the system allows it, a restarted host takes its
// port back at once; where the same flag would let another program share the port, the
// port is claimed for us alone instead.
void setListenerAddressUse(asio::ip::tcp::acceptor& acceptor, asio::error_code& ec);

// Set on each accepted connection. Where a socket shut down from another thread does not
// wake a read or write blocked on it, a read returns every `wake` so its reader can look
// whether the connection was cut off, and a write that moves nothing for `writeLimit` fails.
// Elsewhere this does nothing.
void setConnectionWakeups(asio::ip::tcp::socket& socket, std::chrono::milliseconds wake,
                          std::chrono::milliseconds writeLimit);
// Whether a read error means only that the wake-up time passed.
bool isReadWakeup(const asio::error_code& ec);
