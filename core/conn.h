#pragma once
// One phone connection: its lock, its writer, its secure channel, its protocol version
// and what it subscribed to.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/stop_signal.h"
#include "core/wire_out.h"
#include "secure/sv1_state.h"

// Where a connection's outbound lines go. Called with the connection's lock held.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // Writes the line and its line feed at once; errors are the reader's to notice.
  virtual void writeLine(std::string_view line) = 0;
};

class connState {
 public:
  connState(std::unique_ptr<LineSink> sink, std::string peer)
      : w_(std::move(sink)), peer_(std::move(peer)) {}

  // Guards sv1 and keeps each outbound line whole and in counter order.
  std::mutex mu;
  sv1State sv1;
  // Read and written only by the connection's own reader task.
  int64_t version = 0;
  std::shared_ptr<StopSignal> vitalsStop;
  std::thread vitalsTask;  // joined when it is stopped
  bool castScanSubscribed = false;

  const std::string& peer() const { return peer_; }

  // The only way to send to a phone. sendPlaintext is for the "sv.conf" reply alone.
  void sendFrame(const OutMap& message, bool plain);
  void send(const OutMap& message) { sendFrame(message, false); }
  void sendPlaintext(const OutMap& message) { sendFrame(message, true); }

 private:
  std::unique_ptr<LineSink> w_;
  std::string peer_;
};

// Whether the channel is open, under the connection's lock.
bool sv1IsOpen(connState& c);
// Opens one sealed inbound line under the connection's lock.
Result<std::string> sv1OpenLine(connState& c, std::string_view line);
