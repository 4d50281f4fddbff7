// The X11 desktop as the host meets it: real windows, the tray as an icon where the
// desktop has a StatusNotifierWatcher (else the terminal's menu and a line that says why),
// the activity in a window unless started from a terminal, and the facilities' lines in
// the host's log only while it is lent.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/facility_log.h"
#include "platform/x11/sni_tray.h"
#include "platform/x11/x11_platform.h"
#include "platform/x11/x11_windows.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11/fake_watcher.h"
#include "tests/support/x11/session_bus.h"
#include "tests/support/x11/x11_desktop.h"

namespace {

TEST(FacilityLog, terminalUntilLent_thenTheLog_terminalAgainOnceTakenBack) {
  std::vector<std::string> terminal;
  FacilityLog flog([&](std::string_view s) { terminal.emplace_back(s); });
  LogCapture host;
  flog.write("before");
  flog.use(&host);
  flog.write("while lent");
  flog.use(nullptr);
  flog.write("after");
  EXPECT_EQ(terminal, (std::vector<std::string>{"before\n", "after\n"}));
  EXPECT_EQ(host.lines(), std::vector<std::string>{"while lent"});
}

// Writers on other threads while the log is lent and taken back: once use(nullptr) has
// returned, the log it had sees nothing more, so the host can let it go at once.
TEST(FacilityLog, takenBack_noWriteReachesTheOldLogAfterwards) {
  class Watched final : public Log {
   public:
    // A write takes a moment, as one into a file does.
    void write(std::string_view) override {
      inside++;
      writes++;
      for (int i = 0; i < 20; i++) std::this_thread::yield();
      inside--;
    }
    std::atomic<int> inside{0}, writes{0};
  };
  FacilityLog flog([](std::string_view) {});
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; i++)
    writers.emplace_back([&] {
      while (!stop.load()) flog.write("line");
    });
  // Kept to the end, so a fault shows as a failed check rather than a write into a log that is gone.
  std::deque<Watched> logs;
  int lentWrites = 0, busyAfter = 0;
  for (int round = 0; round < 100; round++) {
    Watched& log = logs.emplace_back();
    flog.use(&log);
    eventually([&] { return log.writes.load() > 0; });
    flog.use(nullptr);
    busyAfter += log.inside.load() != 0;
    lentWrites += log.writes.load();
  }
  stop.store(true);
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(busyAfter, 0) << "rounds where a write was still under way once the log was taken back";
  EXPECT_GT(lentWrites, 0);
}

class X11PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LocalXvfb::available()) GTEST_SKIP() << "no Xvfb";
    if (!PrivateSessionBus::available()) GTEST_SKIP() << "no dbus-daemon";
    xvfb = std::make_unique<LocalXvfb>(96);
    ASSERT_TRUE(xvfb->ok());
    bus = std::make_unique<PrivateSessionBus>();
    ASSERT_TRUE(bus->ok());
  }
  std::unique_ptr<X11Platform> make(bool fromTerminal) {
    X11Face face;
    face.fromTerminal = fromTerminal;
    face.busAddress = bus->address();
    face.interrupted = [this] { return interrupted.load(); };
    return std::make_unique<X11Platform>(std::make_unique<HeadlessPlatform>(HeadlessOptions{dir.str(), "pc"}),
                                         xvfb->name(), std::vector<std::string>{}, std::move(face));
  }
  static bool saysNoWatcher(X11Platform& p) {
    for (const std::string& n : p.notesAtStart())
      if (n == kNoWatcherLine) return true;
    return false;
  }

  TempDir dir;
  std::unique_ptr<LocalXvfb> xvfb;
  std::unique_ptr<PrivateSessionBus> bus;
  std::atomic<bool> interrupted{false};
};

TEST_F(X11PlatformTest, tray_theIconWhereAWatcherIs_elseTheTerminalMenuAndTheLineWhy) {
  {
    auto p = make(true);
    EXPECT_FALSE(p->trayIsIcon());
    EXPECT_TRUE(saysNoWatcher(*p));
    EXPECT_EQ(&p->tray(), static_cast<Tray*>(&p->base().virtualTray()));
  }
  FakeWatcher watcher(bus->address());
  auto p = make(true);
  ASSERT_TRUE(p->trayIsIcon());
  EXPECT_FALSE(saysNoWatcher(*p));
  // The icon registers with the desktop when the host runs the tray, and Ctrl+C ends it.
  std::atomic<bool> ready{false}, ended{false};
  std::thread tray([&] {
    p->tray().run([&] { ready = true; }, [](Tray::Item) {});
    ended = true;
  });
  EXPECT_TRUE(eventually([&] { return ready.load() && !watcher.registered().empty(); }));
  interrupted = true;
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  if (!ended) p->tray().quit();
  tray.join();
}

// A watcher that will not show the icon leaves the host a menu, not a quit.
TEST_F(X11PlatformTest, tray_aWatcherThatRefusesTheIcon_theTerminalMenuTakesOver) {
  FakeWatcher watcher(bus->address(), /*refuse=*/true);
  auto p = make(true);
  ASSERT_TRUE(p->trayIsIcon());
  std::atomic<bool> ready{false}, ended{false};
  std::thread tray([&] {
    p->tray().run(
        [&] {
          p->tray().addItem("Quit", "");
          ready = true;
        },
        [](Tray::Item) {});
    ended = true;
  });
  EXPECT_TRUE(eventually([&] { return ready.load(); }));
  EXPECT_TRUE(p->base().virtualTray().waitReady());
  EXPECT_FALSE(ended.load()) << "the tray's loop ended as if Quit had been chosen";
  EXPECT_NE(p->base().virtualTray().render().find("Quit"), std::string::npos);
  p->tray().quit();
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  tray.join();
}

TEST_F(X11PlatformTest, windowsAreXWindows_activityInAWindowUnlessStartedFromATerminal) {
  auto fromMenu = make(false);
  EXPECT_TRUE(fromMenu->activityInWindow());
  LogCapture log;
  ASSERT_TRUE(fromMenu->console().open("Solvaray activity"));
  EXPECT_TRUE(eventually([&] { return fromMenu->console().isOpen(); }));
  fromMenu->console().close();
  EXPECT_FALSE(fromMenu->console().isOpen());

  class Plain final : public WindowModel {
   public:
    WindowSpec spec() const override {
      WindowSpec s;
      s.className = "SolvarayTestWnd";
      s.title = "A window";
      s.clientWidth = 200;
      s.clientHeight = 100;
      s.minWidth = 100;
      s.minHeight = 50;
      return s;
    }
    void paint(Canvas& c) override { c.fill({0, 0, c.width(), c.height()}, 0); }
  };
  std::unique_ptr<Window> w = fromMenu->windows().open(std::make_shared<Plain>(), log);
  EXPECT_TRUE(eventually([&] { return x11WindowId(*w) != 0; })) << "a window on the X server";

  auto fromTerminal = make(true);
  EXPECT_FALSE(fromTerminal->activityInWindow());
  EXPECT_EQ(&fromTerminal->console(), static_cast<Console*>(&fromTerminal->base().virtualConsole()));
  // Both are Linux desktops for the wizard: a firewall to look at, autostart to offer.
  EXPECT_NE(fromTerminal->firewallCheck(), nullptr);
  EXPECT_TRUE(fromTerminal->startsFromXdgAutostart());
}

}  // namespace
