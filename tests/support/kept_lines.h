/*
 * Every send path ends in send(), which appends the message as one JSON string to a vector shared
 * with the test.
 */
#pragma once
// A connection whose outbound messages are kept for the test to read, for handlers called
// directly without a socket.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wire/service.h"

class KeptConn final : public Conn {
 public:
  explicit KeptConn(std::shared_ptr<std::vector<std::string>> out, uint64_t id = 1, int64_t version = 2)
      : lines_(std::move(out)), id_(id), version_(version) {}
  uint64_t id() const override { return id_; }
  const std::string& peer() const override { return peer_; }
  int64_t version() const override { return version_; }
  void send(const OutMap& message) override {
    std::optional<std::string> text = encodeJSON(message);
    // A message that cannot be encoded leaves no line, though sendWhenRoom still returns true.
    if (!text) return;
    std::lock_guard<std::mutex> lk(mu_);
    lines_->push_back(*text);
  }
  void sendLatest(int, const OutMap& message) override { send(message); }
  bool sendWhenRoom(const OutMap& message) override {
    send(message);
    return true;
  }
 private:
  std::shared_ptr<std::vector<std::string>> lines_;
  uint64_t id_;
  int64_t version_;
  std::string peer_ = "phone";
  // Covers appends only; holders of the shared vector read it without this lock, so read when no
  // thread is sending.
  std::mutex mu_;
};

struct KeptConnection {
  // Must stay declared before c, whose initializer copies this pointer.
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  KeptConn c{lines};
};
