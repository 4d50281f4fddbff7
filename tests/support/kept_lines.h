#pragma once
// A connection whose outbound lines are kept for the test to read, for handlers called
// directly without a socket.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/conn.h"

class KeptLines : public LineSink {
 public:
  explicit KeptLines(std::shared_ptr<std::vector<std::string>> out) : out_(std::move(out)) {}
  void writeLine(std::string_view line) override { out_->emplace_back(line); }

 private:
  std::shared_ptr<std::vector<std::string>> out_;
};

struct KeptConnection {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  connState c{std::make_unique<KeptLines>(lines), "phone"};
};
