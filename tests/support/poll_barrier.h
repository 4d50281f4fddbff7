#pragma once
// "Nothing more is sent" needs to know that the sender has looked since the change the test
// made. Every waiting loop of the host asks its clock for the poll slice once per look, so a
// clock that counts those asks per thread knows when each loop has gone round again.
//
// A loop whose thread has ended goes round no more and must not be waited for. Its end is
// heard through a thread-specific key's destructor: under mingw a thread_local with a
// destructor crashes the thread's exit, a key's destructor does not.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

class PollBarrier {
 public:
  PollBarrier() { pthread_key_create(&key_, &PollBarrier::threadEnded); }
  // The loops that noted rounds here have ended by now (their owners stop them first). The
  // thread that ends the barrier, the test's own, forgets it too: a later barrier may be
  // given the same key.
  ~PollBarrier() {
    if (pthread_getspecific(key_) == this) pthread_setspecific(key_, nullptr);
    pthread_key_delete(key_);
  }
  PollBarrier(const PollBarrier&) = delete;
  PollBarrier& operator=(const PollBarrier&) = delete;

  // Called by the waiting loop itself, once per look at the clock.
  void noteRound() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      Loop& l = loops_[std::this_thread::get_id()];
      if (l.serial == 0) l.serial = ++serials_;
      l.rounds++;
    }
    pthread_setspecific(key_, this);
    cv_.notify_all();
  }

  // Waits until every other thread that goes round here has gone round `rounds` more times,
  // or ended: what the state at the call made those loops do is done, and what they sent is
  // ahead of anything the caller sends next. False when one is still short at `limit`.
  bool settle(int rounds = 3, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    struct Want {
      uint64_t serial, rounds;
    };
    std::unique_lock<std::mutex> lock(mu_);
    std::map<std::thread::id, Want> want;
    for (const auto& [id, l] : loops_)
      if (id != std::this_thread::get_id()) want[id] = {l.serial, l.rounds + static_cast<uint64_t>(rounds)};
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& [id, w] : want) {
        auto it = loops_.find(id);
        // Gone, or a later thread that was given the ended one's id.
        if (it == loops_.end() || it->second.serial != w.serial) continue;
        if (it->second.rounds < w.rounds) return false;
      }
      return true;
    });
  }

 private:
  struct Loop {
    uint64_t serial = 0;
    uint64_t rounds = 0;
  };

  static void threadEnded(void* self) {
    auto* b = static_cast<PollBarrier*>(self);
    {
      std::lock_guard<std::mutex> lock(b->mu_);
      b->loops_.erase(std::this_thread::get_id());
    }
    b->cv_.notify_all();
  }

  pthread_key_t key_;
  std::mutex mu_;  // guards loops_ and serials_
  std::condition_variable cv_;
  std::map<std::thread::id, Loop> loops_;
  uint64_t serials_ = 0;
};
