// Feeds decoded messages of every routed type straight to the handlers of a host with every
// service, on the virtual desktop, as one phone with an open protocol-2 session; then the
// phone leaves and its close hooks run. Each line of the input is one message: its first
// byte picks the routed type, the rest is the JSON object whose fields the handler gets.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cast_fakes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "wire/msg.h"

namespace {

struct Rig {
  Rig()
      : platform(HeadlessOptions{dir.str(), std::string("fuzz-pc")}),
        network(clock),
        host(Host::make(platform, clock, options(network))) {
    BrowsedService receiver;
    receiver.instance = "Living room";
    receiver.port = 8009;
    receiver.txt = {"fn=Living room", "md=Chromecast", "id=1"};
    receiver.ipv4 = {"127.0.0.1"};
    network.announce("_googlecast._tcp", receiver);
    receiver.instance = "Kitchen";
    receiver.port = 7000;
    receiver.txt = {"model=AppleTV3,2"};
    network.announce("_airplay._tcp", receiver);
    (void)host.startServer();
    types = host.routes.routedTypes();
  }
  ~Rig() { host.stop(); }

  static HostOptions options(FakeNetwork& network) {
    HostOptions o;
    o.port = 0;
    o.advertise = false;
    o.castBrowsing = &network;
    return o;
  }

  TempDir dir;
  SystemClock clock;
  HeadlessPlatform platform;
  FakeNetwork network;
  HostProbe host;
  std::vector<std::string> types;
  uint64_t nextConn = 1;
  uint64_t runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once, the way libFuzzer expects state that outlives one input.
  static Rig rig;
  if (rig.types.empty()) return 0;
  ListeningConn phone(rig.nextConn++, 2);
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int lines = 0; !rest.empty() && lines < 32; lines++) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    const std::string& type = rig.types[static_cast<uint8_t>(line[0]) % rig.types.size()];
    std::optional<msg> m = decodeMsg(line.substr(1));
    if (!m) continue;
    m->T = type;
    rig.host.routes.handle(phone, *m);
  }
  rig.host.routes.runCloseHooks(phone, true);
  // Received files land in the virtual Downloads folder; keep the disk from filling.
  if (++rig.runs % 1000 == 0) {
    std::error_code ignored;
    std::filesystem::remove_all(rig.platform.downloads(), ignored);
  }
  return 0;
}
