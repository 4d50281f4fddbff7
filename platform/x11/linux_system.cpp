/*
 * Answers the host's questions about a Linux desktop: volume from PulseAudio, processor and memory
 * load, screen brightness, and opening a target with the desktop's program. Brightness takes one
 * of two routes: a kernel backlight, read from its files and set through logind, or, when there is
 * none, external monitors over DDC/CI through a libddcutil loaded at run time. The monitor handles
 * given out by physicalMonitorsAtOrigin encode the route, and the calls that read or set
 * brightness decode it again. Monitors are detected once, under ddcMu_; mu_ guards the list of
 * unreaped children and the flag that keeps the brightness complaint to one log line.
 */
#include "platform/x11/linux_system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/posix/proc_load.h"

// Only its types and the functions' shapes: the library is opened when first needed.
#include <ddcutil_c_api.h>

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

// The wider signed type lets a negative or too large number be seen and refused instead of
// wrapping into a plausible one.
std::optional<uint32_t> readNumber(const std::filesystem::path& file) {
  std::ifstream f(file);
  long long v = -1;
  if (!(f >> v) || v < 0 || v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// One reading of the default sink, on a main loop of the caller's own that never runs
// past the deadline: a sound server that does not answer makes the volume unreadable,
// not the caller stuck.
class VolumeReading {
 public:
  explicit VolumeReading(const std::string& server) {
    loop_ = pa_mainloop_new();
    if (!loop_) return;
    ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "Solvaray Host");
    if (!ctx_) return;
    // Reading the volume must never start a sound server.
    if (pa_context_connect(ctx_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      failed_ = true;
  }
  // Undone in reverse: the operation belongs to the context, and the context uses the loop's API,
  // so the loop is freed last.
  ~VolumeReading() {
    if (op_) pa_operation_unref(op_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  // The callbacks hold a pointer to this object and the destructor frees raw handles, so a copy
  // would break both.
  VolumeReading(const VolumeReading&) = delete;
  VolumeReading& operator=(const VolumeReading&) = delete;

  // The three steps share one deadline, so a slow connection leaves less time for the sink. The
  // waits also end on failure, which is why failed_ is tested again after each. An early return
  // gives a default Volume, with the destructor cleaning up.
  SystemControl::Volume read(std::chrono::milliseconds limit) {
    if (!ctx_ || failed_) return {};
    Steady::time_point until = Steady::now() + limit;
    // Connected, then the server's default sink named, then that sink read.
    if (!runUntil(until, [&] { return ready(); }) || failed_) return {};
    op_ = pa_context_get_server_info(ctx_, &VolumeReading::onServer, this);
    if (!op_ || !runUntil(until, [&] { return failed_ || gotServer_; }) || failed_) return {};
    pa_operation_unref(op_);
    op_ = pa_context_get_sink_info_by_name(ctx_, sink_.empty() ? nullptr : sink_.c_str(), &VolumeReading::onSink, this);
    if (!op_ || !runUntil(until, [&] { return failed_ || gotSink_; }) || failed_) return {};
    return volume_;
  }

 private:
  bool ready() {
    pa_context_state_t s = pa_context_get_state(ctx_);
    if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) failed_ = true;
    return failed_ || s == PA_CONTEXT_READY;
  }

  // Turns the loop by hand until done() holds. The callbacks run inside the dispatch call, on the
  // caller's thread, so the flags they set need no lock. The time left goes to prepare in
  // microseconds, which bounds each poll.
  template <class Done>
  bool runUntil(Steady::time_point until, Done done) {
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Steady::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }

  static void onServer(pa_context*, const pa_server_info* info, void* self) {
    auto* r = static_cast<VolumeReading*>(self);
    if (!info) {
      r->failed_ = true;
      return;
    }
    if (info->default_sink_name) r->sink_ = info->default_sink_name;
    r->gotServer_ = true;
  }

  static void onSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* r = static_cast<VolumeReading*>(self);
    if (eol < 0) r->failed_ = true;
    // The server calls this once for the sink and once more to mark the end of the list. That end
    // mark is ignored after a sink has come; without one it means there was no such sink, and the
    // reading fails.
    if (eol != 0 || !info || r->gotSink_) {
      if (eol != 0 && !r->gotSink_) r->failed_ = true;
      return;
    }
    r->gotSink_ = true;
    r->volume_.endpoint = true;
    // The level is kept apart from the mute flag, so a muted sink still reports where its volume
    // stands.
    r->volume_.muted = info->mute != 0;
    // The loudest channel, as the desktop's own volume shows it; above 100 % counts as full.
    r->volume_.level = std::min(1.0f, static_cast<float>(pa_cvolume_max(&info->volume)) / PA_VOLUME_NORM);
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_operation* op_ = nullptr;
  bool failed_ = false, gotServer_ = false, gotSink_ = false;
  std::string sink_;
  SystemControl::Volume volume_;
};

// Asks logind to set the backlight of the caller's session; the error text when it would not.
std::optional<std::string> logindSetBrightness(const std::string& address, const std::string& device,
                                               uint32_t value) {
  sd_bus* bus = nullptr;
  int r = 0;
  if (address.empty()) {
    r = sd_bus_open_system(&bus);
  } else {
    // A given address is joined by hand. Marking the connection as a bus client makes it say hello
    // to the bus daemon, without which the daemon would not route its calls.
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) {
    sd_bus_unref(bus);
    return std::string("the bus cannot be reached: ") + std::strerror(-r);
  }
  // logind's calls are quick; one that hangs must not hold the brightness worker long.
  sd_bus_set_method_call_timeout(bus, 2'000'000);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                         "org.freedesktop.login1.Session", "SetBrightness", &error, nullptr, "ssu", "backlight",
                         device.c_str(), value);
  std::optional<std::string> why;
  // The text is copied before the error that owns it is freed below. Failed calls return a
  // negative errno, hence the sign change.
  if (r < 0) why = error.message ? std::string(error.message) : std::string(std::strerror(-r));
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return why;
}

// libddcutil 1.4's calls, looked up once it is loaded. Never unloaded: it keeps state of
// its own for the life of the process.
class LibDdcBus final : public DdcBus {
 public:
  explicit LibDdcBus(std::string devRoot) : devRoot_(std::move(devRoot)) {}

  // Fills refs_, whose positions are the display numbers the other methods take, so it has to run
  // before them, and once only, since it appends. An empty whyNone means at least one display was
  // found.
  Detected detect() override {
    Detected d;
    // The devices are checked before the library is loaded, so a missing module or permission is
    // reported as such and not as a monitor that did not answer.
    d.whyNone = i2cUnusable(devRoot_);
    if (!d.whyNone.empty()) return d;
    void* lib = dlopen("libddcutil.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      d.whyNone = "libddcutil is not installed";
      return d;
    }
    list_ = reinterpret_cast<decltype(list_)>(dlsym(lib, "ddca_get_display_info_list2"));
    freeList_ = reinterpret_cast<decltype(freeList_)>(dlsym(lib, "ddca_free_display_info_list"));
    open_ = reinterpret_cast<decltype(open_)>(dlsym(lib, "ddca_open_display2"));
    close_ = reinterpret_cast<decltype(close_)>(dlsym(lib, "ddca_close_display"));
    get_ = reinterpret_cast<decltype(get_)>(dlsym(lib, "ddca_get_non_table_vcp_value"));
    set_ = reinterpret_cast<decltype(set_)>(dlsym(lib, "ddca_set_non_table_vcp_value"));
    // One missing function rules out the library as a whole, so the methods that run with a
    // display present can call the pointers unchecked.
    if (!list_ || !freeList_ || !open_ || !close_ || !get_ || !set_) {
      d.whyNone = "libddcutil lacks the calls of its version 1.4";
      return d;
    }
    DDCA_Display_Info_List* found = nullptr;
    if (list_(false, &found) == 0 && found) {
      // The references are copied out because the list holding them is freed next.
      for (int i = 0; i < found->ct; i++) refs_.push_back(found->info[i].dref);
      freeList_(found);
    }
    d.displays = refs_.size();
    if (refs_.empty()) d.whyNone = "no monitor answered";
    return d;
  }

  std::optional<Reading> brightness(size_t display) override {
    std::optional<Reading> r;
    withDisplay(display, [&](DDCA_Display_Handle h) {
      DDCA_Non_Table_Vcp_Value v{};
      if (get_(h, kLuminance, &v) != 0) return;
      // Values travel as two bytes, high one first: sh 1 and sl 44 make 256 + 44 = 300.
      r = Reading{uint32_t{v.sh} << 8 | v.sl, uint32_t{v.mh} << 8 | v.ml};
    });
    return r;
  }

  bool setBrightness(size_t display, uint32_t value) override {
    bool ok = false;
    // Two bytes is all the call can carry; without the cap a larger value would lose its upper
    // bits and come out small.
    value = std::min<uint32_t>(value, 0xFFFF);
    withDisplay(display, [&](DDCA_Display_Handle h) {
      ok = set_(h, kLuminance, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)) == 0;
    });
    return ok;
  }

 private:
  static constexpr DDCA_Vcp_Feature_Code kLuminance = 0x10;

  // Opens the display for this one use and closes it after. With an unknown number or a failed
  // open, the callback does not run, so callers start from a result that means failure.
  template <class Use>
  void withDisplay(size_t display, Use use) {
    if (display >= refs_.size()) return;
    DDCA_Display_Handle h = nullptr;
    if (open_(refs_[display], false, &h) != 0 || !h) return;
    use(h);
    close_(h);
  }

  const std::string devRoot_;
  std::vector<DDCA_Display_Ref> refs_;
  decltype(&ddca_get_display_info_list2) list_ = nullptr;
  decltype(&ddca_free_display_info_list) freeList_ = nullptr;
  decltype(&ddca_open_display2) open_ = nullptr;
  decltype(&ddca_close_display) close_ = nullptr;
  decltype(&ddca_get_non_table_vcp_value) get_ = nullptr;
  decltype(&ddca_set_non_table_vcp_value) set_ = nullptr;
};

}  // namespace

// An empty answer means at least one I2C device can be read and written; one is enough. A folder
// that cannot be listed sets ec instead of throwing and ends up as "no I2C device".
std::string i2cUnusable(const std::string& devRoot) {
  bool any = false;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(devRoot, ec)) {
    if (e.path().filename().string().rfind("i2c-", 0) != 0) continue;
    any = true;
    if (access(e.path().c_str(), R_OK | W_OK) == 0) return {};
  }
  if (!any) return "no I2C device (is the i2c-dev module loaded?)";
  return "no permission for the I2C devices (is the user in the i2c group?)";
}

