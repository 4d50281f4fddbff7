#pragma once
// The life of one phone connection on its reader task: lines in, the handshake and the
// dispatcher, and the clean-up when the phone goes away.
#include <optional>

#include "base/clock.h"
#include "wire/framing.h"

struct Spine;
class connState;

// The phone's bytes as they arrive on its connection.
class ConnInput {
 public:
  virtual ~ConnInput() = default;
  // Up to n bytes into buf: how many, 0 at the end, negative on an error, a closed
  // connection, or once the deadline has passed.
  virtual long read(char* buf, size_t n) = 0;
  // Reads fail from this point in time on; nullopt lifts it.
  virtual void setDeadline(std::optional<Clock::Mono> deadline) = 0;
  virtual bool timedOut() const = 0;
};

// Everything that arrives on the phone port: a browser's request (the page, or the
// WebSocket that carries the protocol), or the protocol's lines themselves.
void servePhonePort(Spine& host, connState& c, ConnInput& in);

void serveConnection(Spine& host, connState& c, const LineReader::ReadFn& read);
