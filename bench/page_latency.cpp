// A pointer move from a phone's finger to its placement on the virtual desktop, against a host
// in this process over loopback. Each move is stamped with the steady clock when the placement
// starts (CLOCK_MONOTONIC, the clock of node's process.hrtime), so the page's side
// can be timed from a node script that dispatches touches to Chromium (bench/page_latency.mjs).
//   solvaray-page-latency phone [MOVES]   the command-line phone's library over TCP: each "mm"
//                                         sealed and sent, timed from the send to the placement,
//                                         one at a time, 40 ms apart
//   solvaray-page-latency serve CODE_FILE prints "port N", writes pairing codes to CODE_FILE,
//                                         then one line per pointer move, "move NS DX DY",
//                                         until standard input ends
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/worker.h"
#include "bench/bench_session.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/test_host.h"
#include "tools/phone/phone.h"

using namespace std::chrono;

namespace {

struct Move {
  steady_clock::time_point at;
  int32_t dx, dy;
};

// The pointer placements the desktop made, in order, each stamped on entering it. A relative
// move is a placement of the pointer where it was plus the move.
class MoveLog {
 public:
  explicit MoveLog(HeadlessInput& input) : input_(input) {
    input_.setObserver([this](bool entering) { observe(entering); });
  }

  // Waits for the move with this index (from 0), for at most the time given.
  bool waitFor(size_t index, milliseconds within) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, within, [&] { return moves_.size() > index; });
  }
  // Waits until there are moves past `from` or the signal is raised; returns them.
  std::vector<Move> after(size_t from, const StopSignal& stop) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, milliseconds(50), [&] { return moves_.size() > from || stop.raised(); });
    if (moves_.size() <= from) return {};
    return {moves_.begin() + static_cast<long>(from), moves_.end()};
  }
  Move at(size_t index) {
    std::lock_guard<std::mutex> lk(mu_);
    return moves_[index];
  }

 private:
  // Called on the injecting thread outside the desktop's lock; one phone moves at a time.
  void observe(bool entering) {
    if (entering) {
      enteredAt_ = steady_clock::now();
      from_ = input_.cursor();
      calls_ = input_.callCount();
      return;
    }
    if (input_.callCount() != calls_) return;  // an injection (a click, a key), not a placement
    Input::Point to = input_.cursor();
    std::lock_guard<std::mutex> lk(mu_);
    moves_.push_back({enteredAt_, to.x - from_.x, to.y - from_.y});
    cv_.notify_all();
  }

  HeadlessInput& input_;
  steady_clock::time_point enteredAt_;
  Input::Point from_{};
  uint64_t calls_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Move> moves_;
};

int64_t nanos(steady_clock::time_point t) { return duration_cast<nanoseconds>(t.time_since_epoch()).count(); }

int phoneMoves(HostProbe& host, MoveLog& log, size_t moves) {
  auto phone = *newPhoneIdentity("bench phone");
  auto c = benchSession(host, phone);
  if (!c) return 1;
  std::vector<double> ms;
  for (size_t i = 0; i < moves; i++) {
    auto sent = steady_clock::now();
    if (!c->send({{"t", "mm"}, {"dx", i % 2 ? -10 : 10}, {"dy", 0}}) || !log.waitFor(i, seconds(5))) {
      std::fprintf(stderr, "move %zu was not injected\n", i);
      return 1;
    }
    ms.push_back(duration<double, std::milli>(log.at(i).at - sent).count());
    std::this_thread::sleep_for(milliseconds(40));
  }
  std::printf("C++ phone, \"mm\" sent to pointer placed: p50 %.3f ms, p99 %.3f ms (%zu moves)\n",
              percentile(ms, 0.5), percentile(ms, 0.99), ms.size());
  return 0;
}

int serve(MoveLog& log, uint16_t port) {
  std::printf("port %d\n", static_cast<int>(port));
  std::fflush(stdout);
  Worker printer([&](const StopSignal& stop) {
    size_t printed = 0;
    while (!stop.raised()) {
      for (const Move& m : log.after(printed, stop)) {
        std::printf("move %lld %d %d\n", static_cast<long long>(nanos(m.at)), m.dx, m.dy);
        printed++;
      }
      std::fflush(stdout);
    }
  });
  while (std::getchar() != EOF) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool phone = argc >= 2 && std::strcmp(argv[1], "phone") == 0;
  bool serving = argc == 3 && std::strcmp(argv[1], "serve") == 0;
  if (!phone && !serving) {
    std::fprintf(stderr, "usage: solvaray-page-latency phone [MOVES] | serve CODE_FILE\n");
    return 2;
  }
  auto dir = std::filesystem::temp_directory_path() / "solvaray-page-latency";
  std::filesystem::remove_all(dir);
  HeadlessPlatform platform(HeadlessOptions{dir.string(), std::string("bench-pc")});
  platform.virtualInput().placeCursor(960, 540);
  if (serving) platform.setEnv("SOLVARAY_SV1_TEST_CODE_FILE", std::string(argv[2]));
  MoveLog log(platform.virtualInput());

  SystemClock realClock;
  HostProbe host(Host::make(platform, realClock, HostOptions{0, false}));
  if (!host.startServer()) return 1;
  if (phone) return phoneMoves(host, log, argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 500);
  return serve(log, host.listenPort());
}
