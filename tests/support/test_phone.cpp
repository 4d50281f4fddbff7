/*
 * Drives a loopback TCP connection with blocking calls and time-outs. readLine and waitClosed each
 * fix a deadline once and loop over fill, which waits for the socket and takes one chunk. Received
 * bytes pass through buf_, and eof_ stays set once a read ends or fails, though lines already
 * buffered can still be read.
 */
#include "tests/support/test_phone.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

using asio::ip::tcp;

TestPhone::TestPhone(uint16_t port) {
  asio::error_code ec;
  sock_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  connected_ = !ec;
  if (connected_) sock_.set_option(tcp::no_delay(true), ec);
}

TestPhone::~TestPhone() { close(); }

void TestPhone::close() {
  asio::error_code ec;
  if (sock_.is_open()) {
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
  }
}

bool TestPhone::write(const std::string& bytes) {
  asio::error_code ec;
  asio::write(sock_, asio::buffer(bytes), ec);
  return !ec;
}

bool TestPhone::fill(std::chrono::milliseconds timeout) {
  if (eof_) return false;
#ifdef _WIN32
  WSAPOLLFD p{};
  p.fd = sock_.native_handle();
  p.events = POLLRDNORM;
  int r = WSAPoll(&p, 1, static_cast<int>(timeout.count()));
#else
  pollfd p{};
  p.fd = sock_.native_handle();
  p.events = POLLIN;
  int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
#endif
  // read_some would block on an idle socket, so it runs only once poll reports something; a
  // time-out leaves eof_ unset, and a later call can try again.
  if (r <= 0) return false;
  char tmp[65536];
  asio::error_code ec;
  size_t n = sock_.read_some(asio::buffer(tmp), ec);
  if (ec || n == 0) {
    eof_ = true;
    return false;
  }
  buf_.append(tmp, n);
  return true;
}

std::optional<std::string> TestPhone::readLine(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    size_t lf = buf_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buf_.substr(0, lf);
      // What follows the line feed stays for the next call: "ab\ncd" returns "ab" and keeps "cd".
      buf_.erase(0, lf + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
}

bool TestPhone::waitClosed(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    fill(left);
    buf_.clear();
  }
  return true;
}
