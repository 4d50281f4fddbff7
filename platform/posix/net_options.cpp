#include "platform/net_options.h"

void setListenerAddressUse(asio::ip::tcp::acceptor& acceptor, asio::error_code& ec) {
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
}

// Shutting a socket down wakes whatever is blocked on it here.
void setConnectionWakeups(asio::ip::tcp::socket&, std::chrono::milliseconds, std::chrono::milliseconds) {}

bool isReadWakeup(const asio::error_code&) { return false; }
