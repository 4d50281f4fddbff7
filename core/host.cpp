#include "core/host.h"

#include <cstdlib>

#include "core/log.h"

namespace {
// Without an identity the host can neither pair nor open sessions: one of the two ways
// the program stops by itself.
std::unique_ptr<hostIdentity> identityOrExit(Platform& p, Clock& c) {
  auto id = hostIdentity::loadIdentity(p, c);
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
      identity(identityOrExit(p, c)),
      setup(p, [this] { return identity->anyPaired(); }),
      notes(setup),
      pairing(p, c),
      clipFiles(p),
      input(p.input(), c),
      brightness(p.control()),
      telemetry(c),
      server(*this) {
  input.adjustBrightness = [this](int step) { brightness.offer(step); };
  brightness.start();
}

Host::~Host() { stop(); }

Status Host::startServer() {
  Status st = server.listen(options.port);
  if (!st) {
    logf("Could not listen: %s", st.error().c_str());
    return st;
  }
  Result<std::string> name = platform.system().hostName();
  hostName_ = name ? *name : std::string();
  if (options.advertise) {
    // Registers and then watches the network on a thread of its own.
    advertiser_ = std::make_unique<Advertiser>(clock, hostName_, server.listenPort());
    advertiser_->start();
  }
  logf("Solvaray Host running. Listening on port %d, advertising _hsbtk._tcp.",
       static_cast<int>(server.listenPort()));
  server.startAccepting();
  return Status::ok();
}

void Host::stop() {
  // Withdraw from the network first, so phones stop finding a host that is going away.
  if (advertiser_) advertiser_->stop();
  server.stop();
  telemetry.stop();
  brightness.stop();
}

void Host::showPairingWindow() {
  if (pairing.live().empty()) pairing.show();
  platform.windows().showPairingCode(pairing.live(), pairing.secondsRemaining());
}

void Host::trayLegacyPhone(const std::string& name) {
  std::function<void(const std::string&)> l;
  {
    std::lock_guard<std::mutex> lk(legacyMu_);
    l = legacyListener_;
  }
  if (l) l(name);
}

void Host::setLegacyPhoneListener(std::function<void(const std::string&)> listener) {
  std::lock_guard<std::mutex> lk(legacyMu_);
  legacyListener_ = std::move(listener);
}
