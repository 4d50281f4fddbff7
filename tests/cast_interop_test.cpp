// The cast scanner against receivers avahi-publish announces, in the private network of
// scripts/mdns-interop.sh: capability values, a speaker group, one id on two addresses,
// ids made of type and address. It must list exactly what a phone should see, then mark a
// withdrawn receiver stale and drop it. Prints how long each receiver took to appear, and
// how many lists a steady network sent (SOLVARAY_CAST_STEADY seconds, 12 by default)
// and the CPU the scan took meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cast/cast_scanner.h"
#include "platform/headless/headless_system.h"
#include "tests/support/cast_fakes.h"
#include "tests/support/env.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

// Runs one live cast scan against real announcements and judges it by the exact text of the lists
// a phone receives. Child processes announce host addresses and then services on them, the scanner
// hears these through mDNS browsing, and each list it sends lands in the listening phone, where
// the test polls the latest one. The scan starts before anything is announced and the children
// stay alive throughout, since ending one is how a receiver is withdrawn. The checks build on each
// other: the full list must have arrived before the steady spell and the withdrawal mean anything.
extern char** environ;

namespace {

// One program in the background, its output thrown away; ended with SIGTERM.
struct Spawned {
  pid_t pid = -1;
  explicit Spawned(std::vector<std::string> argv) {
    // The pointers borrow the strings of the by-value argv, which outlives the spawn call; the
    // closing null ends the list as exec expects.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // A failed spawn leaves pid unspecified, so it is set back to -1, the value end() ignores and
    // the test checks for.
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // May be called twice: the reset pid keeps the destructor from signalling a number the system
  // may have reused. The guard matters because kill with 0 or -1 would reach a whole group of
  // processes. Waiting reaps the child, so it has exited on return.
  void end() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Spawned() { end(); }
};

// Keys go in alphabetical order and empty optional ones are left out, because the result is
// compared as text with what the scanner sends. Nothing is escaped, so values must hold no quotes
// or backslashes.
std::string castItem(const std::string& id, const std::string& name, const std::string& type, const std::string& addr,
                     int port, const std::string& model = "", const std::string& deviceId = "") {
  std::string s = R"({"addr":")" + addr + R"(",)";
  if (!deviceId.empty()) s += R"("deviceId":")" + deviceId + R"(",)";
  s += R"("id":")" + id + R"(",)";
  if (!model.empty()) s += R"("model":")" + model + R"(",)";
  s += R"("name":")" + name + R"(","port":)" + std::to_string(port) + R"(,"seenBy":"host","type":")" + type + R"("})";
  return s;
}

TEST(CastInterop, castScan_publishedReceivers_makeTheExactList) {
  if (envOr("SOLVARAY_MDNS_INTEROP", "") != "cast") GTEST_SKIP() << "run by scripts/mdns-interop.sh";
  using namespace std::chrono;
  // The process id keeps host names and the group name apart from those of another run.
  std::string tag = std::to_string(getpid());
  std::string only = envOr("SOLVARAY_MDNS_ADDRESS", "");
  auto browsing = makeMdnsBrowsing(only.empty() ? std::vector<std::string>{} : std::vector<std::string>{only});
  SystemClock clock;
  HeadlessSystem sys;
  LogCapture log;
  CastScanner scanner(*browsing, sys, clock, log);
  ListeningConn phone;
  scanner.startCastScan(phone);

  struct Host {
    const char* label;
    const char* addr;
  } hosts[] = {{"tv1", "203.0.113.11"}, {"sp", "203.0.113.12"}, {"bed1", "203.0.113.13"},
               {"bed2", "203.0.113.14"}, {"tv5", "203.0.113.15"}, {"plain", "203.0.113.16"}};
  // Held by pointer because a copied Spawned would end the process when either copy died, and so
  // that the mirror pointer below survives the vector's growth.
  std::vector<std::unique_ptr<Spawned>> running;
  for (const Host& h : hosts)
    running.push_back(std::make_unique<Spawned>(std::vector<std::string>{
        "avahi-publish", "-a", "-R", std::string(h.label) + "-" + tag + ".local", h.addr}));
  // The value 4101 is 4096 + 4 + 1, so its lowest bit, the video one, is set; 4 lacks it and is
  // not listed. The group's 5 has it too, so something other than the capability must keep it out.
  struct Receiver {
    std::string name, type, host;
    int port;
    std::vector<std::string> txt;
    std::string listedId;  // empty: must not be listed
  } receivers[] = {
      {"Interop Living Room", "_googlecast._tcp", "tv1", 8009, {"id=aa11", "md=Chromecast", "ca=4101", "fn=Living Room TV"}, "cast:aa11"},
      {"Interop Speaker", "_googlecast._tcp", "sp", 8009, {"id=bb22", "ca=4"}, ""},
      {"Google-Cast-Group-" + tag, "_googlecast._tcp", "tv1", 8009, {"id=grp", "ca=5"}, ""},
      {"Interop Bedroom A", "_googlecast._tcp", "bed1", 8009, {"id=cc33", "fn=Bedroom"}, "cast:cc33"},
      {"Interop Bedroom B", "_googlecast._tcp", "bed2", 8010, {"id=cc33", "fn=Bedroom"}, "cast:cc33"},
      {"Interop Mirror", "_airplay._tcp", "tv5", 7000, {"deviceid=11:22:33", "model=AppleTV6,2"}, "airplay:11:22:33"},
      {"Interop Plain", "_googlecast._tcp", "plain", 8009, {}, "cast:203.0.113.16"},
      {"Interop Plain AP", "_airplay._tcp", "plain", 7000, {}, "airplay:203.0.113.16"},
  };
  // Both bedroom announcements carry the same id, so there are six timings for five listed items.
  std::vector<std::pair<std::string, steady_clock::time_point>> appearing;
  Spawned* mirror = nullptr;
  for (const Receiver& r : receivers) {
    std::vector<std::string> argv{"avahi-publish", "-s", "-H", r.host + "-" + tag + ".local", r.name, r.type,
                                  std::to_string(r.port)};
    argv.insert(argv.end(), r.txt.begin(), r.txt.end());
    running.push_back(std::make_unique<Spawned>(argv));
    ASSERT_GT(running.back()->pid, 0) << "avahi-publish did not start";
    if (r.name == "Interop Mirror") mirror = running.back().get();
    if (!r.listedId.empty()) appearing.emplace_back(r.listedId, steady_clock::now());
  }

  // One receiver on two addresses: either may be the one listed, and it must then stay.
  auto normalise = [](std::string s, std::string* bedroom) {
    for (const char* v : {R"("addr":"203.0.113.13","deviceId":"cc33","id":"cast:cc33","name":"Bedroom","port":8009)",
                          R"("addr":"203.0.113.14","deviceId":"cc33","id":"cast:cc33","name":"Bedroom","port":8010)"}) {
      size_t at = s.find(v);
      if (at == std::string::npos) continue;
      if (bedroom) *bedroom = v;
      s.replace(at, std::string(v).size(), R"("addr":"*","deviceId":"cc33","id":"cast:cc33","name":"Bedroom","port":0)");
    }
    return s;
  };
  // Items stand in order of id, and the whole text must match, so a listed speaker or group would
  // fail it as surely as a missing receiver.
  std::string want = R"({"items":[)" + castItem("airplay:11:22:33", "Interop Mirror", "airplay", "203.0.113.15", 7000, "AppleTV6,2", "11:22:33") +
                     "," + castItem("airplay:203.0.113.16", "Interop Plain AP", "airplay", "203.0.113.16", 7000) + "," +
                     castItem("cast:203.0.113.16", "Interop Plain", "cast", "203.0.113.16", 8009) + "," +
                     castItem("cast:aa11", "Living Room TV", "cast", "203.0.113.11", 8009, "Chromecast", "aa11") + "," +
                     R"({"addr":"*","deviceId":"cc33","id":"cast:cc33","name":"Bedroom","port":0,"seenBy":"host","type":"cast"})" +
                     R"(],"t":"cast.targets"})";
  // -1 marks a receiver not seen yet, so only its first appearance is timed.
  std::vector<double> took(appearing.size(), -1);
  std::string bedroom, last;
  (void)eventually(
      [&] {
        // One copy serves both the timing and the comparison, so a matching list has already
        // filled in every time.
        last = phone.last();
        for (size_t i = 0; i < appearing.size(); i++)
          if (took[i] < 0 && last.find(R"("id":")" + appearing[i].first + "\"") != std::string::npos)
            took[i] = duration<double>(steady_clock::now() - appearing[i].second).count();
        return normalise(last, &bedroom) == want;
      },
      seconds(40));
  // Repeats the comparison the wait ended on, so that a timeout shows both texts.
  ASSERT_EQ(normalise(last, nullptr), want);
  std::sort(took.begin(), took.end());
  std::printf("cast: receivers appeared after (s):");
  for (double t : took) std::printf(" %.2f", t);
  // With six sorted times this is index 3, the fourth smallest, the upper of the two middle ones.
  std::printf("; median %.2f\n", took[took.size() / 2]);

