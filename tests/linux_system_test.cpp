// The Linux system facility against real neighbours the test starts: a PulseAudio server
// with a null sink, a D-Bus of its own with a small logind of ours on it, a backlight folder
// made up like sysfs, and scripts standing in for xdg-open.
#include "platform/x11/linux_system.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/worker.h"
#include "input/volume_brightness.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Replaces what the file held, and closes it before returning, so a reader started afterwards
// finds the full text.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A backlight device as the kernel shows it.
void addBacklight(const fs::path& root, const std::string& name, const std::string& type, uint32_t raw,
                  uint32_t max) {
  // Each value ends in a newline, so the code under test has to read past it.
  writeFile(root / name / "type", type + "\n");
  writeFile(root / name / "brightness", std::to_string(raw) + "\n");
  writeFile(root / name / "max_brightness", std::to_string(max) + "\n");
}

// Percentages round to the nearest: 3 of 7 is 42.86 and gives 43. A raw value above the maximum
// gives 100, and a maximum of 0 gives 0 instead of a division by zero.
TEST(LinuxBacklight, percentAndRaw_roundTripAndAlwaysMove) {
  struct Case {
    uint32_t raw, max, percent;
  } percents[] = {{0, 100, 0}, {950, 1000, 95}, {120000, 120000, 100}, {3, 7, 43}, {999, 100, 100}, {5, 0, 0}};
  for (const Case& c : percents) EXPECT_EQ(backlightPercent(c.raw, c.max), c.percent) << c.raw << "/" << c.max;
  // percent is the target, from the raw value the panel has now and raw the value to write. The
  // result stays between 1 and max, so 150 % of 100 gives 100, and a panel already at 7 of 7 has
  // nowhere further to go.
  struct Step {
    uint32_t percent, max, from, raw;
  } steps[] = {
      {100, 1000, 950, 1000},  // 95 % + 8, limited by the caller to 100
      {58, 1000, 500, 580},
      {0, 1000, 40, 1},        // never 0: some panels go dark
      {57, 7, 3, 4},           // a coarse scale still moves up...
      {35, 7, 3, 2},           // ...and down
      {51, 7, 3, 4},           // rounding back to where it was is pushed on by one
      {100, 7, 7, 7},
      {150, 100, 10, 100},
  };
  for (const Step& s : steps)
    EXPECT_EQ(backlightRaw(s.percent, s.max, s.from), s.raw) << s.percent << "% of " << s.max << " from " << s.from;
}

// The devices pile up in one folder, so each new one has to outrank those already there.
// b_platform is made before a_platform, which shows that a tie goes by name and not by age.
TEST(LinuxBacklight, pick_firmwareFirstThenPlatformThenRaw_byName) {
  TempDir t;
  EXPECT_FALSE(pickBacklight((t.path() / "missing").string()));
  EXPECT_FALSE(pickBacklight(t.str()));
  addBacklight(t.path(), "intel_backlight", "raw", 1, 10);
  EXPECT_EQ(pickBacklight(t.str()), "intel_backlight");
  addBacklight(t.path(), "b_platform", "platform", 1, 10);
  addBacklight(t.path(), "a_platform", "platform", 1, 10);
  EXPECT_EQ(pickBacklight(t.str()), "a_platform");
  addBacklight(t.path(), "acpi_video0", "firmware", 1, 10);
  EXPECT_EQ(pickBacklight(t.str()), "acpi_video0");
}

