#include "core/host.h"

#include "core/log.h"

Host::Host(Platform& p, Clock& c, HostOptions o)
    : platform(p),
      clock(c),
      options(o),
      setup(p, [] { return false; }),
      notes(setup),
      server(*this) {}

Host::~Host() { stop(); }

Status Host::startServer() {
  Status st = server.listen(options.port);
  if (!st) {
    logf("Could not listen: %s", st.error().c_str());
    return st;
  }
  Result<std::string> name = platform.system().hostName();
  hostName_ = name ? *name : std::string();
  logf("Solvaray Host running. Listening on port %d, advertising _hsbtk._tcp.",
       static_cast<int>(server.listenPort()));
  server.startAccepting();
  return Status::ok();
}

void Host::stop() { server.stop(); }

std::string Host::hostId() const { return std::string(); }