std::unique_ptr<DdcBus> makeLibDdcBus(std::string devRoot) { return std::make_unique<LibDdcBus>(std::move(devRoot)); }

// Prefers firmware over platform over raw, with an unreadable or other type last but still
// eligible. With a raw "a" and a firmware "b", "b" is picked; with two raw ones, "a". Nothing when
// the folder is empty or absent.
std::optional<std::string> pickBacklight(const std::string& root) {
  std::error_code ec;
  std::optional<std::string> best;
  int bestRank = 99;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    std::ifstream f(entry.path() / "type");
    std::string type;
    f >> type;
    int rank = type == "firmware" ? 0 : type == "platform" ? 1 : type == "raw" ? 2 : 3;
    std::string name = entry.path().filename().string();
    // Names sorted, so the same device is picked on every call.
    if (rank < bestRank || (rank == bestRank && best && name < *best)) {
      best = name;
      bestRank = rank;
    }
  }
  return best;
}

uint32_t backlightPercent(uint32_t raw, uint32_t max) {
  if (max == 0) return 0;
  // Rounded to nearest, in 64 bits so the product cannot overflow: raw 3 of 7 gives (300 + 3) / 7
  // = 43.
  return static_cast<uint32_t>((uint64_t{std::min(raw, max)} * 100 + max / 2) / max);
}

