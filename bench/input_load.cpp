// Host-side cost of a sealed "mm" line, against a host in this process over loopback:
// from the moment the line is in the host's hands to its pointer placement, the placement
// itself left out. The phone writes a backlog of lines at once, so the host never waits for
// the network between them; the time between leaving one placement and entering the next
// is the whole per-line work (reading from the socket, opening, decoding, dispatching,
// clamping). Printed next to the bare open of the same line (Base64 + AES-GCM in place),
// the floor.
//   solvaray-input-load [LINES]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/clock.h"
#include "bench/bench_session.h"
#include "tests/support/test_host.h"
#include "platform/headless/headless_platform.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_seal.h"
#include "tools/phone/phone.h"

using namespace std::chrono;


int main(int argc, char** argv) {
  size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
  auto dir = std::filesystem::temp_directory_path() / "solvaray-input-bench";
  std::filesystem::remove_all(dir);
  HeadlessPlatform platform(HeadlessOptions{dir.string(), std::string("bench-pc")});
  platform.virtualInput().placeCursor(500, 500);

  // Entry and exit of every placement. The first one waits until the backlog is written.
  std::vector<steady_clock::time_point> enter(lines + 1), leave(lines + 1);
  std::atomic<size_t> n{0};
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  platform.virtualInput().setObserver([&](bool entering) {
    size_t i = entering ? n.load() : n.fetch_add(1);
    if (i >= lines) return;
    if (entering) {
      if (i == 0) {
        std::unique_lock<std::mutex> lk(gateMu);
        gateCv.wait(lk, [&] { return open; });
      }
      enter[i] = steady_clock::now();
    } else {
      leave[i] = steady_clock::now();
    }
  });

  SystemClock realClock;

  HostProbe host(Host::make(platform, realClock, HostOptions{0, false}));
  if (!host.startServer()) return 1;
  auto phone = *newPhoneIdentity("bench phone");
  auto c = benchSession(host, phone);
  if (!c) return 1;

  // Alternating small moves, the shape of a finger on the touchpad.
  std::string backlog;
  std::vector<std::string> sealedLines;
  for (size_t i = 0; i < lines; i++) {
    const char* json = i % 2 ? R"({"t":"mm","dx":-3.25,"dy":1.5})" : R"({"t":"mm","dx":3.5,"dy":-1.75})";
    auto line = c->sealLine(json);
    if (!line) return 1;
    backlog += *line;
    backlog += '\n';
    if (i < 1000) sealedLines.push_back(*line);
  }
  std::thread writer([&] { (void)c->writeRaw(backlog); });
  // Let the socket buffers fill before the host may go on.
  std::this_thread::sleep_for(milliseconds(300));
  {
    std::lock_guard<std::mutex> lk(gateMu);
    open = true;
  }
  gateCv.notify_all();
  writer.join();
  while (n.load() < lines) std::this_thread::sleep_for(milliseconds(10));

  std::vector<double> cost;
  for (size_t i = 0; i + 1 < lines; i++)
    cost.push_back(duration<double, std::micro>(enter[i + 1] - leave[i]).count());
  std::vector<double> inside;
  for (size_t i = 0; i < lines; i++)
    inside.push_back(duration<double, std::micro>(leave[i] - enter[i]).count());

  // The floor: opening the same lines, as the reader does, without anything around it.
  SecretBytes key(Bytes(32, 9));
  std::vector<std::string> floorLines;
  for (uint64_t i = 0; i < 1000; i++) {
    const char* json = i % 2 ? R"({"t":"mm","dx":-3.25,"dy":1.5})" : R"({"t":"mm","dx":3.5,"dy":-1.75})";
    floorLines.push_back(base64Encode(*sv1Seal(asBytes(std::string_view(json)), key.view(),
                                               sv1PrefixPhoneToHost, i)));
  }
  std::vector<double> floor;
  for (int round = 0; round < 100; round++)
    for (uint64_t i = 0; i < floorLines.size(); i++) {
      auto t0 = steady_clock::now();
      auto record = base64Decode(floorLines[i]);
      Status st = sv1OpenInPlace(*record, key.view(), sv1PrefixPhoneToHost, i);
      auto t1 = steady_clock::now();
      if (!st) return 1;
      floor.push_back(duration<double, std::micro>(t1 - t0).count());
    }

  std::printf("sealed \"mm\" line, host side without the placement: median %.2f us, p99 %.2f us (%zu lines, %zu bytes each)\n",
              percentile(cost, 0.5), percentile(cost, 0.99), cost.size(), sealedLines[0].size() + 1);
  std::printf("the placement itself (virtual desktop): median %.2f us\n", percentile(inside, 0.5));
  std::printf("floor, bare open of the same line (Base64 + AES-GCM in place): median %.2f us, p99 %.2f us\n",
              percentile(floor, 0.5), percentile(floor, 0.99));
  auto at = platform.virtualInput().cursor();
  std::printf("pointer ended at (%d, %d)\n", at.x, at.y);
  c->close();
  host.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
