#pragma once
// The phone's keyboard and pointer on this computer: synthetic key, mouse, wheel and media
// events through the platform's injection call. One per host, shared by every connection:
// latched modifiers and held buttons are host-wide.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/platform.h"

// Modifier bits of "mods" and of "mod"'s "b".
inline constexpr int64_t kModCtrl = 1, kModShift = 2, kModAlt = 4, kModWin = 8;

// The virtual key of one modifier bit; 0 for anything that is not exactly one of them.
uint16_t modVK(int64_t bit);
// The virtual key of a key name ("enter", "f5", "kp7", ...), exact and case-sensitive.
std::optional<uint16_t> namedKeyVK(std::string_view name);
// The hardware scan code of a name whose key follows the keyboard layout ("grave").
std::optional<uint16_t> scanCodeKey(std::string_view name);
// The key typed for a line-structure character (line feed, carriage return, tab).
std::optional<uint16_t> lineKeyVK(uint32_t codePoint);
// Keys the system expects with the extended-key flag (arrows, navigation block, ...).
bool isExtendedKey(uint16_t vk);
// The virtual key of a media-key name of "cc".
std::optional<uint16_t> mediaKeyVK(std::string_view name);

// One keyboard or mouse record.
InputRecord kbInput(uint16_t vk, uint16_t scan, uint32_t flags);
InputRecord mouseInput(int32_t dx, int32_t dy, int32_t data, uint32_t flags);

// The first code point of UTF-8 text (U+FFFD for an invalid byte), 0 when empty.
uint32_t firstRune(std::string_view text);
// Every code point, each invalid byte giving U+FFFD.
std::vector<uint32_t> decodeRunes(std::string_view text);

double clamp01(double v);

class InputDevices {
 public:
  struct KeyScan {
    uint16_t vk = 0;
    bool shift = false;
    bool found = false;
  };

  // The clock spaces the batches of a long text.
  InputDevices(Input& input, Clock& clock);
  InputDevices(const InputDevices&) = delete;
  InputDevices& operator=(const InputDevices&) = delete;

  // Keyboard.
  void sendKbd(uint16_t vk, uint16_t scan, uint32_t flags);
  uint16_t scanFor(uint16_t vk);
  InputRecord vkEvent(uint16_t vk, bool up);
  void sendVK(uint16_t vk, bool up);
  void keyTap(uint16_t vk);
  void unicodeTap(uint32_t codePoint);
  // Presses the requested modifiers that are not latched, runs the action, releases them.
  void withMods(int64_t mods, const std::function<void()>& action);
  void setModifierHeld(int64_t bit, bool down);
  KeyScan vkKeyScan(uint32_t codePoint);
  bool shortcutActive(int64_t mods);
  void typeChar(std::string_view text, int64_t mods);
  void pressNamed(std::string_view name, int64_t mods);
  // Taps the named key `times` times without modifiers, in batches spaced like a long
  // text's, so another phone's input gets in between.
  void pressRepeated(std::string_view name, int64_t times);
  void typeString(std::string_view text);
  // Lets go of every latched modifier and held button: a phone left.
  void releaseAllModifiers();

  // Pointer, wheel and media keys.
  void sendMouse(int32_t dx, int32_t dy, int32_t data, uint32_t flags);
  void mouseButton(int64_t button, bool down);
  void moveMouse(int32_t dx, int32_t dy);
  void warpCursorAbs(int64_t x, int64_t y);
  void moveCursorNormalized(double x, double y);
  void scrollWheel(int32_t dx, int32_t dy);
  void zoom(int64_t notches);
  void consumer(std::string_view name);

  // Brightness steps of "cc" ("brightup" +8, "brightdown" -8) go here; the host hands
  // them to its brightness worker.
  std::function<void(int step)> adjustBrightness;

  // Host-wide state, for inspection.
  int64_t heldMods();
  bool leftHeld();
  bool rightHeld();

 private:
  void inject(std::span<const InputRecord> records);
  void appendUnicode(std::vector<InputRecord>& out, uint32_t codePoint);

  Input& input_;
  Clock& clock_;
  // Makes each injection call whole with respect to every other phone's.
  std::mutex inputMu_;
  // Guards the three below; never held across an injection.
  std::mutex stateMu_;
  int64_t heldMods_ = 0;
  bool leftHeld_ = false;
  bool rightHeld_ = false;
};