// A private message bus, and a logind on it that answers SetBrightness for the caller's
// session by writing the value where the kernel would.
class FakeLogind {
 public:
  // Each early return leaves ready_ false, which the tests check before relying on the bus. The
  // object is registered before the name is requested, so a caller who finds the name also finds
  // the object behind it.
  explicit FakeLogind(fs::path backlightRoot) : root_(std::move(backlightRoot)) {
    address_ = bus_.readLine().value_or("");
    if (address_.empty()) return;
    // Marking the connection as a bus client makes sd-bus greet the daemon when it starts; without
    // that the connection gets no place on the bus and cannot own a name.
    if (sd_bus_new(&bus_conn_) < 0 || sd_bus_set_address(bus_conn_, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_conn_, 1) < 0 || sd_bus_start(bus_conn_) < 0)
      return;
    // sd-bus keeps a pointer to this table instead of copying it, so it has to be static. "ssu" is
    // two strings and an unsigned 32-bit number. The unprivileged flag spares the caller sd-bus's
    // own privilege check.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("SetBrightness", "ssu", "", &FakeLogind::onSetBrightness, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    // Passing this as the user data is how the static handler gets back to the object.
    if (sd_bus_add_object_vtable(bus_conn_, nullptr, "/org/freedesktop/login1/session/auto",
                                 "org.freedesktop.login1.Session", vtable, this) < 0 ||
        sd_bus_request_name(bus_conn_, "org.freedesktop.login1", 0) < 0)
      return;
    ready_ = true;
    // From here on only the worker touches the connection, as sd-bus connections are not for use
    // by several threads at once. A positive result means there may be more to process, so it
    // waits only on 0. The wait of 20,000 microseconds bounds how long a stop request goes
    // unnoticed to about 20 ms.
    loop_.start([this](const StopSignal& stop) {
      while (!stop.raised()) {
        int r = sd_bus_process(bus_conn_, nullptr);
        if (r < 0) return;
        if (r == 0) sd_bus_wait(bus_conn_, 20'000);
      }
    });
  }
  // The worker has to be stopped before the connection it uses is closed. The daemon is a member
  // and so still there while the connection flushes. The release also takes the null pointer left
  // by a constructor that gave up early.
  ~FakeLogind() {
    loop_.stop();
    sd_bus_flush_close_unref(bus_conn_);
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // Returns a copy taken under the lock, because the worker may append while the test looks at the
  // list.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
  }
  // The next call is refused as logind refuses a caller without a session.
  void refuse(bool r) { refuse_ = r; }

 private:
  // Runs on the worker's thread. The brightness file is written before the reply goes out, so once
  // the caller has its answer the tests can read the new value without waiting.
  static int onSetBrightness(sd_bus_message* m, void* self, sd_bus_error* error) {
    auto* f = static_cast<FakeLogind*>(self);
    const char *subsystem = nullptr, *name = nullptr;
    uint32_t value = 0;
    int r = sd_bus_message_read(m, "ssu", &subsystem, &name, &value);
    if (r < 0) return r;
    {
      // Recorded before the refusal is decided, so calls() lists refused requests too. The strings
      // belong to the message and are copied here.
      std::lock_guard<std::mutex> lk(f->mu_);
      f->calls_.push_back(std::string(subsystem) + " " + name + " " + std::to_string(value));
    }
    // Setting the error returns a negative number, which sd-bus turns into an error reply. Its
    // text comes back in the host's log line.
    if (f->refuse_) return sd_bus_error_set(error, "org.freedesktop.login1.NotInControl", "Not in control");
    writeFile(f->root_ / name / "brightness", std::to_string(value) + "\n");
    return sd_bus_reply_method_return(m, "");
  }

  fs::path root_;
  // --nofork keeps the daemon as our direct child, and --print-address=1 writes its address to
  // standard output, where the constructor reads it.
  ChildProcess bus_{{"dbus-daemon", "--session", "--nofork", "--print-address=1"}};
  std::string address_;
  sd_bus* bus_conn_ = nullptr;
  bool ready_ = false;
  // Set by the test's thread and read by the worker, hence atomic.
  std::atomic<bool> refuse_{false};
  std::mutex mu_;
  std::vector<std::string> calls_;
  Worker loop_;
};

// sysfs has to be declared before logind, which takes its path on construction. Every test gets a
// fresh set, so the calls and the log start empty.
class LinuxBrightness : public ::testing::Test {
 protected:
  TempDir sysfs;
  FakeLogind logind{sysfs.path()};
  LogCapture log;

