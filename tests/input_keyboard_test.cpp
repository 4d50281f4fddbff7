// Keyboard injection against the virtual desktop's journal (US layout unless a case
// reshapes it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "input/input_devices.h"
#include "platform/headless/headless_input.h"
#include "tests/support/fake_clock.h"
#include "tests/support/input_records.h"

namespace {

using namespace std::chrono_literals;

// Calls the keyboard side of InputDevices against a HeadlessInput desktop and compares what was
// injected. Rig is built afresh for each table row; the row's act types or presses something, then
// runCases checks the flattened record strings and, separately, the number of injection calls, so
// content and batching are both pinned. Other tests read call sizes, elapsed fake time, single
// records or the name tables directly. In the strings, v is a key going down and ^ going up, vk is
// a virtual key, U+ a UTF-16 unit, and x marks an extended key.
struct Rig {
  HeadlessInput desk;
  FakeClock clock;
  // Must stay below desk and clock: members are initialised in declaration order, and this one is
  // built from both.
  InputDevices in{desk, clock};
};

struct Case {
  const char* name;
  std::function<void(Rig&)> act;
  std::vector<std::string> records;
  // Counts journal entries, one per injection call, not records. Text goes out in batches, so
  // "a\r\nb" is six records in 1 call, while Ctrl+C is four records in 4 calls.
  size_t calls;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    // A new rig per row keeps latched modifiers and reshaped layouts from leaking into the next
    // case.
    Rig rig;
    k.act(rig);
    EXPECT_EQ(shown(rig.desk.records()), k.records) << k.name;
    EXPECT_EQ(rig.desk.journal().size(), k.calls) << k.name;
  }
}

// A line feed directly after a carriage return is swallowed; otherwise each of the two is an
// Enter. So "\r\n\n" gives two: the CR, then the second LF. Enter and Tab go out as virtual keys,
// other text as Unicode units, yet they share one call.
TEST(InputKeyboard, typeString_cases_recordsInOneCallPerChunk) {
  runCases({
      {"CR LF is one Enter", [](Rig& r) { r.in.typeString("a\r\nb"); },
       {"U+0061v", "U+0061^", "vk13v", "vk13^", "U+0062v", "U+0062^"}, 1},
      {"CR LF LF is two Enters", [](Rig& r) { r.in.typeString("\r\n\n"); },
       {"vk13v", "vk13^", "vk13v", "vk13^"}, 1},
      {"LF CR is two Enters", [](Rig& r) { r.in.typeString("\n\r"); },
       {"vk13v", "vk13^", "vk13v", "vk13^"}, 1},
      {"tab is the Tab key", [](Rig& r) { r.in.typeString("\t"); }, {"vk9v", "vk9^"}, 1},
      {"emoji is a surrogate pair in one call", [](Rig& r) { r.in.typeString("\xF0\x9F\x98\x80"); },
       {"U+D83Dv", "U+D83D^", "U+DE00v", "U+DE00^"}, 1},
      {"invalid byte is U+FFFD", [](Rig& r) { r.in.typeString("\xFF" "a"); },
       {"U+FFFDv", "U+FFFD^", "U+0061v", "U+0061^"}, 1},
      {"empty text injects nothing", [](Rig& r) { r.in.typeString(""); }, {}, 0},
      {"latched modifier is not touched", [](Rig& r) {
         // The latch is a call of its own, hence 2 calls. Typing adds no Shift up before the text
         // and no Shift down after it.
         r.in.setModifierHeld(kModShift, true);
         r.in.typeString("a");
       },
       {"vk16v", "U+0061v", "U+0061^"}, 2},
  });
}

// A character is a down and an up, so a full chunk of 64 gives 128 records. The wait falls between
// chunks, not after the last: 130 characters split into 64, 64 and 2, giving calls of 128, 128 and
// 4 records and two gaps of 4 ms.
TEST(InputKeyboard, typeString_longText_chunksOf64With4msGaps) {
  struct Chunks {
    size_t chars;
    std::vector<size_t> recordsPerCall;
    std::chrono::milliseconds waited;
  } cases[] = {
      {1, {2}, 0ms},
      {64, {128}, 0ms},
      {65, {128, 2}, 4ms},
      {130, {128, 128, 4}, 8ms},
  };
  for (const Chunks& k : cases) {
    Rig rig;
    auto before = rig.clock.monoNow();
    rig.in.typeString(std::string(k.chars, 'x'));
    std::vector<size_t> sizes;
    for (const auto& call : rig.desk.journal()) sizes.push_back(call.size());
    EXPECT_EQ(sizes, k.recordsPerCall) << k.chars;
    // Exact equality works because the fake clock moves by the requested waits, not by how long
    // the test takes to run.
    EXPECT_EQ(rig.clock.monoNow() - before, k.waited) << k.chars;
  }
}