uint32_t backlightRaw(uint32_t percent, uint32_t max, uint32_t from) {
  if (max == 0) return 0;
  percent = std::min(percent, 100u);
  auto raw = static_cast<uint32_t>((uint64_t{percent} * max + 50) / 100);
  // On a coarse scale a small step may round back to where it started.
  uint32_t was = backlightPercent(from, max);
  // With max 7 and from 3, which reads as 43 %, asking for 45 % gives (315 + 50) / 100 = 3 again;
  // as 45 > 43 it goes to 4, so repeated small steps still move.
  if (raw == from && percent > was && raw < max) ++raw;
  if (raw == from && percent < was && raw > 0) --raw;
  // Zero percent becomes 1, as raw 0 may switch the panel off on some devices.
  return std::max<uint32_t>(raw, 1);
}

// A leading dash would be read as an option by the program, and a zero byte would cut the argument
// short.
bool openableTarget(const std::string& target) {
  return !target.empty() && target.find('\0') == std::string::npos && target.front() != '-';
}

LinuxSystem::LinuxSystem(Log& log, LinuxSystemOptions options) : log_(log), o_(std::move(options)) {}

// Collects children that have ended; those still running are neither waited for nor killed.
LinuxSystem::~LinuxSystem() { reapOpens(); }

// Each call makes a connection of its own, so a sound server that restarted in between needs no
// special handling.
SystemControl::Volume LinuxSystem::masterVolume() {
  VolumeReading reading(o_.pulseServer);
  return reading.read(o_.pulseDeadline);
}