  // External monitors: by default libddcutil's, looking in a device folder with no I2C
  // device, so it is never loaded and the computer's own buses are never probed.
  std::unique_ptr<LinuxSystem> system(std::string bus = {}, std::shared_ptr<DdcBus> ddc = nullptr) {
    // An empty bus means the fake logind's, and a null ddc means the library's over the empty
    // noDevices folder. All systems made here share one log, so its lines add up within a test.
    LinuxSystemOptions o;
    o.backlightRoot = sysfs.str();
    o.busAddress = bus.empty() ? logind.address() : bus;
    o.ddc = ddc ? ddc : std::shared_ptr<DdcBus>(makeLibDdcBus(noDevices.str()));
    return std::make_unique<LinuxSystem>(log, o);
  }
  TempDir noDevices;
  // stoul stops at the newline; a missing or empty file makes it throw, which fails the test.
  uint32_t raw(const std::string& name) { return static_cast<uint32_t>(std::stoul(readFile(sysfs.path() / name / "brightness"))); }
};

// The step is in percentage points of the panel's range. 60000 of 120000 is 50 %, plus 8 is 58 %,
// which is 69600. On the coarse scale 3 of 7 is 43 %, plus 8 is 51 %, which lands on 4.
TEST_F(LinuxBrightness, step_movesThePanelThroughLogind_inPercentLimited) {
  ASSERT_TRUE(logind.ready());
  struct Case {
    uint32_t raw, max;
    int step;
    uint32_t want;
  } cases[] = {
      {950, 1000, +8, 1000},     // 95 % + 8: 100 %, not 103 %
      {500, 1000, -8, 420},
      {40, 1000, -8, 1},         // 4 % − 8: the lowest that still lights
      {60000, 120000, +8, 69600},
      {3, 7, +8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.raw) + "/" + std::to_string(c.max) + " step " + std::to_string(c.step));
    // The same device is rewritten for each case and a new system built over it, so no case starts
    // from the previous one's panel.
    addBacklight(sysfs.path(), "intel_backlight", "raw", c.raw, c.max);
    auto sys = system();
    setBrightnessDDC(*sys, c.step);
    EXPECT_EQ(raw("intel_backlight"), c.want);
    // Guards back(), which must not be called on an empty list. The calls of earlier cases are
    // still in it, so only the last one counts.
    ASSERT_FALSE(logind.calls().empty());
    EXPECT_EQ(logind.calls().back(), "backlight intel_backlight " + std::to_string(c.want));
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LinuxBrightness, theWindowsScript_isNotRunHere) {
  addBacklight(sysfs.path(), "intel_backlight", "raw", 500, 1000);
  auto sys = system();
  setBrightnessWMI(*sys, 8);
  EXPECT_TRUE(logind.calls().empty());
  EXPECT_EQ(raw("intel_backlight"), 500u);
}

// Three failing steps leave one line. Its reason comes from the empty noDevices folder.
TEST_F(LinuxBrightness, noBacklight_nothingHappens_saidOnce) {
  auto sys = system();
  for (int i = 0; i < 3; ++i) setBrightnessDDC(*sys, 8);
  EXPECT_TRUE(logind.calls().empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "Brightness cannot be changed here: this computer has no backlight device, and DDC/CI reaches no "
            "external monitor: no I2C device (is the i2c-dev module loaded?)");
}

// The host as built, on a computer with no I2C device it may use (a container, a virtual
// machine): libddcutil is never loaded, and the one line says why. Where a device is usable
// the real monitors would be probed and stepped, which a test must not do.
TEST_F(LinuxBrightness, realBus_noUsableI2cDevice_libraryNeverLoaded_saidOnce) {
  // An empty answer means a device is usable, so the test has to leave before it builds a system
  // that could reach real monitors.
  std::string why = i2cUnusable("/dev");
  if (why.empty()) GTEST_SKIP() << "this computer has an I2C device we may use";
  LinuxSystemOptions o;
  o.backlightRoot = sysfs.str();
  o.busAddress = logind.address();
  LinuxSystem sys(log, o);
  for (int i = 0; i < 3; ++i) setBrightnessDDC(sys, 8);
  // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the process, so
  // null proves that nothing has loaded it.
  EXPECT_EQ(dlopen("libddcutil.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Brightness cannot be changed here: this computer has no backlight "
                                                  "device, and DDC/CI reaches no external monitor: " + why});
}

// Plain empty files stand for the device nodes. A name counts only with the dash and number, as in
// i2c-4; "i2c" and "video0" leave the folder as good as empty. An empty answer means usable.
TEST(LinuxI2c, devicesInTheFolder_usableOrWhyNot) {
  TempDir dev;
  EXPECT_EQ(i2cUnusable(dev.str()), "no I2C device (is the i2c-dev module loaded?)");
  EXPECT_EQ(i2cUnusable((dev.path() / "missing").string()), "no I2C device (is the i2c-dev module loaded?)");
  std::ofstream(dev.path() / "i2c");
  std::ofstream(dev.path() / "video0");
  EXPECT_EQ(i2cUnusable(dev.str()), "no I2C device (is the i2c-dev module loaded?)");
  std::ofstream(dev.path() / "i2c-4");
  fs::permissions(dev.path() / "i2c-4", fs::perms::none);
  // Root may open anything: the refusal shows only for another user.
  if (geteuid() != 0) {
    EXPECT_EQ(i2cUnusable(dev.str()), "no permission for the I2C devices (is the user in the i2c group?)");
  }
  fs::permissions(dev.path() / "i2c-4", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(i2cUnusable(dev.str()), "");
}

// External monitors as the step logic sees them through the seam.
class FakeDdc final : public DdcBus {
 public:
  // The index is the display's number. A nullopt entry is a display that is detected but gives no
  // reading.
  std::vector<std::optional<Reading>> displays;
  std::string whyNone = "no monitor answered";
  bool refuse = false;
  int detections = 0;
  std::vector<std::pair<size_t, uint32_t>> sets;

  // Counts its calls, so the tests can tell when, and how often, the monitors are looked for.
  Detected detect() override {
    detections++;
    return {displays.size(), displays.empty() ? whyNone : std::string()};
  }
  std::optional<Reading> brightness(size_t display) override { return displays.at(display); }
  bool setBrightness(size_t display, uint32_t value) override {
    // A refused value is left out of sets, so an empty list means that nothing was changed.
    if (refuse) return false;
    sets.emplace_back(display, value);
    // Keeps the new value, so a later reading gives it back. The display must have a reading: a
    // nullopt entry may not be set.
    displays.at(display)->current = value;
    return true;
  }
};

// Here the step is in the monitor's own units and not in percent: 30 of 60 plus 8 is 38, where 58
// % would be about 35. Unlike a backlight, a monitor may go down to 0.
TEST_F(LinuxBrightness, noBacklight_externalMonitorsStepOverDdc_clampedToTheirRange) {
  struct Case {
    uint32_t current, maximum;
    int step;
    uint32_t want;
  } cases[] = {
      {50, 100, 8, 58}, {95, 100, 8, 100}, {3, 100, -8, 0}, {30, 60, 8, 38}, {0, 100, -8, 0},
      // A monitor reporting more than its maximum starts from the maximum.
      {120, 100, 8, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + "/" + std::to_string(c.maximum) + " " + std::to_string(c.step));
    auto ddc = std::make_shared<FakeDdc>();
    ddc->displays = {DdcBus::Reading{c.current, c.maximum}};
    auto sys = system({}, ddc);
    setBrightnessDDC(*sys, c.step);
    // One write is expected even where the value stays the same, as for 0 stepped down to 0.
    ASSERT_EQ(ddc->sets.size(), 1u);
    EXPECT_EQ(ddc->sets[0].second, c.want);
  }
  EXPECT_TRUE(logind.calls().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LinuxBrightness, ddc_detectedOnceAtTheFirstStep_silentOnesLeftOut_backlightFirst) {
  auto ddc = std::make_shared<FakeDdc>();
  // The second monitor does not answer (or has no luminance control).
  ddc->displays = {DdcBus::Reading{40, 100}, std::nullopt, DdcBus::Reading{10, 50}};
  {
    auto sys = system({}, ddc);
    // Building the system does not look for monitors; the first step does.
    EXPECT_EQ(ddc->detections, 0);
    for (int i = 0; i < 3; ++i) setBrightnessDDC(*sys, 8);
    EXPECT_EQ(ddc->detections, 1);
    // Each step goes to both answering monitors: the first runs 40, 48, 56, 64 and the third 10,
    // 18, 26, 34. Leaving out the silent one does not renumber the others, so the third keeps
    // index 2.
    std::vector<std::pair<size_t, uint32_t>> want = {{0, 48}, {2, 18}, {0, 56}, {2, 26}, {0, 64}, {2, 34}};
    EXPECT_EQ(ddc->sets, want);
    // Monitor ids are kDdcFirst plus the index. With three displays the last is 2, so 3 names none
    // and is refused.
    EXPECT_FALSE(sys->setMonitorBrightness(LinuxSystem::kDdcFirst + 3, 10));
  }
  // A built-in panel takes the steps; the external monitors are never looked for.
  ASSERT_TRUE(logind.ready());
  addBacklight(sysfs.path(), "intel_backlight", "raw", 500, 1000);
  auto fresh = std::make_shared<FakeDdc>();
  fresh->displays = {DdcBus::Reading{40, 100}};
  // A new system, because the one above had already turned to the external monitors.
  auto sys = system({}, fresh);
  setBrightnessDDC(*sys, 8);
  EXPECT_EQ(fresh->detections, 0);
  EXPECT_TRUE(fresh->sets.empty());
  EXPECT_EQ(raw("intel_backlight"), 580u);
}

TEST_F(LinuxBrightness, ddcNoneOrRefused_nothingChanges_saidOnce) {
  struct Case {
    std::vector<std::optional<DdcBus::Reading>> displays;
    std::string whyNone;
    bool refuse;
    std::string line;
  } cases[] = {
      {{}, "no monitor answered", false,
       "Brightness cannot be changed here: this computer has no backlight device, and DDC/CI reaches no external "
       "monitor: no monitor answered"},
      {{}, "no permission for the I2C devices (is the user in the i2c group?)", false,
       "Brightness cannot be changed here: this computer has no backlight device, and DDC/CI reaches no external "
       "monitor: no permission for the I2C devices (is the user in the i2c group?)"},
      {{DdcBus::Reading{40, 100}}, "", true,
       "Brightness cannot be changed here: the external monitor would not take it over DDC/CI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A log for each case, so the expected single line is not mixed with those of the cases
    // before.
    LogCapture caseLog;
    auto ddc = std::make_shared<FakeDdc>();
    ddc->displays = c.displays;
    ddc->whyNone = c.whyNone;
    ddc->refuse = c.refuse;
    LinuxSystemOptions o;
    o.backlightRoot = sysfs.str();
    o.busAddress = logind.address();
    o.ddc = ddc;
    LinuxSystem sys(caseLog, o);
    for (int i = 0; i < 3; ++i) setBrightnessDDC(sys, 8);
    // Also holds when nothing was found: the second and third steps do not search again.
    EXPECT_EQ(ddc->detections, 1);
    EXPECT_TRUE(ddc->sets.empty());
    EXPECT_EQ(caseLog.lines(), std::vector<std::string>{c.line});
  }
}

// Both failures leave the raw value at 500: the fake refuses before it writes, and without a bus
// the request reaches nobody.
TEST_F(LinuxBrightness, logindRefusingOrAbsent_nothingChanges_saidOnce) {
  ASSERT_TRUE(logind.ready());
  addBacklight(sysfs.path(), "intel_backlight", "raw", 500, 1000);
  {
    logind.refuse(true);
    auto sys = system();
    setBrightnessDDC(*sys, 8);
    setBrightnessDDC(*sys, 8);
    EXPECT_EQ(raw("intel_backlight"), 500u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "Brightness cannot be changed here: logind would not set it: Not in control");
  }
  {
    TempDir nowhere;
    // The folder is empty, so there is no socket to connect to at this address.
    auto sys = system("unix:path=" + (nowhere.path() / "bus").string());
    EXPECT_FALSE(sys->setMonitorBrightness(LinuxSystem::kBacklight, 60));
    // One line from the refusal above and one from this system: saying it once holds for each
    // LinuxSystem, not for the log.
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(raw("intel_backlight"), 500u);
  }
}

// A PulseAudio server of the test's with one null sink, on a socket in a folder of its own.
class TestPulse {
 public:
  // The arguments use socket() and so dir_, which has to stay declared before server_. -n skips
  // the default start-up script, so only the two modules named here are loaded, and the idle time
  // of -1 keeps the server up while no client is connected. HOME and the runtime folder point into
  // the test's folder, away from the user's own settings.
  TestPulse()
      : server_({"pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1",
                 "--disable-shm=yes", "--load=module-null-sink sink_name=solvaray_test",
                 "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket()},
                {{"XDG_RUNTIME_DIR", dir_.str()}, {"HOME", dir_.str()}}) {}
  std::string socket() const { return (dir_.path() / "native").string(); }
  std::string server() const { return "unix:" + socket(); }
  // pactl's say, for setting what the test reads back.
  bool pactl(const std::vector<std::string>& args) {
    // The server's address becomes $0 and the rest become "$@", so the shell does not split or
    // expand them. "done" is printed only if pactl succeeded, which turns its exit status into a
    // line to read.
    std::vector<std::string> argv{"sh", "-c", "pactl -s \"$0\" \"$@\" && echo done", server()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv);
    return p.readLine() == "done";
  }

 private:
  TempDir dir_;
  ChildProcess server_;
};

// Levels are fractions of 100 %, and a sink amplified to 150 % still reads as 1.0. Muting leaves
// the level alone: 25 % muted reads as 0.25.
TEST(LinuxVolume, nullSink_levelAndMuteAsTheServerHasThem) {
  TestPulse pulse;
  LogCapture log;
  LinuxSystemOptions o;
  o.pulseServer = pulse.server();
  o.pulseDeadline = std::chrono::seconds(5);
  LinuxSystem sys(log, o);
  // The server is still starting when its process exists, so the test asks until the sink can be
  // seen.
  ASSERT_TRUE(eventually([&] { return sys.masterVolume().endpoint; }));
  struct Case {
    const char* volume;
    bool mute;
    float level;
  } cases[] = {{"40%", false, 0.40f}, {"100%", false, 1.0f}, {"150%", false, 1.0f}, {"25%", true, 0.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    ASSERT_TRUE(pulse.pactl({"set-sink-volume", "solvaray_test", c.volume}));
    ASSERT_TRUE(pulse.pactl({"set-sink-mute", "solvaray_test", c.mute ? "1" : "0"}));
    SystemControl::Volume v = sys.masterVolume();
    EXPECT_TRUE(v.endpoint);
    EXPECT_EQ(v.muted, c.mute);
    ASSERT_TRUE(v.level);
    // Half a percentage point leaves room for the rounding of the server's volume steps.
    EXPECT_NEAR(*v.level, c.level, 0.005);
  }
}

// With the first server the connection itself fails, as there is no socket. With the second it
// succeeds, and only the deadline can end the wait for an answer.
TEST(LinuxVolume, noServerOrOneThatNeverAnswers_unreadableWithinTheDeadline) {
  TempDir t;
  // A socket that takes connections into its backlog and never says a word.
  int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = (t.path() / "silent").string();
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Nobody ever calls accept: the kernel completes connections into the backlog by itself, so the
  // client believes it is connected.
  ASSERT_EQ(listen(silent, 4), 0);
  LogCapture log;
  for (std::string server : {"unix:" + (t.path() / "none").string(), "unix:" + path}) {
    SCOPED_TRACE(server);
    LinuxSystemOptions o;
    o.pulseServer = server;
    o.pulseDeadline = std::chrono::milliseconds(200);
    LinuxSystem sys(log, o);
    SystemControl::Volume v = sys.masterVolume();
    EXPECT_FALSE(v.endpoint);
    // An unreadable level is empty and not 0, which would look like a volume turned all the way
    // down.
    EXPECT_FALSE(v.level);
  }
  close(silent);
}

// The second target is full of shell syntax and has to arrive unchanged as a single argument.
// Targets starting with a dash, which an opener could take for options, are refused before it is
// started. So are an empty one and one holding a zero byte, where a program argument would end.
TEST(LinuxOpen, targets_reachTheOpenerAsOneArgument_noShell) {
  TempDir t;
  fs::path seen = t.path() / "seen";
  fs::path opener = t.path() / "opener";
  // Writes its argument count and its arguments, one a line; fails for "missing".
  writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + seen.string() +
                        "\"\n[ \"$1\" = missing ] && exit 4\nexit 0\n");
  fs::permissions(opener, fs::perms::owner_all);
  LogCapture log;
  LinuxSystemOptions o;
  o.openProgram = opener.string();
  LinuxSystem sys(log, o);
  struct Case {
    std::string target;
    bool ok;
    bool reaches;
  } cases[] = {
      {"https://example.org/a?b=c&d", true, true},
      {"a b; touch pwned $(id) `id` \"q\" 'r' | x", true, true},
      {"missing", false, true},
      {"-e", false, false},
      {"--help", false, false},
      {std::string("a\0b", 3), false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Without this the file left by the case before would make an opener that was not started look
    // as if it had been.
    fs::remove(seen);
    EXPECT_EQ(sys.shellOpen(c.target), c.ok);
    if (c.reaches)
      EXPECT_EQ(readFile(seen), "1\n" + c.target + "\n");
    else
      EXPECT_FALSE(fs::exists(seen));
  }
  // If a shell had interpreted the second target, its touch command would have left this file in
  // the working folder.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// An opener that cannot be started is a failure. One still running after the deadline of 100 ms
// counts as having taken the target, since some openers stay as long as the application does.
TEST(LinuxOpen, openerMissingFails_openerStillRunningCountsAsAccepted) {
  TempDir t;
  LogCapture log;
  {
    LinuxSystemOptions o;
    o.openProgram = (t.path() / "no-such-opener").string();
    LinuxSystem sys(log, o);
    EXPECT_FALSE(sys.shellOpen("file.txt"));
  }
  fs::path opener = t.path() / "slow";
  fs::path gate = t.path() / "gate";
  // Runs until the test lets it go, as a desktop that runs the application in its place.
  // It takes the gate away as it ends, so the test knows it is gone before its folder goes.
  writeFile(opener, "#!/bin/sh\nwhile [ ! -e \"" + gate.string() + "\" ]; do sleep 0.02; done\nrm -f \"" +
                        gate.string() + "\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  LinuxSystemOptions o;
  o.openProgram = opener.string();
  o.openDeadline = std::chrono::milliseconds(100);
  LinuxSystem sys(log, o);
  EXPECT_TRUE(sys.shellOpen("file.txt"));
  // Creating the gate ends the script's loop; its disappearance then shows that the script has
  // reached its last command.
  writeFile(gate, "");
  EXPECT_TRUE(eventually([&] { return !fs::exists(gate); })) << "the opener did not end";
}

TEST(LinuxSystemFigures, loadFiguresFromProc_windowsProgramsNotRun) {
  LogCapture log;
  LinuxSystem sys(log);
  std::optional<SystemControl::CpuTimes> cpu = sys.cpuTimes();
  ASSERT_TRUE(cpu);
  // The total includes the idle time, so it is larger once the processor has done any work at all.
  EXPECT_GT(cpu->total, cpu->idle);
  std::optional<uint32_t> mem = sys.memoryLoad();
  ASSERT_TRUE(mem);
  EXPECT_LE(*mem, 100u);
  // The answer is empty rather than an empty output, so a caller can tell that nothing was run.
  EXPECT_FALSE(sys.runCaptured("netsh", {"wlan", "show", "drivers"}, std::chrono::seconds(1)));
}

}  // namespace
