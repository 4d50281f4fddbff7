// An installer that replaces the program asks the running host to quit: the host goes as
// it does at the tray's Quit (windows closed, tray gone, run returns 0), whether the ask
// comes once the tray is up or as soon as the host listens for asks, and after it has gone
// nobody is listening any more.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "ui/setup_wizard.h"

namespace {

TEST(QuitRequest, askFromAnotherProgram_endsTheHostAsTheTraysQuit) {
  struct Case {
    const char* name;
    bool waitForTray;
  } cases[] = {
      {"asked once the tray is up", true},
      {"asked as soon as the host listens for asks", false},
  };
  for (const Case& c : cases) {
    TestHost th;
    LogCapture log{th.log()};
    HeadlessShell& shell = th.platform.virtualShell();
    HeadlessTray& tray = th.platform.virtualTray();
    EXPECT_FALSE(shell.askToQuit()) << c.name << ": nobody listens before the host runs";
    std::atomic<int> status{-1};
    std::thread host([&] { status = th.host.host().run(); });
    bool heard;
    if (c.waitForTray) {
      EXPECT_TRUE(tray.waitReady()) << c.name;
      EXPECT_TRUE(eventually([&] { return !th.platform.virtualWindows().openWindows(SetupWizardModel::kTitle).empty(); }))
          << c.name << ": a first start shows the wizard";
      heard = shell.askToQuit();
    } else {
      heard = eventually([&] { return shell.askToQuit(); });
    }
    EXPECT_TRUE(heard) << c.name;
    // A host that did not hear is ended from its menu, so the test fails instead of hanging.
    if (!heard) th.host->trayMenu.quit();
    host.join();
    EXPECT_EQ(status.load(), 0) << c.name;
    EXPECT_FALSE(tray.running()) << c.name;
    EXPECT_TRUE(th.platform.virtualWindows().openWindows().empty()) << c.name << ": its windows closed";
    EXPECT_TRUE(log.has("Another program of this user asked the host to quit")) << c.name;
    EXPECT_FALSE(shell.askToQuit()) << c.name << ": a host that has gone hears no more asks";
  }
}

}  // namespace
