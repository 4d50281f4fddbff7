#pragma once
// The phone as keyboard, mouse and media remote: its message types, run on the phone's
// reader task, and the host-wide keyboard and pointer they drive.
#include <cstdint>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "input/input_devices.h"
#include "input/volume_brightness.h"
#include "platform/platform.h"
#include "wire/service.h"

// A phone's fractional amount as whole units: truncated toward zero, never carried over,
// and kept within what the system's records can hold.
int32_t wholeUnits(double v);

// Asks the shell to open the text; a text with a NUL in it is refused without asking.
bool openApp(SystemControl& sys, std::string_view text);

// Keys and buttons a phone with a session held are let go last, once the overlay is reset.
inline constexpr CloseStep kReleaseModifiersStep{ClosePhase::shared, 20};

class InputService final : public Service {
 public:
  InputService(Input& input, SystemControl& control, Clock& clock, Log& log);
  InputService(const InputService&) = delete;
  InputService& operator=(const InputService&) = delete;

  // The keyboard and pointer types, "open" and "ovl.cursor"; the release of latched
  // modifiers and held buttons when a phone leaves.
  void registerRoutes(Routes& routes) override;
  // The brightness worker runs from start to stop.
  void start() override { brightness.start(); }
  void stop() override { brightness.stop(); }
  // One key by its virtual-key code, for what drives the keyboard from the host's side
  // (a cast's key presses).
  void sendVK(uint16_t vk, bool up) { devices.sendVK(vk, up); }

  // Host-wide: latched modifiers and held buttons belong to whoever holds them now.
  InputDevices devices;
  // Runs for the life of the host; "brightup"/"brightdown" feed it.
  BrightnessWorker brightness;

 private:
  void text(const msg& m);
  void open(Conn& c, const msg& m);

  SystemControl& control_;
  Log& log_;
};
