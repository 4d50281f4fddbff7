#include "platform/net_options.h"

#include <winsock2.h>

void setListenerAddressUse(asio::ip::tcp::acceptor& acceptor, asio::error_code& ec) {
  using exclusive = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive(true), ec);
}