// Each emoji needs two UTF-16 units, so four records. Counting code points, 64 emoji fill the
// first call with 256 records and the last one leaves 4. Counting units would give three calls,
// and counting bytes five.
TEST(InputKeyboard, typeString_chunksCountCodePointsNotBytesOrUnits) {
  Rig rig;
  std::string text;
  for (int i = 0; i < 65; i++) text += "\xF0\x9F\x98\x80";  // 65 emoji, 130 UTF-16 units
  rig.in.typeString(text);
  auto journal = rig.desk.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].size(), 256u);
  EXPECT_EQ(journal[1].size(), 4u);
}

// Ctrl, Alt or Win, given or latched, sends the character through the layout as a key press with
// one call per event. Without them, or when the layout has no key for it, it goes out as Unicode
// in one call and the modifiers are not pressed. Newline is the exception: it is Enter even with
// Shift alone.
TEST(InputKeyboard, typeChar_cases_shortcutsThroughTheLayoutElseUnicode) {
  runCases({
      {"Ctrl+C through vkKeyScan", [](Rig& r) { r.in.typeChar("c", kModCtrl); },
       {"vk17v", "vk67v", "vk67^", "vk17^"}, 4},
      {"% with Ctrl adds the Shift the layout needs", [](Rig& r) { r.in.typeChar("%", kModCtrl); },
       {"vk17v", "vk16v", "vk53v", "vk53^", "vk16^", "vk17^"}, 6},
      {"% with Ctrl on a layout without Shift", [](Rig& r) {
         // The low byte of a key scan is the virtual key and the high byte its shift state. 0x00DE
         // is therefore key 222 without Shift, and the Shift pair of the row above disappears.
         r.desk.setKeyScan(u'%', 0x00DE);
         r.in.typeChar("%", kModCtrl);
       },
       {"vk17v", "vk222v", "vk222^", "vk17^"}, 4},
      {"Alt+4 through the layout", [](Rig& r) { r.in.typeChar("4", kModAlt); },
       {"vk18v", "vk52v", "vk52^", "vk18^"}, 4},
      {"Win+E", [](Rig& r) { r.in.typeChar("e", kModWin); }, {"vk91v", "vk69v", "vk69^", "vk91^"}, 4},
      {"e-acute is Unicode", [](Rig& r) { r.in.typeChar("\xC3\xA9", 0); }, {"U+00E9v", "U+00E9^"}, 1},
      {"e-acute with Ctrl has no key: Unicode", [](Rig& r) { r.in.typeChar("\xC3\xA9", kModCtrl); },
       {"U+00E9v", "U+00E9^"}, 1},
      {"emoji with Ctrl is never looked up", [](Rig& r) { r.in.typeChar("\xF0\x9F\x98\x80", kModCtrl); },
       {"U+D83Dv", "U+D83D^", "U+DE00v", "U+DE00^"}, 1},
      {"newline with Shift is Shift+Enter", [](Rig& r) { r.in.typeChar("\n", kModShift); },
       {"vk16v", "vk13v", "vk13^", "vk16^"}, 4},
      {"Shift alone is no shortcut: A typed as itself", [](Rig& r) { r.in.typeChar("A", kModShift); },
       {"U+0041v", "U+0041^"}, 1},
      {"only the first code point", [](Rig& r) { r.in.typeChar("abc", 0); }, {"U+0061v", "U+0061^"}, 1},
      {"invalid first byte is U+FFFD", [](Rig& r) { r.in.typeChar("\x80", 0); }, {"U+FFFDv", "U+FFFD^"}, 1},
      {"empty text does nothing", [](Rig& r) { r.in.typeChar("", kModCtrl); }, {}, 0},
      {"leading NUL does nothing", [](Rig& r) { r.in.typeChar(std::string("\0x", 2), kModCtrl); }, {}, 0},
      {"unknown mod bits ignored", [](Rig& r) { r.in.typeChar("c", kModCtrl | 16 | 64); },
       {"vk17v", "vk67v", "vk67^", "vk17^"}, 4},
      {"latched Alt makes a shortcut without mods", [](Rig& r) {
         // A latched modifier counts when choosing between shortcut and Unicode, so x becomes key
         // 88. The Alt down comes from the latch, and no Alt up follows.
         r.in.setModifierHeld(kModAlt, true);
         r.in.typeChar("x", 0);
       },
       {"vk18v", "vk88v", "vk88^"}, 3},
  });
}

