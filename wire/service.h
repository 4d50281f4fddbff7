#pragma once
// How a service plugs into the host: it registers the message types it owns, what to do
// when a phone's session opens and what to undo when the phone goes away, replies through
// the connection it is handed, and is started and stopped with the host.
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "wire/msg.h"
#include "wire/wire_out.h"

// One phone, as its handlers see it. Sending never waits for the phone: a message is
// queued and the connection's own writer puts it on the wire.
class Conn {
 public:
  virtual ~Conn() = default;
  // Unique for the life of the host; keys a service's per-connection state.
  virtual uint64_t id() const = 0;
  virtual const std::string& peer() const = 0;
  // The protocol version of the phone's last "hello"; 0 before one.
  virtual int64_t version() const = 0;
  // Sealed once the session is open.
  virtual void send(const OutMap& message) = 0;
  // For streams where only the newest message matters (frames): replaces whatever of the
  // same slot the writer has not taken yet.
  virtual void sendLatest(int slot, const OutMap& message) = 0;
  // For a handler answering its own phone with more than the queue holds (a file): waits
  // until the queue has room. False when the connection is closing and nothing was sent.
  virtual bool sendWhenRoom(const OutMap& message) = 0;
};

// Handlers run on the phone's reader task, one message at a time.
using Handler = std::function<void(Conn& conn, const msg& m)>;
// Runs on the reader task after the phone went away, before its connection is dropped:
// a service must not keep the Conn past its hook.
using CloseHook = std::function<void(Conn& conn)>;

// Runs on the reader task once the phone's session is open, with the protocol version the
// phone announced in its "hello".
using OpenHook = std::function<void(Conn& conn, int64_t version)>;

// Which phones may use a type: every phone with an open session, or only those that
// announced the extended protocol.
enum class Tier { basic, extended };

// Where a close hook runs among the others. What the phone itself left running (its
// subscriptions, views, watchers) is undone first; what all phones share (the overlay,
// held keys) is reset after, and only for a phone that had opened a session. Within a
// phase lower ranks run first; each service names its steps in its own header.
enum class ClosePhase { phoneState, shared };
struct CloseStep {
  ClosePhase phase = ClosePhase::phoneState;
  int rank = 0;
  auto operator<=>(const CloseStep&) const = default;
};

class Routes {
 public:
  virtual ~Routes() = default;
  virtual void route(std::string_view type, Tier tier, Handler handler) = 0;
  // Hooks of one step run in the order they were registered.
  virtual void onClose(CloseStep step, CloseHook hook) = 0;
  // Hooks run in the order they were registered.
  virtual void onSessionOpen(OpenHook hook) = 0;
};

// One part of the host that phones reach. Its routes and hooks are registered while the
// host is made; the host starts services in the order it lists them once it serves, and
// stops them in reverse at Quit (and when a test host goes). A service made but never
// started is still stopped.
class Service {
 public:
  virtual ~Service() = default;
  virtual void registerRoutes(Routes& routes) = 0;
  // Starts what runs for the host's life (a worker, a window of its own). Once.
  virtual void start() {}
  // Ends what start began and what phones left running; joins its workers. Safe twice.
  virtual void stop() {}
};
