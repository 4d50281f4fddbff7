#pragma once
// The cast messages: the receiver list and reachability ("cast.scan.*", "cast.reach") and
// the wireless-display session ("cast.start", "cast.stop"), with the phones' clean-up and
// the attachment of every extended-protocol phone to the session's state.
#include "cast/cast_scanner.h"
#include "cast/cast_session.h"
#include "wire/service.h"

// A phone that leaves stops hearing the cast state first, then its scan and dials end;
// before any other service cleans up after it.
inline constexpr CloseStep kCastDetachStep{ClosePhase::phoneState, 10};
inline constexpr CloseStep kCastScanStep{ClosePhase::phoneState, 20};

class CastService final : public Service {
 public:
  // links.miracastAvailable and links.targetName are filled in here, from the scanner.
  CastService(ServiceBrowsing& browsing, SystemControl& sys, Display& display, Clock& clock, Log& log,
              CastSessionLinks links);

  void registerRoutes(Routes& routes) override;
  // The first capability probe.
  void start() override { scanner.castInit(); }
  // Ends any session (Quit), the scan and every task.
  void stop() override;
  // The tray's "Stop casting": ends the session, if any, as its phone's "cast.stop" would.
  void stopCasting() { sessions.castShutdown(); }

  CastScanner scanner;
  CastSessions sessions;

 private:
  Log& log_;
};
