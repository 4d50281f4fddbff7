#include "core/host.h"

#include <cstdlib>

#include "core/reader.h"

namespace {
// Without an identity the host can neither pair nor open sessions: one of the two ways
// the program stops by itself.
std::unique_ptr<hostIdentity> identityOrExit(Platform& p, Clock& c, Log& log) {
  auto id = hostIdentity::loadIdentity(p, c, log);
  if (!id) {
    p.system().writeStderr("SV1: no host identity\n");
    std::exit(1);
  }
  return std::move(*id);
}
}  // namespace

Host::Host(Platform& p, Clock& c, HostOptions o)
    : platform(p),
      clock(c),
      options(o),
      log(c),
      identity(identityOrExit(p, c, log)),
      setup(p, log, [this] { return identity->anyPaired(); }),
      notes(setup),
      pairing(p, c, log),
      telemetry(c, log),
      input(p.input(), p.control(), c, log, telemetry),
      vitals(p.control(), c, log),
      clipboard(p, log),
      overlay(p.overlay(), c, [this](std::chrono::nanoseconds d) { telemetry.inject("ovl.move", d); }),
      unauthLines(o.unauthLineBudget),
      server(log, c, o.limits, [this](connState& conn, const LineReader::ReadFn& read) {
        serveConnection(*this, conn, read);
      }),
      windowContent(p.images()),
      pairingWindow(p.windows(), pairing, [this] { return notes.hostSessionOpen(); }, windowContent, log),
      about(p.windows(), windowContent, log),
      wizard(
          p.windows(), windowContent, log, [this] { return notes.setupPhoneReached(); },
          [this](std::function<void()> changed) { notes.setupOnChange(std::move(changed)); },
          [this] { pairingWindow.show(); }, [this] { return repairFirewall(); }),
      trayMenu(p.tray(), *identity, pairing, log, trayActions()) {
  // The clean-up order is the order of the steps, whoever registers first.
  vitals.registerRoutes(routes);
  input.registerRoutes(routes);
  clipboard.registerRoutes(routes);
  overlay.registerRoutes(routes);
  overlay.start();
}

Host::~Host() { stop(); }

Status Host::startServer() {
  Status st = server.listen(options.port);
  if (!st) {
    log.logf("Could not listen: %s", st.error().c_str());
    return st;
  }
  Result<std::string> name = platform.system().hostName();
  hostName_ = name ? *name : std::string();
  if (options.advertise) {
    // Registers and then watches the network on a thread of its own.
    std::lock_guard<std::mutex> lk(advertiserMu_);
    advertiser_ = startAdvertising(clock, log, hostName_, server.listenPort());
  }
  log.logf("Solvaray Host running. Listening on port %d, advertising %s.", static_cast<int>(server.listenPort()),
           protocol::kServiceType);
  server.startAccepting();
  return Status::ok();
}

void Host::stop() {
  // Withdraw from the network first, so phones stop finding a host that is going away.
  {
    std::lock_guard<std::mutex> lk(advertiserMu_);
    advertiser_.reset();
  }
  server.stop();
  telemetry.stop();
  overlay.stop();
  input.brightness.stop();
  pairingWindow.close();
  about.closeAll();
  wizard.close();
  log.activity().hide();
}

TrayActions Host::trayActions() {
  TrayActions a;
  a.showPairingWindow = [this] { pairingWindow.show(); };
  a.showSetupWizard = [this] { wizard.show(); };
  a.reAdvertise = [this] { reAdvertise(); };
  a.repairFirewall = [this] { return repairFirewall(); };
  a.activityVisible = [this] { return log.activity().visible(); };
  a.showActivity = [this] { log.activity().show(platform.console()); };
  a.hideActivity = [this] { log.activity().hide(); };
  a.showAbout = [this] { about.show(); };
  return a;
}

void Host::reAdvertise() {
  std::lock_guard<std::mutex> lk(advertiserMu_);
  if (advertiser_) ::reAdvertise(*advertiser_);
}

Status Host::repairFirewall() { return ::repairFirewall(platform.shell(), platform.folders(), log); }
