#pragma once
// The system facility on a Linux desktop: the master volume read through libpulse (PulseAudio
// or PipeWire's pulse server), the built-in panel's backlight through logind, "open" through
// xdg-open, and the load figures of /proc.
//
// Brightness takes the monitor path of the seam: the backlight is the one "monitor" at the
// origin, its range given in percent (0..100) whatever its raw scale, so a step of 8 is 8 %
// as on Windows. Reading comes from sysfs; writing goes through logind's SetBrightness, which
// needs no root. Without a backlight, external monitors are stepped over DDC/CI (VCP 0x10,
// luminance) through libddcutil, when it is installed and a /dev/i2c device is ours to use.
//
// The hidden and captured runs serve programs of Windows only (PowerShell, netsh): here
// nothing is run and nothing is captured.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/log.h"
#include "platform/platform.h"

// The DDC/CI calls brightness steps take. Detection can take seconds (every I2C bus is
// probed), so it is asked for once, by the first step, on the brightness worker.
class DdcBus {
 public:
  struct Detected {
    size_t displays = 0;
    // Why none, for the one log line.
    std::string whyNone;
  };
  struct Reading {
    uint32_t current = 0, maximum = 0;
  };
  virtual ~DdcBus() = default;
  virtual Detected detect() = 0;
  // Luminance of a detected display, by its place in the detection; nothing when it did
  // not answer.
  virtual std::optional<Reading> brightness(size_t display) = 0;
  virtual bool setBrightness(size_t display, uint32_t value) = 0;
};

// Why no /dev/i2c device under devRoot may be used; empty when one may.
std::string i2cUnusable(const std::string& devRoot);
// libddcutil, loaded (it starts itself up as it loads: it reads its configuration and
// writes to the system log) only when detection finds an I2C device we may use.
std::unique_ptr<DdcBus> makeLibDdcBus(std::string devRoot = "/dev");

struct LinuxSystemOptions {
  std::string backlightRoot = "/sys/class/backlight";
  // The D-Bus that logind is on; empty: the system bus.
  std::string busAddress;
  // The sound server; empty: the user's default (never started for us).
  std::string pulseServer;
  // What a volume reading may take before it counts as unreadable.
  std::chrono::milliseconds pulseDeadline{1000};
  // What "open" may take to say it accepted; past it, the open is taken as accepted.
  std::chrono::milliseconds openDeadline{5000};
  std::string openProgram = "xdg-open";
  // External monitors; none: libddcutil's, made at the first step that needs it.
  std::shared_ptr<DdcBus> ddc;
};

// The backlight device brightness steps move: the firmware's, else the platform's, else a
// raw one (the order the kernel documents); nothing when the folder has none.
std::optional<std::string> pickBacklight(const std::string& root);
// Percent of a raw value, and the raw value of a percent (never 0, which turns some panels
// off; never the same raw value as `from` when the percent moved away from it).
uint32_t backlightPercent(uint32_t raw, uint32_t max);
uint32_t backlightRaw(uint32_t percent, uint32_t max, uint32_t from);
// Whether xdg-open may be handed the target: no NUL, and not something it takes for an
// option.
bool openableTarget(const std::string& target);

class LinuxSystem final : public SystemControl {
 public:
  LinuxSystem(Log& log, LinuxSystemOptions options = {});
  ~LinuxSystem() override;
  LinuxSystem(const LinuxSystem&) = delete;
  LinuxSystem& operator=(const LinuxSystem&) = delete;

  Volume masterVolume() override;
  std::optional<CpuTimes> cpuTimes() override;
  std::optional<uint32_t> memoryLoad() override;
  void runHidden(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit) override;
  std::optional<std::string> runCaptured(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit) override;
  std::vector<MonitorHandle> physicalMonitorsAtOrigin() override;
  void releaseMonitors(const std::vector<MonitorHandle>& monitors) override;
  std::optional<BrightnessRange> monitorBrightness(MonitorHandle monitor) override;
  bool setMonitorBrightness(MonitorHandle monitor, uint32_t value) override;
  bool shellOpen(const std::string& target) override;

  static constexpr MonitorHandle kBacklight = 1;
  // DDC/CI display i is kDdcFirst + i.
  static constexpr MonitorHandle kDdcFirst = 0x100;

 private:
  // Says once why brightness cannot change here.
  void noBrightness(const char* why);
  // Collects opens that outlived their deadline and have ended since.
  void reapOpens();
  // The external monitors, detected on the first call.
  const DdcBus::Detected& ddcDisplays();
  // The bus holding that DDC/CI display, once detected.
  std::shared_ptr<DdcBus> detectedBus(MonitorHandle monitor);

  Log& log_;
  const LinuxSystemOptions o_;
  // Guards the two fields below; nothing slow runs under it.
  std::mutex mu_;
  bool brightnessSaid_ = false;
  std::vector<pid_t> pendingOpens_;
  // Only the brightness worker steps; the lock keeps a second caller from detecting twice.
  std::mutex ddcMu_;
  std::shared_ptr<DdcBus> ddc_;
  std::optional<DdcBus::Detected> detected_;
};
