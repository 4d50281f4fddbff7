#pragma once
// What a phone's connection reaches in the host. The reader, the handshake and the
// dispatcher take this, not the host: trust, the routes, the log and the few desktop
// reactions a connection causes, which the host makes happen.
#include <string>

#include "base/clock.h"
#include "base/log.h"

class Dispatcher;
class LineBudget;
class PhonePage;
class SystemInfo;
class hostIdentity;
class pairingCode;

// The desktop's side of a connection's life; the host implements it with its windows,
// tray and notes. Called on the phone's reader task; none of them waits for a window.
class DesktopReactions {
 public:
  virtual ~DesktopReactions() = default;
  // Some phone connected.
  virtual void phoneReached() = 0;
  // A phone gave its name in "hello".
  virtual void phoneNamed(const std::string& name) = 0;
  // "pair.begin": the pairing window opens (or is raised), issuing a code when none is live.
  virtual void pairingRequested() = 0;
  // A phone without SV1 said hello; the tray tells the user.
  virtual void legacyPhone(const std::string& name) = 0;
  virtual void sessionOpened(const std::string& phoneName) = 0;
  // Any connection ended.
  virtual void connectionEnded() = 0;
};

struct Spine {
  Log& log;
  Clock& clock;
  SystemInfo& system;
  hostIdentity& identity;
  pairingCode& pairing;
  const Dispatcher& routes;
  // Unfinished lines of every phone without an open session, together.
  LineBudget& unauthLines;
  DesktopReactions& desktop;
  // What a browser on the phone port is answered.
  const PhonePage& page;
};