// The name is resolved before any modifier goes down, so an unknown name with Ctrl sends nothing
// at all. Modifiers go down in the order Ctrl, Shift, Alt, Win and come up in reverse; 15 sets all
// four bits, which makes 10 calls with the key itself.
TEST(InputKeyboard, pressNamed_cases_exactNamesAndLayoutKeys) {
  runCases({
      {"f5", [](Rig& r) { r.in.pressNamed("f5", 0); }, {"vk116v", "vk116^"}, 2},
      {"F5 is unknown", [](Rig& r) { r.in.pressNamed("F5", 0); }, {}, 0},
      {"unknown name", [](Rig& r) { r.in.pressNamed("nope", kModCtrl); }, {}, 0},
      {"left is extended", [](Rig& r) { r.in.pressNamed("left", 0); }, {"vk37xv", "vk37x^"}, 2},
      {"fdel is extended Delete", [](Rig& r) { r.in.pressNamed("fdel", 0); }, {"vk46xv", "vk46x^"}, 2},
      {"kpdiv is extended", [](Rig& r) { r.in.pressNamed("kpdiv", 0); }, {"vk111xv", "vk111x^"}, 2},
      {"kpenter is Enter", [](Rig& r) { r.in.pressNamed("kpenter", 0); }, {"vk13v", "vk13^"}, 2},
      {"grave on US", [](Rig& r) { r.in.pressNamed("grave", 0); }, {"vk192v", "vk192^"}, 2},
      {"grave follows the layout", [](Rig& r) {
         // grave is found by its scan code, 41, so remapping that code changes which key is
         // pressed.
         r.desk.setScanToVk(41, 220);
         r.in.pressNamed("grave", 0);
       },
       {"vk220v", "vk220^"}, 2},
      {"grave without a key does nothing", [](Rig& r) {
         // A mapping to 0 means the layout has no such key. The Ctrl passed below must not be
         // pressed either.
         r.desk.setScanToVk(41, 0);
         r.in.pressNamed("grave", kModCtrl);
       },
       {}, 0},
      {"Ctrl+Win in order, released in reverse", [](Rig& r) { r.in.pressNamed("right", kModCtrl | kModWin); },
       {"vk17v", "vk91v", "vk39xv", "vk39x^", "vk91^", "vk17^"}, 6},
      {"all four modifiers", [](Rig& r) { r.in.pressNamed("tab", 15); },
       {"vk17v", "vk16v", "vk18v", "vk91v", "vk9v", "vk9^", "vk91^", "vk18^", "vk16^", "vk17^"}, 10},
  });
}

// setModifierHeld takes exactly one modifier bit; 3 is Ctrl and Shift together and is refused.
// Latching sends a down even if the modifier is already held, but a shortcut that uses a latched
// modifier neither presses nor releases it.
TEST(InputKeyboard, modifiers_cases_latchAndRelease) {
  runCases({
      {"two bits at once do nothing", [](Rig& r) { r.in.setModifierHeld(3, true); }, {}, 0},
      {"zero does nothing", [](Rig& r) { r.in.setModifierHeld(0, true); }, {}, 0},
      {"latch Ctrl then Ctrl+V: Ctrl not pressed again nor released", [](Rig& r) {
         r.in.setModifierHeld(kModCtrl, true);
         r.in.typeChar("v", kModCtrl);
       },
       {"vk17v", "vk86v", "vk86^"}, 3},
      {"second latch sends another down", [](Rig& r) {
         r.in.setModifierHeld(kModWin, true);
         r.in.setModifierHeld(kModWin, true);
       },
       {"vk91v", "vk91v"}, 2},
      {"unlatch sends up", [](Rig& r) {
         r.in.setModifierHeld(kModShift, true);
         r.in.setModifierHeld(kModShift, false);
       },
       {"vk16v", "vk16^"}, 2},
      {"release all: modifiers in order then buttons", [](Rig& r) {
         // Alt is latched before Ctrl, yet Ctrl comes up first: the release order is fixed and
         // does not follow the latching.
         r.in.setModifierHeld(kModAlt, true);
         r.in.setModifierHeld(kModCtrl, true);
         r.in.mouseButton(0, true);
         r.in.mouseButton(1, true);
         r.in.mouseButton(2, true);
         // Drops the presses so that only the releases are compared.
         r.desk.clearJournal();
         r.in.releaseAllModifiers();
         // The first call has already cleared the held state, so this one sends nothing and the
         // count stays at 4.
         r.in.releaseAllModifiers();
       },
       {"vk17^", "vk18^", "btn 0x4", "btn 0x10"}, 4},
      {"release all with nothing held", [](Rig& r) { r.in.releaseAllModifiers(); }, {}, 0},
  });
}

