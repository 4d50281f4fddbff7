#pragma once
// A service's state for each phone, keyed by connection id: made on demand, replaced by
// a newer one, dropped by the service's close hook. A state is destroyed outside the
// lock, so one that joins its worker (a pusher, a capture loop) never blocks the others.
// A drop never returns while a state of that phone still ends elsewhere (a service
// stopping at Quit as the phone leaves): the phone's connection goes right after its hook.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

template <class State>
class PerConn {
 public:
  using Ptr = std::shared_ptr<State>;

  PerConn() = default;
  PerConn(const PerConn&) = delete;
  PerConn& operator=(const PerConn&) = delete;
  ~PerConn() { clear(); }

  // The connection's state, or null.
  Ptr find(uint64_t id) const {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = states_.find(id);
    return it == states_.end() ? nullptr : it->second;
  }

  // The connection's state, made by makeState() when it has none. It runs under the
  // lock: it builds, it does not start work that calls back into the service.
  template <class MakeState>
  Ptr findOrMake(uint64_t id, MakeState&& makeState) {
    std::lock_guard<std::mutex> lk(mu_);
    Ptr& slot = states_[id];
    if (!slot) slot = makeState();
    return slot;
  }

  // Installs a new state for the connection; the one it replaces is destroyed first,
  // outside the lock, so two never run at once for one phone.
  void replace(uint64_t id, Ptr state) {
    drop(id);
    std::lock_guard<std::mutex> lk(mu_);
    states_[id] = std::move(state);
  }

  // Removes the connection's state and destroys it outside the lock (unless a caller
  // still holds it, which then destroys it). False when there was none; then it first
  // waits for a clear() that took the state away to finish destroying it.
  bool drop(uint64_t id) {
    Ptr gone;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = states_.find(id);
      if (it != states_.end()) {
        gone = std::move(it->second);
        states_.erase(it);
      }
    }
    if (gone) return true;
    // A clear() holds clearing_ from before it takes the states until they are gone.
    std::lock_guard<std::mutex> passing(clearing_);
    return false;
  }

  // Every state, for a service that stops.
  void clear() {
    std::lock_guard<std::mutex> held(clearing_);
    std::map<uint64_t, Ptr> all;
    {
      std::lock_guard<std::mutex> lk(mu_);
      all.swap(states_);
    }
    all.clear();
  }

  // A snapshot of the states, to act on outside the lock.
  std::vector<Ptr> all() const {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<Ptr> out;
    out.reserve(states_.size());
    for (const auto& [id, s] : states_) out.push_back(s);
    return out;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lk(mu_);
    return states_.size();
  }

 private:
  // Held by clear() while it destroys; taken before mu_, never by a state's own work.
  std::mutex clearing_;
  mutable std::mutex mu_;  // guards states_ only; no state is made to work under it
  std::map<uint64_t, Ptr> states_;
};
