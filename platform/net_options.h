#pragma once
// Socket options whose right setting differs between systems.
#include <asio.hpp>

// Set on the listener before bind. Where the system allows it, a restarted host takes its
// port back at once; where the same flag would let another program share the port, the
// port is claimed for us alone instead.
void setListenerAddressUse(asio::ip::tcp::acceptor& acceptor, asio::error_code& ec);
