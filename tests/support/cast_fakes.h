#pragma once
// Stand-ins for the cast tests: a phone that keeps what it is sent (and can wait for it),
// and a network of receivers the test announces and withdraws.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/stop_signal.h"
#include "platform/cast_net.h"
#include "wire/service.h"

class ListeningConn final : public Conn {
 public:
  explicit ListeningConn(uint64_t id = 1, int64_t version = 2) : id_(id), version_(version) {}
  uint64_t id() const override { return id_; }
  const std::string& peer() const override { return peer_; }
  int64_t version() const override { return version_; }
  void send(const OutMap& message) override {
    std::optional<std::string> text = encodeJSON(message);
    if (!text) return;
    {
      std::lock_guard<std::mutex> lk(mu_);
      lines_.push_back(*text);
    }
    cv_.notify_all();
  }
  void sendLatest(int, const OutMap& message) override { send(message); }
  bool sendWhenRoom(const OutMap& message) override {
    send(message);
    return true;
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_.size();
  }
  std::string last() const {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_.empty() ? std::string() : lines_.back();
  }
  // Waits (up to 5 s) until the phone holds more than `had` lines; the newest, or empty.
  std::string next(size_t had) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(5), [&] { return lines_.size() > had; });
    return lines_.size() > had ? lines_[had] : std::string();
  }
  // Waits (up to `limit`) for a line containing the text.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      for (const auto& l : lines_)
        if (l.find(text) != std::string::npos) return true;
      return false;
    });
  }
  void clear() {
    std::lock_guard<std::mutex> lk(mu_);
    lines_.clear();
  }

 private:
  uint64_t id_;
  int64_t version_;
  std::string peer_ = "phone";
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Receivers the test puts on the network. Each browse hands over those of its type at
// once and then lasts until its deadline on the test's clock, or until cancelled.
class FakeNetwork final : public ServiceBrowsing {
 public:
  explicit FakeNetwork(Clock& clock) : clock_(clock) {}

  void announce(const std::string& type, const BrowsedService& s) {
    std::lock_guard<std::mutex> lk(mu_);
    services_[type + "/" + s.instance] = {type, s};
  }
  void withdraw(const std::string& type, const std::string& instance) {
    std::lock_guard<std::mutex> lk(mu_);
    services_.erase(type + "/" + instance);
  }
  void failOpen(bool fail) {
    std::lock_guard<std::mutex> lk(mu_);
    failOpen_ = fail;
  }
  int browses() const {
    std::lock_guard<std::mutex> lk(mu_);
    return browses_;
  }
  int running() const {
    std::lock_guard<std::mutex> lk(mu_);
    return running_;
  }

  Result<std::unique_ptr<ServiceBrowse>> open() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (failOpen_) return Error("no sockets");
    return std::unique_ptr<ServiceBrowse>(new Browse(*this));
  }

 private:
  class Browse final : public ServiceBrowse {
   public:
    explicit Browse(FakeNetwork& n) : n_(n) {}
    Status browse(const std::string& type, const std::string&, std::chrono::steady_clock::time_point deadline,
                  const StopSignal& cancel, const std::function<void(const BrowsedService&)>& onEntry) override {
      std::vector<BrowsedService> now;
      {
        std::lock_guard<std::mutex> lk(n_.mu_);
        n_.browses_++;
        n_.running_++;
        for (const auto& [k, v] : n_.services_)
          if (v.first == type) now.push_back(v.second);
      }
      for (const auto& s : now) onEntry(s);
      while (n_.clock_.monoNow() < deadline && !cancel.waitFor(std::chrono::milliseconds(2))) {
      }
      std::lock_guard<std::mutex> lk(n_.mu_);
      n_.running_--;
      return Status::ok();
    }

   private:
    FakeNetwork& n_;
  };

  Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<std::string, BrowsedService>> services_;
  bool failOpen_ = false;
  int browses_ = 0;
  int running_ = 0;
};
