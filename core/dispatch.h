#pragma once
// The table from message type to the service that owns it, the gate before it, and the
// clean-up steps services registered for a phone that goes away.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wire/service.h"

struct Spine;
class connState;
class InputTelemetry;

class Dispatcher final : public Routes {
 public:
  // Every message that passed the gate is an arrival for the telemetry, and the handlers
  // of the types it times are timed here, whichever service owns them.
  explicit Dispatcher(InputTelemetry* telemetry = nullptr) : telemetry_(telemetry) {}

  // Registration happens while the host is made, before any phone connects.
  void route(std::string_view type, Tier tier, Handler handler) override;
  void onClose(CloseStep step, CloseHook hook) override;
  void onSessionOpen(OpenHook hook) override;

  // The handler for the type at the phone's protocol version; nullptr when none.
  const Handler* find(std::string_view type, int64_t version) const;
  // Every type a service routes, of either tier, in name order.
  std::vector<std::string> routedTypes() const;
  // Every hook in step order; what all phones share is reset only after an open session.
  void runCloseHooks(Conn& c, bool hadSession) const;
  void runOpenHooks(Conn& c) const;
  // Hands a message that passed the gate to its handler, counting its arrival; nothing
  // else for a type without one.
  void handle(Conn& c, const msg& m) const;

 private:
  InputTelemetry* telemetry_;
  std::map<std::string, Handler, std::less<>> basic_;
  std::map<std::string, Handler, std::less<>> extended_;
  std::multimap<CloseStep, CloseHook> hooks_;
  std::vector<OpenHook> openHooks_;
};

// Every decoded message the handshake did not take, on the phone's reader task.
void dispatch(Spine& host, connState& c, const msg& m);