TEST(InputKeyboard, latchedModifier_staysLatchedAfterUse) {
  Rig rig;
  rig.in.setModifierHeld(kModCtrl, true);
  rig.in.typeChar("v", kModCtrl);
  EXPECT_EQ(rig.in.heldMods(), kModCtrl);
  rig.in.releaseAllModifiers();
  EXPECT_EQ(rig.in.heldMods(), 0);
}

// vkEvent only builds a record, so the fields are checked on its return value and nothing is read
// from the journal. Flags combine: Delete (46) going up carries both the extended and the key-up
// bit.
TEST(InputKeyboard, vkEvent_carriesTheLayoutsScanCode) {
  struct ScanCase {
    uint16_t vk;
    bool up;
    uint16_t scan;
    uint32_t flags;
  } cases[] = {
      {17, false, 29, 0},
      {17, true, 29, kKeyUp},
      {37, false, 75, kKeyExtended},
      {46, true, 83, kKeyExtended | kKeyUp},
      {65, false, 30, 0},
      {179, false, 0, 0},  // no scan code on this layout
  };
  for (const ScanCase& k : cases) {
    Rig rig;
    InputRecord r = rig.in.vkEvent(k.vk, k.up);
    EXPECT_EQ(r.type, InputRecord::kKeyboard) << k.vk;
    EXPECT_EQ(r.wVk, k.vk);
    EXPECT_EQ(r.wScan, k.scan) << k.vk;
    EXPECT_EQ(r.dwFlags, k.flags) << k.vk;
  }
}

// Surrogates and values above 0x10FFFF are replaced, not dropped. For 0x10FFFF, subtracting
// 0x10000 leaves 0xFFFFF, whose two ten-bit halves give U+DBFF and U+DFFF; both units share a
// call.
TEST(InputKeyboard, unicodeTap_cases_oneCallPerCodePoint) {
  runCases({
      {"BMP", [](Rig& r) { r.in.unicodeTap(0x20AC); }, {"U+20ACv", "U+20AC^"}, 1},
      {"lone surrogate becomes U+FFFD", [](Rig& r) { r.in.unicodeTap(0xD800); }, {"U+FFFDv", "U+FFFD^"}, 1},
      {"beyond Unicode becomes U+FFFD", [](Rig& r) { r.in.unicodeTap(0x110000); }, {"U+FFFDv", "U+FFFD^"}, 1},
      {"last code point", [](Rig& r) { r.in.unicodeTap(0x10FFFF); },
       {"U+DBFFv", "U+DBFF^", "U+DFFFv", "U+DFFF^"}, 1},
  });
}

TEST(InputKeyboard, tables_haveTheirSizesAndExactNames) {
  const char* named[] = {"tab", "enter", "return", "backspace", "space", "esc", "escape", "left",
                         "up", "right", "down", "home", "end", "fdel", "kpdot", "kpplus",
                         "kpminus", "kpmul", "kpdiv", "kpenter"};
  for (const char* n : named) EXPECT_TRUE(namedKeyVK(n).has_value()) << n;
  // f1 is 112 and f12 is 123, without gaps; likewise kp0 to kp9 below are 96 to 105.
  for (int i = 1; i <= 12; i++) EXPECT_EQ(namedKeyVK("f" + std::to_string(i)), 111 + i);
  for (int i = 0; i <= 9; i++) EXPECT_EQ(namedKeyVK("kp" + std::to_string(i)), 96 + i);
  // Near misses: wrong case, numbers just out of range and the empty name. grave is absent here
  // because pressNamed finds it through the layout.
  for (const char* n : {"Enter", "f0", "f13", "kp10", "", "grave", "delete"})
    EXPECT_FALSE(namedKeyVK(n).has_value()) << n;
  EXPECT_EQ(modVK(1), 17);
  EXPECT_EQ(modVK(2), 16);
  EXPECT_EQ(modVK(4), 18);
  EXPECT_EQ(modVK(8), 91);
  // Anything but one of the four modifier bits gives 0, meaning no key.
  EXPECT_EQ(modVK(16), 0);
  EXPECT_EQ(modVK(-1), 0);
}

}  // namespace
