#pragma once
// One phone connection: its secure channel behind its own lock, its protocol version,
// and one writer that seals queued messages in order and writes them. Senders only
// queue; a phone that stops reading fills its own queue and is dropped, nobody waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "base/result.h"
#include "base/worker.h"
#include "trust/sv1_state.h"
#include "wire/service.h"

// Where a connection's outbound bytes go, and how it is cut off.
class LineSink {
 public:
  virtual ~LineSink() = default;
  enum class Written { ok, failed, stalled };
  // Writes all of the bytes, blocking. `stalled` where the system itself gave up waiting
  // for the phone to take them.
  virtual Written write(std::string_view bytes) = 0;
  // Ends the connection's reads and writes, from any thread; blocked calls return.
  virtual void abort() = 0;
};

struct ConnLimits {
  // Queued outbound bytes; a message that would go past it closes the connection.
  size_t queueBytes = size_t{8} << 20;
  // A write that moves no byte for this long closes the connection.
  std::chrono::nanoseconds writeStall = std::chrono::seconds(10);
  // Connections without an open session, together. Each costs a reader thread, so past
  // this the longest-waiting stranger is closed to make room for the newcomer.
  size_t unauthConns = 256;
};

// Closings of connections without an open session: the first few of each minute are
// logged one by one, the rest counted into one line a minute, so a flood cannot flood
// the log as well.
class ClosingLog {
 public:
  static constexpr int kPerMinute = 10;

  ClosingLog(Log& log, Clock& clock) : log_(log), clock_(clock) {}
  void closing(const std::string& peer, const char* why);
  // Writes the count of the unlogged ones once their minute is over; called now and then.
  void flush();

 private:
  void roll(Clock::Mono now);

  Log& log_;
  Clock& clock_;
  std::mutex mu_;
  bool started_ = false;
  Clock::Mono windowStart_{};
  int logged_ = 0;
  int held_ = 0;
};

class connState final : public Conn {
 public:
  // Closings before the session opens go to `closings` when given.
  connState(uint64_t id, std::unique_ptr<LineSink> sink, std::string peer, Log& log, Clock& clock,
            ConnLimits limits = {}, ClosingLog* closings = nullptr);
  ~connState() override;
  connState(const connState&) = delete;
  connState& operator=(const connState&) = delete;

  uint64_t id() const override { return id_; }
  const std::string& peer() const override { return peer_; }
  int64_t version() const override { return version_.load(); }
  void setVersion(int64_t v) { version_.store(v); }

  void send(const OutMap& message) override { sendFrame(message, false); }
  // For the "sv.conf" reply alone: the phone learns from it that the session opened.
  void sendPlaintext(const OutMap& message) { sendFrame(message, true); }
  void sendLatest(int slot, const OutMap& message) override;
  bool sendWhenRoom(const OutMap& message) override;
  // Bytes written as they are, in queue order with the lines: an HTTP answer, a
  // WebSocket control frame.
  void sendRaw(std::string bytes);
  // From now on each line goes out as one WebSocket text message instead of ending in a
  // line feed. Called before the first line is sent.
  void useWebSocket() { websocket_.store(true); }
  bool isWebSocket() const { return websocket_.load(); }

  // The channel, under the connection's lock. Never call out of the host from f.
  template <class F>
  auto withChannel(F&& f) {
    std::lock_guard<std::mutex> lk(mu_);
    return f(sv1_);
  }
  bool isOpen();
  sv1Phase phase();
  // Opens one sealed inbound line.
  Result<std::string> openLine(std::string_view line);

  // Logs why and cuts the connection off; its reader then ends and cleans up. Once.
  void close(const char* why);
  bool closed() const { return closed_.load(); }
  // Closes the connection when a write has made no progress for the stall limit.
  void checkStall(Clock::Mono now);
  // Writes what is still queued (a dead or stalled phone still ends it), then stops the
  // writer. No message is taken after it.
  void finishWriting();

  size_t queuedBytes();

 private:
  struct Item {
    std::string text;
    bool seal = false;
    bool raw = false;
  };

  void sendFrame(const OutMap& message, bool plain);
  void enqueue(std::string text, bool plain, int slot, bool raw = false);
  void writerLoop(const StopSignal& stop);
  LineSink::Written writeOut(std::string& batch);

  const uint64_t id_;
  std::unique_ptr<LineSink> sink_;
  const std::string peer_;
  Log& log_;
  Clock& clock_;
  const ConnLimits limits_;
  ClosingLog* const closings_;
  std::atomic<int64_t> version_{0};
  std::atomic<bool> websocket_{false};

  std::mutex mu_;  // guards sv1_ only
  sv1State sv1_;

  std::mutex qmu_;  // guards the queue, the slots and the writer's start
  std::condition_variable qcv_;     // the writer waits for work
  std::condition_variable roomCv_;  // senders wait for room
  std::deque<Item> queue_;
  std::map<int, Item> latest_;
  size_t queued_ = 0;
  bool finishing_ = false;
  Worker writer_;

  std::atomic<bool> closed_{false};
  std::atomic<bool> writing_{false};
  std::atomic<int64_t> lastProgress_{0};  // clock ticks of the last byte written
};
