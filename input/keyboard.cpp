// Keyboard injection: texts, single characters, named keys and latched modifiers.
#include <array>
#include <chrono>
#include <span>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "input/input_devices.h"

namespace {

// Counted in code points, not UTF-16 units, so a surrogate pair stays within one chunk. A full
// chunk is 128 records, or 256 when it is made of pairs.
constexpr size_t kChunkRunes = 64;
constexpr std::chrono::milliseconds kChunkGap{4};
// A long run of one key lets go of the keyboard now and then: another phone's input waits
// for at most one batch, and the whole run of 65,536 taps for about a quarter second more.
constexpr int64_t kTapBatch = 256;
constexpr std::chrono::milliseconds kTapGap{1};
constexpr uint16_t kVkEnter = 13, kVkTab = 9;

// In the order modifiers are pressed; released in reverse.
constexpr std::array<int64_t, 4> kModOrder = {kModCtrl, kModShift, kModAlt, kModWin};
// Ctrl, Alt or Win make a character a shortcut; Shift alone does not.
constexpr int64_t kShortcutMods = kModCtrl | kModAlt | kModWin;

struct NamedKey {
  std::string_view name;
  uint16_t vk;
};

constexpr std::array<NamedKey, 42> kNamedKeys = {{
    {"tab", 9},       {"enter", 13},    {"return", 13},   {"backspace", 8}, {"space", 32},
    {"esc", 27},      {"escape", 27},   {"left", 37},     {"up", 38},       {"right", 39},
    {"down", 40},     {"home", 36},     {"end", 35},      {"fdel", 46},     {"f1", 112},
    {"f2", 113},      {"f3", 114},      {"f4", 115},      {"f5", 116},      {"f6", 117},
    {"f7", 118},      {"f8", 119},      {"f9", 120},      {"f10", 121},     {"f11", 122},
    {"f12", 123},     {"kp0", 96},      {"kp1", 97},      {"kp2", 98},      {"kp3", 99},
    {"kp4", 100},     {"kp5", 101},     {"kp6", 102},     {"kp7", 103},     {"kp8", 104},
    {"kp9", 105},     {"kpdot", 110},   {"kpplus", 107},  {"kpminus", 109}, {"kpmul", 106},
    {"kpdiv", 111},   {"kpenter", 13},
}};

// Virtual keys sent with the extended flag. Arrow and navigation keys share scan codes with the
// numeric pad, so without the flag Left (37) could be taken for the pad's 4.
constexpr std::array<uint16_t, 14> kExtendedKeys = {33, 34, 35, 36, 37, 38, 39,
                                                    40, 45, 46, 111, 144, 163, 165};

// UTF-16 of one code point; code points that have none become U+FFFD.
size_t toUtf16(uint32_t cp, char16_t out[2]) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  // U+1F600 leaves 0xF600 here: its top ten bits, 0x3D, give D83D and its low ten bits, 0x200,
  // give DE00.
  cp -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

// Reads the first code point of s, which must not be empty, and sets used to the bytes it took. A
// sequence length of 0 costs one byte and yields U+FFFD, so decodeRunes moves forward on malformed
// input too. The bytes E2 82 AC give 0x2000 | 0x80 | 0x2C, which is U+20AC.
uint32_t decodeOne(std::string_view s, size_t& used) {
  size_t n = utf8SequenceLength(s);
  if (n == 0) {
    used = 1;
    return 0xFFFD;
  }
  used = n;
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

// Expects a single modifier bit; a mask of several bits matches no case and gives 0, as an unknown
// bit does.
uint16_t modVK(int64_t bit) {
  switch (bit) {
    case kModCtrl: return 17;
    case kModShift: return 16;
    case kModAlt: return 18;
    case kModWin: return 91;
    default: return 0;
  }
}

std::optional<uint16_t> namedKeyVK(std::string_view name) {
  for (const NamedKey& k : kNamedKeys)
    if (k.name == name) return k.vk;
  return std::nullopt;
}

// Keys named by their place on the keyboard, as scan codes. pressNamed asks the system which
// virtual key belongs to that place and presses nothing if there is none.
std::optional<uint16_t> scanCodeKey(std::string_view name) {
  if (name == "grave") return 41;
  return std::nullopt;
}

// typeChar and typeString send line breaks and tabs as real Enter and Tab presses rather than as
// Unicode characters.
std::optional<uint16_t> lineKeyVK(uint32_t cp) {
  if (cp == '\n' || cp == '\r') return kVkEnter;
  if (cp == '\t') return kVkTab;
  return std::nullopt;
}

bool isExtendedKey(uint16_t vk) {
  for (uint16_t k : kExtendedKeys)
    if (k == vk) return true;
  return false;
}

InputRecord kbInput(uint16_t vk, uint16_t scan, uint32_t flags) {
  InputRecord r;
  r.type = InputRecord::kKeyboard;
  r.wVk = vk;
  r.wScan = scan;
  r.dwFlags = flags;
  return r;
}

// Gives 0 for an empty text and also for one that starts with NUL; typeChar types nothing for
// either.
uint32_t firstRune(std::string_view text) {
  if (text.empty()) return 0;
  size_t used = 0;
  return decodeOne(text, used);
}

std::vector<uint32_t> decodeRunes(std::string_view text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t used = 0;
    out.push_back(decodeOne(text, used));
    text.remove_prefix(used);
  }
  return out;
}

InputDevices::InputDevices(Input& input, Clock& clock) : input_(input), clock_(clock) {}

// Keyboard and mouse records pass through here. The lock is held for one call, so a span goes in
// as one unit with respect to other callers, while separate calls may interleave.
void InputDevices::inject(std::span<const InputRecord> records) {
  std::lock_guard<std::mutex> lk(inputMu_);
  (void)input_.sendInput(records);  // a refused event is as lost as a dropped packet
}

void InputDevices::sendKbd(uint16_t vk, uint16_t scan, uint32_t flags) {
  InputRecord r = kbInput(vk, scan, flags);
  inject({&r, 1});
}

uint16_t InputDevices::scanFor(uint16_t vk) {
  return static_cast<uint16_t>(input_.mapVirtualKey(vk, 0));
}

InputRecord InputDevices::vkEvent(uint16_t vk, bool up) {
  uint32_t flags = (isExtendedKey(vk) ? kKeyExtended : 0) | (up ? kKeyUp : 0);
  return kbInput(vk, scanFor(vk), flags);
}

void InputDevices::sendVK(uint16_t vk, bool up) {
  InputRecord r = vkEvent(vk, up);
  inject({&r, 1});
}

void InputDevices::keyTap(uint16_t vk) {
  sendVK(vk, false);
  sendVK(vk, true);
}

// With kKeyUnicode the virtual key is 0 and the scan field holds the UTF-16 unit. A surrogate pair
// goes out as high down, high up, low down, low up.
void InputDevices::appendUnicode(std::vector<InputRecord>& out, uint32_t cp) {
  char16_t units[2];
  size_t n = toUtf16(cp, units);
  for (size_t i = 0; i < n; i++) {
    out.push_back(kbInput(0, units[i], kKeyUnicode));
    out.push_back(kbInput(0, units[i], kKeyUnicode | kKeyUp));
  }
}

void InputDevices::unicodeTap(uint32_t cp) {
  std::vector<InputRecord> records;
  appendUnicode(records, cp);
  inject(records);
}

// Presses the requested modifiers that are not latched, runs the action and lifts them in reverse
// order. With Ctrl latched and Ctrl and Shift requested, just Shift goes down and up; lifting Ctrl
// too would end the latch.
void InputDevices::withMods(int64_t mods, const std::function<void()>& action) {
  std::array<uint16_t, 4> pressed{};
  size_t n = 0;
  for (int64_t bit : kModOrder) {
    if (!(mods & bit)) continue;
    bool latched;
    {
      std::lock_guard<std::mutex> lk(stateMu_);
      latched = (heldMods_ & bit) != 0;
    }
    if (latched) continue;
    sendVK(modVK(bit), false);
    pressed[n++] = modVK(bit);
  }
  action();
  while (n > 0) sendVK(pressed[--n], true);
}

void InputDevices::setModifierHeld(int64_t bit, bool down) {
  uint16_t vk = modVK(bit);
  if (vk == 0) return;
  {
    // The latch is recorded before the key event goes out, and stateMu_ is dropped before inject
    // takes inputMu_, so the two locks are not nested.
    std::lock_guard<std::mutex> lk(stateMu_);
    if (down)
      heldMods_ |= bit;
    else
      heldMods_ &= ~bit;
  }
  sendVK(vk, !down);
}

InputDevices::KeyScan InputDevices::vkKeyScan(uint32_t cp) {
  // The lookup takes a single UTF-16 unit, so a code point that needs a pair is reported as not
  // found.
  if (cp > 0xFFFF) return {};
  uint16_t r = input_.vkKeyScan(static_cast<char16_t>(cp));
  if (r == kScanNone) return {};
  return {static_cast<uint16_t>(r & 0xFF), (r & kScanShift) != 0, true};
}

// Latched modifiers count as well as requested ones: with Ctrl latched, a plain c has to go out as
// a key press to work as a shortcut.
bool InputDevices::shortcutActive(int64_t mods) {
  std::lock_guard<std::mutex> lk(stateMu_);
  return ((mods | heldMods_) & kShortcutMods) != 0;
}

void InputDevices::typeChar(std::string_view text, int64_t mods) {
  uint32_t cp = firstRune(text);
  if (cp == 0) return;
  if (auto vk = lineKeyVK(cp)) {
    withMods(mods, [&] { keyTap(*vk); });
    return;
  }
  if (shortcutActive(mods)) {
    KeyScan k = vkKeyScan(cp);
    // A character the layout has no key for falls through to unicodeTap. If its key needs Shift,
    // withMods adds that for the tap.
    if (k.found) {
      withMods(k.shift ? (mods | kModShift) : mods, [&] { keyTap(k.vk); });
      return;
    }
  }
  // A plain character types itself whatever the layout; the requested mods do not apply.
  unicodeTap(cp);
}

void InputDevices::pressNamed(std::string_view name, int64_t mods) {
  uint16_t vk = 0;
  if (auto named = namedKeyVK(name)) {
    vk = *named;
  } else if (auto scan = scanCodeKey(name)) {
    vk = static_cast<uint16_t>(input_.mapVirtualKey(*scan, 1));
    if (vk == 0) return;
  } else {
    return;
  }
  withMods(mods, [&] { keyTap(vk); });
}

void InputDevices::pressRepeated(std::string_view name, int64_t times) {
  for (int64_t i = 0; i < times; i++) {
    // Pauses at i = 256, 512 and so on, with no lock held; the first tap is not delayed, and a
    // count of zero or less presses nothing.
    if (i > 0 && i % kTapBatch == 0) clock_.sleepFor(kTapGap);
    pressNamed(name, 0);
  }
}

void InputDevices::typeString(std::string_view text) {
  std::vector<uint32_t> all = decodeRunes(text);
  // CR LF is one line break: drop the LF right after each CR.
  std::vector<uint32_t> runes;
  runes.reserve(all.size());
  for (size_t i = 0; i < all.size(); i++) {
    // Looks back in the original text, so CR LF LF keeps the CR and the second LF, which makes two
    // line breaks.
    if (all[i] == '\n' && i > 0 && all[i - 1] == '\r') continue;
    runes.push_back(all[i]);
  }
  std::vector<InputRecord> records;
  for (size_t start = 0; start < runes.size(); start += kChunkRunes) {
    if (start > 0) clock_.sleepFor(kChunkGap);
    records.clear();
    size_t end = std::min(runes.size(), start + kChunkRunes);
    for (size_t i = start; i < end; i++) {
      if (auto vk = lineKeyVK(runes[i])) {
        records.push_back(vkEvent(*vk, false));
        records.push_back(vkEvent(*vk, true));
      } else {
        appendUnicode(records, runes[i]);
      }
    }
    inject(records);
  }
}

// Takes the held state and clears it in one step under the lock, so a second call finds nothing to
// release. The modifiers go up in kModOrder's own order, followed by the left and right buttons.
void InputDevices::releaseAllModifiers() {
  int64_t held;
  bool left, right;
  {
    std::lock_guard<std::mutex> lk(stateMu_);
    held = std::exchange(heldMods_, 0);
    left = std::exchange(leftHeld_, false);
    right = std::exchange(rightHeld_, false);
  }
  for (int64_t bit : kModOrder)
    if (held & bit) sendVK(modVK(bit), true);
  if (left) sendMouse(0, 0, 0, kMouseLeftUp);
  if (right) sendMouse(0, 0, 0, kMouseRightUp);
}

int64_t InputDevices::heldMods() {
  std::lock_guard<std::mutex> lk(stateMu_);
  return heldMods_;
}

bool InputDevices::leftHeld() {
  std::lock_guard<std::mutex> lk(stateMu_);
  return leftHeld_;
}

bool InputDevices::rightHeld() {
  std::lock_guard<std::mutex> lk(stateMu_);
  return rightHeld_;
}
