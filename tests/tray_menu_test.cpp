/*
 * Drives the host's tray menu through the headless tray and checks what a user would see: titles,
 * order, enabled states, tooltips and the effect of clicks. The menu loop blocks, so each menu
 * test runs it on its own thread while the test thread reads items and clicks them. Effects of a
 * click or of a phone's message arrive on other threads, so they are polled for with eventually
 * before the state behind them is read. The loop must be told to quit and then joined before its
 * host is destroyed. One further case checks the text filter used when names are printed to a
 * terminal.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/headless/terminal.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"

namespace {

using namespace std::chrono_literals;

// A host whose tray runs on a thread of the test, as the main thread runs it.
struct TrayHost {
  TestHost th;
  // Bound to the platform inside th, so th has to stay declared first: members are initialised in
  // declaration order.
  HeadlessTray& tray = th.platform.virtualTray();
  std::thread loop;

  // The host starts before the loop does, as the loop asks it for the port. Waiting for the tray
  // here lets tests read the items straight after construction.
  TrayHost() {
    EXPECT_TRUE(th.start());
    loop = std::thread([this] { th.host->trayMenu.run(th.port()); });
    EXPECT_TRUE(tray.waitReady());
  }
  // Quit comes before join, or join would wait for good. The join is needed too: destroying a
  // joinable std::thread terminates the program, and the loop uses th, which is destroyed after
  // this body.
  ~TrayHost() {
    th.host->trayMenu.quit();
    loop.join();
  }

  // The visible items of the top level, or of one item's submenu, as titles.
  std::vector<std::string> visible(int parent = -1) const {
    std::vector<std::string> out;
    // Hidden items are left out and separators become "----", so one vector comparison covers
    // order, grouping and visibility.
    for (const auto& s : tray.items())
      if (s.parent == parent && s.visible) out.push_back(s.separator ? "----" : s.title);
    return out;
  }
  // A missing title records a failure and yields a default item, so the test goes on and reports
  // its other differences too.
  HeadlessTray::ItemState item(const std::string& title) const {
    auto s = tray.find(title);
    EXPECT_TRUE(s) << title;
    return s.value_or(HeadlessTray::ItemState{});
  }
  void click(const std::string& title) { tray.click(item(title).id); }
  // Matches by prefix because the rest of the title changes with the count. The fallback is -2,
  // since -1 would make visible() list the top level.
  int phonesParent() const {
    for (const auto& s : tray.items())
      if (s.title.rfind("Paired phones", 0) == 0) return s.id;
    return -2;
  }
  // Writes only to the identity store, with names "Phone 1" to "Phone n". The menu follows once
  // the test calls rebuildPairedMenu.
  void addPhones(int n) {
    for (int i = 1; i <= n; i++)
      th.host->identity->remember(pairedDevice{"dev" + std::to_string(i), "AAAA", "Phone " + std::to_string(i),
                                               "android", std::chrono::system_clock::now(), std::nullopt});
  }
};

TEST(TrayMenu, itemsStatesAndTooltip) {
  TrayHost t;
  // The port is known only once the host has started, so the expected texts are put together at
  // run time.
  const std::string port = std::to_string(t.th.port());
  EXPECT_EQ(t.tray.tooltip(), "Solvaray Host \u2014 port " + port + " \u00B7 Wi-Fi required, internet never");
  EXPECT_EQ(t.visible(), (std::vector<std::string>{"Running \u00B7 port " + port,
                                                   "Wi-Fi required \u00B7 internet never used", "----",
                                                   "Pair a phone\u2026", "Paired phones \u2014 none yet", "----",
                                                   "Set up Solvaray Host\u2026", "Re-advertise on network",
                                                   "Repair firewall access", "Show activity", "About Solvaray Host",
                                                   "----", "Quit"}));
  struct Case {
    std::string title;
    bool enabled;
    std::string tooltip;
  } cases[] = {
      {"Running \u00B7 port " + port, false, ""},
      {"Wi-Fi required \u00B7 internet never used", false, "Solvaray Host talks only to devices on your network"},
      {"Pair a phone\u2026", true, "Show a code to type on your phone"},
      {"Paired phones \u2014 none yet", true, "Phones allowed to control this PC"},
      {"Set up Solvaray Host\u2026", true,
       "Walk through firewall access and connecting your phone, one step at a time"},
      {"Re-advertise on network", true, "Re-announce so your phone can rediscover this PC"},
      {"Repair firewall access", true,
       "Rewrite the Windows Firewall rules \u2014 use this if your phone cannot find this PC"},
      {"Show activity", true, "Open a live log of connections, mode switches and casts"},
      {"About Solvaray Host", true, ""},
      {"Quit", true, "Stop the host and quit"},
  };
  for (const Case& c : cases) {
    auto s = t.item(c.title);
    EXPECT_EQ(s.enabled, c.enabled) << c.title;
    EXPECT_EQ(s.tooltip, c.tooltip) << c.title;
  }
}

TEST(TrayMenu, pairedPhoneRows_forNoneOneAndNinePhones) {
  struct Case {
    int phones;
    std::string title;
    // Counts the rows for single phones; "Remove all phones" comes on top. With nine phones the
    // title still says 9 but only 8 get a row, so the submenu has 8 + 1 = 9 entries.
    size_t rows;
  } cases[] = {{0, "Paired phones \u2014 none yet", 0}, {1, "Paired phones \u2014 1", 1},
               {9, "Paired phones \u2014 9", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phones);
    // A new host for each case, so that phones of an earlier case are not counted again.
    TrayHost t;
    t.addPhones(c.phones);
    t.th.host->trayMenu.rebuildPairedMenu();
    std::vector<std::string> sub = t.visible(t.phonesParent());
    EXPECT_TRUE(t.tray.find(c.title));
    // Has to be fatal: the loop below reads up to sub[c.rows], which a shorter list does not have.
    ASSERT_EQ(sub.size(), c.rows + (c.phones > 0 ? 1 : 0));
    if (c.phones > 0) {
      EXPECT_EQ(sub[0], "Remove all phones");
    }
    for (size_t i = 0; i < c.rows; i++) EXPECT_EQ(sub[i + 1], "Remove Phone " + std::to_string(i + 1));
  }
}

TEST(TrayMenu, removingPhones_throughARowAndRemoveAll) {
  TrayHost t;
  t.addPhones(3);
  t.th.host->trayMenu.rebuildPairedMenu();
  t.click("Remove Phone 2");
  // The new count in the title is the sign that the click has been handled; the rows and the store
  // are compared after it.
  ASSERT_TRUE(eventually([&] { return t.tray.find("Paired phones \u2014 2").has_value(); }));
  EXPECT_EQ(t.visible(t.phonesParent()),
            (std::vector<std::string>{"Remove all phones", "Remove Phone 1", "Remove Phone 3"}));
  EXPECT_EQ(t.th.host->identity->list().size(), 2u);
  t.click("Remove all phones");
  ASSERT_TRUE(eventually([&] { return t.tray.find("Paired phones \u2014 none yet").has_value(); }));
  EXPECT_TRUE(t.th.host->identity->list().empty());
  EXPECT_TRUE(t.visible(t.phonesParent()).empty());
}

// A phone of kind "browser" gets " (browser)" after its name, unless the name already ends that
// way: "Android phone (browser)" is not given a second one. An "android" phone gets no suffix.
TEST(TrayMenu, browserPhones_areListedAsSuch) {
  TrayHost t;
  auto now = std::chrono::system_clock::now();
  t.th.host->identity->remember(pairedDevice{"dev1", "AAAA", "Kitchen tablet", "browser", now, std::nullopt});
  t.th.host->identity->remember(pairedDevice{"dev2", "AAAA", "Android phone (browser)", "browser", now, std::nullopt});
  t.th.host->identity->remember(pairedDevice{"dev3", "AAAA", "Pixel", "android", now, std::nullopt});
  t.th.host->trayMenu.rebuildPairedMenu();
  EXPECT_EQ(t.visible(t.phonesParent()),
            (std::vector<std::string>{"Remove all phones", "Remove Kitchen tablet (browser)",
                                      "Remove Android phone (browser)", "Remove Pixel"}));
}

// Does not call rebuildPairedMenu: the pairing itself has to bring the new row and the count.
TEST(TrayMenu, pairingAPhone_updatesTheSubmenuByItself) {
  TrayHost t;
  PhoneIdentity phone;
  auto id = newPhoneIdentity("Pixel");
  ASSERT_TRUE(id);
  phone = std::move(*id);
  auto c = connectPhone(t.th);
  ASSERT_TRUE(c);
  // A fatal failure inside a helper returns only from the helper; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(pairPhone(t.th, *c, phone));
  EXPECT_TRUE(eventually([&] { return t.tray.find("Remove Pixel").has_value(); }));
  EXPECT_TRUE(t.tray.find("Paired phones \u2014 1"));
}

TEST(TrayMenu, clicksOpenWindowsAndToggleTheActivityConsole) {
  TrayHost t;
  auto& windows = t.th.platform.virtualWindows();
  t.click("Pair a phone\u2026");
  ASSERT_TRUE(eventually([&] { return windows.openWindows("Pair a phone").size() == 1; }));
  // Opening the pairing window also puts a code in force.
  EXPECT_FALSE(t.th.host->pairing.live().empty());
  t.click("About Solvaray Host");
  // The second click opens a second About window instead of reusing the first, hence the 2 below.
  t.click("About Solvaray Host");
  ASSERT_TRUE(eventually([&] { return windows.openWindows("About Solvaray Host").size() == 2; }));
  t.click("Set up Solvaray Host\u2026");
  ASSERT_TRUE(eventually([&] { return windows.openWindows("Set up Solvaray Host").size() == 1; }));

  auto& console = t.th.platform.virtualConsole();
  t.click("Show activity");
  // One item serves both ways: its title names what the next click will do, so the title is
  // awaited before the console is read.
  ASSERT_TRUE(eventually([&] { return t.tray.find("Hide activity").has_value(); }));
  EXPECT_TRUE(console.isOpen());
  EXPECT_EQ(console.title(), "Solvaray \u2014 by Kelderan \u00B7 activity");
  t.click("Hide activity");
  ASSERT_TRUE(eventually([&] { return t.tray.find("Show activity").has_value(); }));
  EXPECT_FALSE(console.isOpen());
}

TEST(TrayMenu, firewallRepairThatCannotStart_isLogged) {
  TrayHost t;
  LogCapture log{t.th.log()};
  // Without a path to its own program the host cannot launch the repair, which forces the failure
  // that has to be logged.
  t.th.platform.virtualShell().setExecutablePath(std::nullopt);
  t.click("Repair firewall access");
  // Compares the start of the line only, as the reason after the last colon is left open.
  EXPECT_TRUE(eventually([&] {
    for (const std::string& l : log.lines())
      if (l.rfind("firewall repair could not start: could not find my own path: ", 0) == 0) return true;
    return false;
  }));
}

TEST(TrayMenu, legacyPhoneNotice_appearsOnceTheMenuExists_andTakesTheLatestName) {
  // Built by hand instead of through TrayHost, because the first notice must come before the menu
  // loop runs.
  TestHost th;
  // Before the menu exists the notice has nowhere to go.
  th.host->trayLegacyPhone("Early Phone");
  ASSERT_TRUE(th.start());
  std::thread loop([&] { th.host->trayMenu.run(th.port()); });
  HeadlessTray& tray = th.platform.virtualTray();
  ASSERT_TRUE(tray.waitReady());
  // Goes through hidden items as well, so an early name kept in an invisible row would also fail.
  for (const auto& s : tray.items()) EXPECT_EQ(s.title.find("Early Phone"), std::string::npos);
  auto c = connectPhone(th);
  ASSERT_TRUE(c);
  // This time the notice must come from what a connected phone sends, not from a direct call.
  ASSERT_TRUE(c->send({{"t", "hello"}, {"v", 2}, {"name", "Old Phone"}}));
  ASSERT_TRUE(c->receive(5s));
  auto notice = [&](const std::string& name) {
    auto s = tray.find(name + " is too old to pair \u2014 update Solvaray on it");
    return s && s->visible && !s->enabled &&
           s->tooltip ==
               "This PC now requires a paired phone. Until that phone updates, nothing it sends is accepted.";
  };
  EXPECT_TRUE(eventually([&] { return notice("Old Phone"); }));
  th.host->trayLegacyPhone("Older Phone");
  // Checked without polling: the new name has to be in place when trayLegacyPhone returns.
  EXPECT_TRUE(notice("Older Phone"));
  th.host->trayMenu.quit();
  loop.join();
}

// The native menu and windows print phone names: no terminal sequence of a phone's gets
// through, and a name cannot pose as another line.
TEST(Terminal, controlCharactersAreShownAsQuestionMarks) {
  // Each control character becomes one "?", and the printable rest of an escape sequence stays as
  // plain text. With keepLineFeeds only "\n" is spared: in "a\nb\r\tc\x7f" the carriage return,
  // tab and delete are still replaced. Multi-byte characters such as the ellipsis pass unchanged.
  struct Case {
    std::string in;
    bool keepLineFeeds;
    std::string out;
  } cases[] = {
      {"Remove \x1b]0;title\x07Pixel", false, "Remove ?]0;title?Pixel"},
      {"a\nb\r\tc\x7f", false, "a?b??c?"},
      {"a\nb\r\tc\x7f", true, "a\nb??c?"},
      {"Pair a phone\u2026 \u00B7", false, "Pair a phone\u2026 \u00B7"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminalSafe(c.in, c.keepLineFeeds), c.out) << c.in;
}

// Goes through the menu item rather than calling quit() directly. The join is part of the check:
// it returns only if the click ended the loop.
TEST(TrayMenu, quit_endsTheLoop) {
  TestHost th;
  ASSERT_TRUE(th.start());
  HeadlessTray& tray = th.platform.virtualTray();
  std::thread loop([&] { th.host->trayMenu.run(th.port()); });
  ASSERT_TRUE(tray.waitReady());
  tray.click(tray.find("Quit")->id);
  loop.join();
  EXPECT_FALSE(tray.running());
}

}  // namespace