  // A steady network sends nothing more, and the two-address receiver does not flip.
  size_t lists = phone.count();
  int steady = envInt("SOLVARAY_CAST_STEADY", 12);
  auto cpuNow = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User and system time of the whole process, so the scanner's threads count while this one
    // sleeps.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  double cpu0 = cpuNow();
  std::this_thread::sleep_for(seconds(steady));
  double cpu = cpuNow() - cpu0;
  std::printf("cast: %zu lists in %d s of a steady network; scanning took %.3f s of CPU (%.2f%% of one core)\n",
              phone.count() - lists, steady, cpu, cpu / steady * 100);
  EXPECT_EQ(phone.count(), lists);
  std::string again;
  normalise(phone.last(), &again);
  // Compares the raw form, since the normalised text would hide a move from one address to the
  // other.
  EXPECT_EQ(again, bedroom);

  // Withdrawn: stale after a cycle without it, gone some 10 s later.
  auto gone = steady_clock::now();
  mirror->end();
  // The stale key goes just before type, its alphabetical place after seenBy.
  std::string staleItem = castItem("airplay:11:22:33", "Interop Mirror", "airplay", "203.0.113.15", 7000, "AppleTV6,2", "11:22:33");
  staleItem.insert(staleItem.find(R"("type")"), R"("stale":true,)");
  ASSERT_TRUE(phone.waitFor(staleItem, milliseconds(15000))) << phone.last();
  double staleAfter = duration<double>(steady_clock::now() - gone).count();
  ASSERT_TRUE(eventually([&] { return phone.last().find("11:22:33") == std::string::npos; }, seconds(20)))
      << phone.last();
  // Both times run from the withdrawal, so the second includes the first.
  std::printf("cast: withdrawn receiver stale after %.1f s, gone after %.1f s\n", staleAfter,
              duration<double>(steady_clock::now() - gone).count());
  scanner.stopCastScan(phone);
}

}  // namespace