std::optional<SystemControl::CpuTimes> LinuxSystem::cpuTimes() { return procCpuTimes(); }

std::optional<uint32_t> LinuxSystem::memoryLoad() { return procMemoryLoad(); }

void LinuxSystem::runHidden(const std::string&, const std::vector<std::string>&, std::chrono::milliseconds) {}

std::optional<std::string> LinuxSystem::runCaptured(const std::string&, const std::vector<std::string>&,
                                                    std::chrono::milliseconds) {
  return std::nullopt;
}

// A backlight wins, and DDC/CI detection does not even start when there is one. Otherwise display
// i gets the handle kDdcFirst + i.
std::vector<SystemControl::MonitorHandle> LinuxSystem::physicalMonitorsAtOrigin() {
  if (pickBacklight(o_.backlightRoot)) return {kBacklight};
  const DdcBus::Detected& ddc = ddcDisplays();
  if (ddc.displays == 0) {
    noBrightness(("this computer has no backlight device, and DDC/CI reaches no external monitor: " + ddc.whyNone)
                     .c_str());
    return {};
  }
  std::vector<MonitorHandle> out;
  for (size_t i = 0; i < ddc.displays; i++) out.push_back(kDdcFirst + i);
  return out;
}

const DdcBus::Detected& LinuxSystem::ddcDisplays() {
  // Held through the detection, so a second thread waits for its result instead of starting
  // another.
  std::lock_guard<std::mutex> lk(ddcMu_);
  if (!detected_) {
    ddc_ = o_.ddc ? o_.ddc : makeLibDdcBus();
    detected_ = ddc_->detect();
  }
  return *detected_;
}

// Expects a handle of at least kDdcFirst. Hands out shared ownership, so the slow exchange with
// the monitor runs after the lock is released. Without an earlier detection there is no bus, and
// the caller reports failure.
std::shared_ptr<DdcBus> LinuxSystem::detectedBus(MonitorHandle monitor) {
  std::lock_guard<std::mutex> lk(ddcMu_);
  if (!detected_ || monitor - kDdcFirst >= detected_->displays) return nullptr;
  return ddc_;
}

void LinuxSystem::releaseMonitors(const std::vector<MonitorHandle>&) {}

