/*
 * Checks how first-run setup is remembered and how news about phones is announced. SetupState
 * keeps its answer as a marker file, and DesktopNotes writes that marker through it when a phone
 * reaches the host. Each test builds its own temporary folder, platform and state, so a marker
 * left by one is not seen by another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "core/notes.h"
#include "core/setup_state.h"
#include "tests/support/log_capture.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SetupState, needsSetup_table) {
  struct Case {
    const char* name;
    bool marker;
    bool paired;
    bool want;
    bool markerAfter;
  } cases[] = {
      {"marker present, nobody paired: no wizard", true, false, false, true},
      {"no marker, a phone paired: marker written, no wizard", false, true, false, true},
      {"no marker, nobody paired: wizard", false, false, true, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    HeadlessPlatform p({dir.str(), "pc"});
    LogCapture log;
    SetupState s(p, log, [&] { return c.paired; });
    if (c.marker) s.markSetupDone();
    // The order matters: needsSetup() itself writes the marker when it finds a paired phone, so
    // the file is looked at afterwards. In the second case it is absent before the call and
    // present after it.
    EXPECT_EQ(s.needsSetup(), c.want) << c.name;
    EXPECT_EQ(fileExists(s.setupDoneMarker()), c.markerAfter) << c.name;
  }
}

TEST(SetupState, marker_isOneByteInIdentityFolder) {
  TempDir dir;
  HeadlessPlatform p({dir.str(), "pc"});
    LogCapture log;
  SetupState s(p, log, nullptr);
  EXPECT_EQ(std::filesystem::path(s.setupDoneMarker()),
            dir.path() / "cache" / "Solvaray Host" / "setup-done");
  s.markSetupDone();
  std::string content;
  ASSERT_TRUE(readWholeFile(s.setupDoneMarker(), &content, nullptr));
  EXPECT_EQ(content, "1");
}

TEST(DesktopNotes, callbacks_runAfterTheLock_andOnlyOnChange) {
  TempDir dir;
  HeadlessPlatform p({dir.str(), "pc"});
    LogCapture log;
  SetupState s(p, log, nullptr);
  DesktopNotes notes(s);
  std::vector<std::string> seen;
  // The callback reads the notes again: it would deadlock if called under the lock.
  notes.setupOnChange([&] {
    auto [reached, name] = notes.setupPhoneReached();
    auto [open, who] = notes.hostSessionOpen();
    // to_string turns each flag into 1 or 0, so a reached phone with no open session reads
    // 1Pixel|0.
    seen.push_back(std::to_string(reached) + name + "|" + std::to_string(open) + who);
  });

  notes.setupNotePhoneReached();
  EXPECT_TRUE(fileExists(s.setupDoneMarker()));
  notes.setupNotePhoneReached();   // already reached: no call
  notes.setupNotePhoneNamed("");   // ignored
  notes.setupNotePhoneNamed("Pixel");
  notes.setupNotePhoneNamed("Pixel");  // unchanged: no call
  notes.hostNoteSessionOpen("Pixel");
  notes.hostNoteSessionOpen("Pixel");  // always calls
  notes.hostNoteSessionClosed();
  notes.hostNoteSessionClosed();  // was not open: no call

  // Nine calls give five entries. The last one shows that closing clears the session's name but
  // keeps the reached phone's.
  EXPECT_EQ(seen, (std::vector<std::string>{"1|0", "1Pixel|0", "1Pixel|1Pixel", "1Pixel|1Pixel",
                                            "1Pixel|0"}));
}

}  // namespace
