#pragma once
// The phones a service tells about something host-wide (cast targets, cast state). A
// phone is added when it subscribes and removed by the service's close hook, which runs
// before its connection goes, so a held Conn is always alive. Sending only queues on each
// connection, so a phone that stops reading never delays the others.
#include <cstddef>
#include <functional>
#include <set>
#include <mutex>

#include "wire/service.h"

class Subscribers {
 public:
  Subscribers() = default;
  Subscribers(const Subscribers&) = delete;
  Subscribers& operator=(const Subscribers&) = delete;

  // True when the phone was not yet subscribed.
  bool add(Conn& c) {
    std::lock_guard<std::mutex> lk(mu_);
    return conns_.insert(&c).second;
  }
  // True when the phone was subscribed.
  bool remove(const Conn& c) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = conns_.find(&c);
    if (it == conns_.end()) return false;
    conns_.erase(it);
    return true;
  }
  bool contains(const Conn& c) const {
    std::lock_guard<std::mutex> lk(mu_);
    return conns_.count(&c) > 0;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lk(mu_);
    return conns_.size();
  }
  bool empty() const { return size() == 0; }

  // Queues the message on every subscribed phone.
  void sendAll(const OutMap& message) const {
    std::lock_guard<std::mutex> lk(mu_);
    for (Conn* c : conns_) c->send(message);
  }
  // Calls f for each subscribed phone under the lock; f may send, nothing that waits.
  void forEach(const std::function<void(Conn&)>& f) const {
    std::lock_guard<std::mutex> lk(mu_);
    for (Conn* c : conns_) f(*c);
  }

 private:
  mutable std::mutex mu_;  // guards conns_; held across sends, which only queue
  std::set<Conn*, std::less<>> conns_;  // a phone is one connection object for its whole life
};