// The scale depends on the route: a monitor's own 0 to maximum over DDC/CI, percent for a
// backlight. setMonitorBrightness takes its value on the same scale.
std::optional<SystemControl::BrightnessRange> LinuxSystem::monitorBrightness(MonitorHandle monitor) {
  if (monitor >= kDdcFirst) {
    std::shared_ptr<DdcBus> ddc = detectedBus(monitor);
    if (!ddc) return std::nullopt;
    std::optional<DdcBus::Reading> r = ddc->brightness(monitor - kDdcFirst);
    if (!r || r->maximum == 0) return std::nullopt;
    return BrightnessRange{0, std::min(r->current, r->maximum), r->maximum};
  }
  if (monitor != kBacklight) return std::nullopt;
  std::optional<std::string> name = pickBacklight(o_.backlightRoot);
  if (!name) return std::nullopt;
  std::filesystem::path dir = std::filesystem::path(o_.backlightRoot) / *name;
  std::optional<uint32_t> raw = readNumber(dir / "brightness"), max = readNumber(dir / "max_brightness");
  if (!raw || !max || *max == 0) return std::nullopt;
  return BrightnessRange{0, backlightPercent(*raw, *max), 100};
}

bool LinuxSystem::setMonitorBrightness(MonitorHandle monitor, uint32_t value) {
  if (monitor >= kDdcFirst) {
    std::shared_ptr<DdcBus> ddc = detectedBus(monitor);
    if (!ddc) return false;
    bool ok = ddc->setBrightness(monitor - kDdcFirst, value);
    if (!ok) noBrightness("the external monitor would not take it over DDC/CI");
    return ok;
  }
  if (monitor != kBacklight) return false;
  std::optional<std::string> name = pickBacklight(o_.backlightRoot);
  if (!name) return false;
  std::filesystem::path dir = std::filesystem::path(o_.backlightRoot) / *name;
  // The current raw value is needed as well as the maximum, so that backlightRaw can tell which
  // way a small step goes.
  std::optional<uint32_t> raw = readNumber(dir / "brightness"), max = readNumber(dir / "max_brightness");
  if (!raw || !max || *max == 0) return false;
  std::optional<std::string> why = logindSetBrightness(o_.busAddress, *name, backlightRaw(value, *max, *raw));
  if (why) noBrightness(("logind would not set it: " + *why).c_str());
  return !why;
}

void LinuxSystem::noBrightness(const char* why) {
  {
    // The lock covers only the flag and is released before logging.
    std::lock_guard<std::mutex> lk(mu_);
    if (brightnessSaid_) return;
    brightnessSaid_ = true;
  }
  log_.logf("Brightness cannot be changed here: %s", why);
}

bool LinuxSystem::shellOpen(const std::string& target) {
  // Runs ahead of the target check, so even a refused call clears children that have ended.
  reapOpens();
  if (!openableTarget(target)) return false;
  // One argument, no shell: the target reaches xdg-open as it came.
  std::vector<char*> argv{const_cast<char*>(o_.openProgram.c_str()), const_cast<char*>(target.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) return false;
  // xdg-open says whether it found something to open by its exit status; a desktop that
  // runs the application in its place keeps it running, which counts as accepted.
  Steady::time_point until = Steady::now() + o_.openDeadline;
  // Polls with naps of 1, 2, 4 ms and so on up to 50, so a quick failure is noticed quickly and a
  // slow start costs few wakeups.
  for (std::chrono::milliseconds nap{1};; nap = std::min(nap * 2, std::chrono::milliseconds(50))) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (w < 0) return false;
    if (Steady::now() >= until) break;
    std::this_thread::sleep_for(nap);
  }
  std::lock_guard<std::mutex> lk(mu_);
  // Still running at the deadline: the pid is kept so a later reapOpens can collect it and it does
  // not stay a zombie.
  pendingOpens_.push_back(pid);
  return true;
}

void LinuxSystem::reapOpens() {
  std::lock_guard<std::mutex> lk(mu_);
  std::erase_if(pendingOpens_, [](pid_t pid) {
    int status = 0;
    // Zero means still running and keeps the entry; the pid (now collected) or an error (nothing
    // left to wait for) drops it.
    return waitpid(pid, &status, WNOHANG) != 0;
  });
}
