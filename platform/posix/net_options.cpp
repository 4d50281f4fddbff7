#include "platform/net_options.h"

void setListenerAddressUse(asio::ip::tcp::acceptor& acceptor, asio::error_code& ec) {
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
}
