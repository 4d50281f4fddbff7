// The native program's virtual desktop: the headless platform with this machine's folders,
// name and load figures, and Ctrl+C (or a termination request) as the way to quit.
#include "platform/headless/native.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "platform/headless/terminal.h"
#include "platform/posix/proc_load.h"

namespace {
std::atomic<bool> gotSignal{false};
extern "C" void onSignal(int) { gotSignal.store(true); }
}  // namespace

std::unique_ptr<HeadlessPlatform> makeNativeHeadless(std::vector<std::string> notesAtStart) {
  HeadlessOptions o;
  o.notesAtStart = std::move(notesAtStart);
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) == 0) o.hostName = std::string(buf);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  o.interrupted = nativeInterrupted;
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

bool nativeInterrupted() { return gotSignal.load(); }
