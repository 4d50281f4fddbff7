// The native program's virtual desktop: the headless platform with this machine's folders,
// name and load figures, and Ctrl+C (or a termination request) as the way to quit.
#include "platform/headless/native.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/headless/terminal.h"

namespace {
std::atomic<bool> gotSignal{false};
extern "C" void onSignal(int) { gotSignal.store(true); }

// The first line of /proc/stat, in clock ticks; idle counts idle and I/O wait.
std::optional<SystemControl::CpuTimes> procCpuTimes() {
  std::ifstream f("/proc/stat");
  std::string cpu;
  uint64_t v[8] = {};
  if (!(f >> cpu) || cpu != "cpu") return std::nullopt;
  for (auto& x : v)
    if (!(f >> x)) return std::nullopt;
  SystemControl::CpuTimes t;
  t.idle = v[3] + v[4];
  for (uint64_t x : v) t.total += x;
  return t;
}

std::optional<uint32_t> procMemoryLoad() {
  std::ifstream f("/proc/meminfo");
  std::string key, unit;
  uint64_t value = 0, total = 0, avail = 0;
  while (f >> key >> value) {
    std::getline(f, unit);
    if (key == "MemTotal:") total = value;
    if (key == "MemAvailable:") avail = value;
  }
  if (total == 0 || avail > total) return std::nullopt;
  return static_cast<uint32_t>((total - avail) * 100 / total);
}
}  // namespace

std::unique_ptr<HeadlessPlatform> makeNativeHeadless(std::vector<std::string> notesAtStart) {
  HeadlessOptions o;
  o.notesAtStart = std::move(notesAtStart);
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) == 0) o.hostName = std::string(buf);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  o.interrupted = [] { return gotSignal.load(); };
  o.printWindows = true;
  o.windowTimers = true;
  auto p = std::make_unique<HeadlessPlatform>(std::move(o));
  HeadlessSystem& sys = p->virtualSystem();
  sys.setCpuSource(procCpuTimes);
  sys.setMemorySource(procMemoryLoad);
  // Several monitors for the screen view to show, as "WxH+X+Y,..." with the primary first.
  if (const char* layout = std::getenv("SOLVARAY_MONITORS")) {
    if (auto monitors = parseMonitorLayout(layout))
      p->virtualScreen().setMonitors(*monitors);
    else
      std::fprintf(stderr, "SOLVARAY_MONITORS is not WxH+X+Y,...: ignored\n");
  }
  // Nothing is opened on the virtual desktop; a person trying the host sees the request.
  sys.setOpenEcho([](const std::string& target) { printLineToTerminal("The phone asked to open: " + target); });
  return p;
}
