#pragma once
// A test client speaking the host's line protocol over loopback.
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class TestPhone {
 public:
  explicit TestPhone(uint16_t port);
  ~TestPhone();

  bool connected() const { return connected_; }
  // Writes the bytes as they are (add "\n" yourself).
  bool write(const std::string& bytes);
  bool sendLine(const std::string& line) { return write(line + "\n"); }
  // The next line without its line feed, or nothing on time-out or close.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the host closed the connection within the time-out.
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void close();

 private:
  bool fill(std::chrono::milliseconds timeout);

  asio::io_context io_;
  asio::ip::tcp::socket sock_{io_};
  bool connected_ = false;
  bool eof_ = false;
  std::string buf_;
};
