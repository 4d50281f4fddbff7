#include "cast/cast_service.h"

namespace {

CastSessionLinks withScanner(CastSessionLinks links, CastScanner& scanner) {
  links.miracastAvailable = [&scanner] { return scanner.miracastAvailable(); };
  links.targetName = [&scanner](const std::string& id) { return scanner.targetName(id); };
  return links;
}

}  // namespace

CastService::CastService(ServiceBrowsing& browsing, SystemControl& sys, Display& display, Clock& clock, Log& log,
                         CastSessionLinks links)
    : scanner(browsing, sys, clock, log),
      sessions(display, clock, log, withScanner(std::move(links), scanner)),
      log_(log) {}

void CastService::registerRoutes(Routes& r) {
  r.route("cast.scan.sub", Tier::extended, [this](Conn& c, const msg&) {
    scanner.startCastScan(c);
    log_.logf("cast scan subscribed");
  });
  r.route("cast.scan.unsub", Tier::extended, [this](Conn& c, const msg&) {
    scanner.stopCastScan(c);
    log_.logf("cast scan unsubscribed");
  });
  r.route("cast.reach", Tier::extended,
          [this](Conn& c, const msg& m) { scanner.castReachReply(c, m.Addr, m.Port, m.Rid); });
  r.route("cast.start", Tier::extended, [this](Conn& c, const msg& m) { sessions.castStart(c, m); });
  r.route("cast.stop", Tier::extended, [this](Conn&, const msg& m) { sessions.castStop(m); });
  // Recognised and ignored.
  for (const char* t : {"cast.pin", "cast.volume", "cast.display", "cast.quality"})
    r.route(t, Tier::extended, [](Conn&, const msg&) {});

  r.onSessionOpen([this](Conn& c, int64_t version) {
    if (version >= 2) sessions.castAttach(c);
  });
  r.onClose(kCastDetachStep, [this](Conn& c) { sessions.castDetach(c); });
  r.onClose(kCastScanStep, [this](Conn& c) {
    scanner.stopCastScan(c);
    scanner.endReaches(c);
  });
}

void CastService::stop() {
  sessions.stop();
  scanner.stop();
}
