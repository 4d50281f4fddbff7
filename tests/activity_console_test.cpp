/*
 * Checks the activity history against a headless console, and the single-instance claim of the
 * headless platform. Lines go into the history through add, show writes the banner and the kept
 * lines to the console, and text returns what was written, so assertions run on plain text. The
 * history outlives hide and a window closed by the user, and a later show starts again from the
 * banner. The last test gives two platforms the same directory, so that they compete for one
 * claim.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/activity.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::system_clock;

// The search resumes one character after each hit, so overlapping occurrences would be counted
// too.
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The expression rfind(x, 0) == 0 is a prefix test, because the search cannot start past position
// 0.
TEST(ActivityConsole, banner_spellsTheProductAndSaysHowToHide) {
  std::string b = ActivityHistory::banner();
  EXPECT_EQ(b.rfind("\n  \u2588", 0), 0u) << "an empty line, then the block letters";
  EXPECT_NE(b.find("\n" + std::string(48, ' ') + "\u2014 by Kelderan\n\n"), std::string::npos);
  EXPECT_NE(b.find("\n  Live activity. Closing this window does not stop the host\n"
                   "  (hide it again from the tray: \"Hide activity\").\n"),
            std::string::npos);
  // A row of letters starts with one of two glyphs, a full block or a corner, so both counts are
  // added to reach six.
  EXPECT_EQ(countOf(b, "\n  \u2588") + countOf(b, "\n  \u255a"), 6u) << "six lines of block letters";
}

TEST(ActivityConsole, showReplaysTheLast200_thenLiveLines_hideAndShowAgainReplaysEverything) {
  ActivityHistory h;
  HeadlessConsole console(false);
  auto now = Clock::now();
  for (int i = 1; i <= 250; i++) h.add("line " + std::to_string(i), now);
  h.show(console);
  ASSERT_TRUE(h.visible());
  EXPECT_EQ(console.title(), "Solvaray \u2014 by Kelderan \u00B7 activity");
  std::string shown = console.text();
  EXPECT_EQ(shown.rfind(ActivityHistory::banner(), 0), 0u);
  EXPECT_EQ(shown.find("  line 50\n"), std::string::npos);
  EXPECT_NE(shown.find("  line 51\n"), std::string::npos);
  EXPECT_EQ(countOf(shown, "  line "), 200u);

  // A message with its own line feed is one history line, shown on two console lines.
  h.add("two\nparts", now);
  EXPECT_NE(console.text().find("  two\nparts\n"), std::string::npos);
  h.hide();
  EXPECT_FALSE(console.isOpen());
  // Added with no console open, so it can reach the text only through the replay of the next show.
  h.add("while hidden", now);
  h.show(console);
  shown = console.text();
  EXPECT_EQ(shown.rfind(ActivityHistory::banner(), 0), 0u);
  EXPECT_EQ(countOf(shown, "  while hidden\n"), 1u);
  // 252 entries have been added by now, and the limit still holds.
  EXPECT_EQ(h.lines().size(), 200u);
  EXPECT_EQ(h.lines().back().substr(8), "  while hidden");
}

TEST(ActivityConsole, showingTwice_orWithoutAConsole_changesNothing) {
  ActivityHistory h;
  HeadlessConsole console(false);
  // A console that cannot open leaves the history hidden, and the next show may try again.
  console.failOpen(true);
  h.show(console);
  EXPECT_FALSE(h.visible());
  console.failOpen(false);
  h.show(console);
  std::string first = console.text();
  h.show(console);
  // A show while already visible must not write the banner or the history a second time.
  EXPECT_EQ(console.text(), first);
  h.hide();
  h.hide();
  EXPECT_FALSE(h.visible());
}

TEST(ActivityConsole, aWindowTheUserClosed_isNotVisible_andShowingAgainStartsOver) {
  ActivityHistory h;
  HeadlessConsole console(false);
  h.add("before", Clock::now());
  h.show(console);
  console.closeByUser();
  EXPECT_FALSE(h.visible());
  h.show(console);
  EXPECT_TRUE(h.visible());
  // Equal when the text begins with the banner, since the right side is the banner plus the text's
  // own tail. The count below then shows that nothing of the first window was kept.
  EXPECT_EQ(console.text(), ActivityHistory::banner() + console.text().substr(ActivityHistory::banner().size()));
  EXPECT_EQ(countOf(console.text(), "  before\n"), 1u);
}

TEST(SingleInstance, oneHostPerUser_untilTheFirstGoes) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "cache" / "Solvaray Host");
  // Held by pointer so that the test can destroy it midway. Its destruction is what releases the
  // claim and lets the second platform succeed.
  auto first = std::make_unique<HeadlessPlatform>(HeadlessOptions{dir.str(), std::string("pc")});
  HeadlessPlatform second(HeadlessOptions{dir.str(), std::string("pc")});
  ASSERT_TRUE(first->shell().claimSingleInstance());
  EXPECT_TRUE(first->shell().claimSingleInstance()) << "claiming again is not a second host";
  EXPECT_FALSE(second.shell().claimSingleInstance());
  first.reset();
  EXPECT_TRUE(second.shell().claimSingleInstance());
}

}  // namespace
