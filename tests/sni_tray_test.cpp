// The tray as a StatusNotifierItem, against a StatusNotifierWatcher of the test's own on a
// private session bus: it registers, its menu reads back over com.canonical.dbusmenu in
// the order it was built, and items are clicked over D-Bus the way a desktop's panel does.
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/worker.h"
#include "platform/x11/sni_tray.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/x11/fake_watcher.h"
#include "tests/support/x11/session_bus.h"

namespace {

// One menu entry as the panel reads it.
struct Node {
  int id = 0;
  std::map<std::string, std::string> props;
  std::vector<Node> children;
};

// Reads one (ia{sv}av) struct: the id, a dictionary of properties, then the children, each wrapped
// in a variant and read by recursion. A negative r from sd-bus skips the steps that follow and is
// returned. String and boolean properties are kept; a value of another type stays unread, so
// leaving its variant fails and the whole read with it.
int readNode(sd_bus_message* m, Node& n) {
  int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  if (r < 0) return r;
  r = sd_bus_message_read(m, "i", &n.id);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
  // Entering a container gives 0 at the end of the array, which ends the loop while r >= 0 still
  // lets the steps below run. An error ends the loop too, but skips them.
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    r = sd_bus_message_read(m, "s", &key);
    if (r >= 0) r = sd_bus_message_peek_type(m, &type, &contents);
    // A variant is entered by the signature of what it holds, so that has to be peeked first.
    if (r >= 0) r = sd_bus_message_enter_container(m, 'v', contents);
    if (r >= 0 && contents[0] == 's') {
      const char* s = nullptr;
      r = sd_bus_message_read_basic(m, 's', &s);
      n.props[key] = s;
    } else if (r >= 0 && contents[0] == 'b') {
      // sd-bus writes a boolean as an int, so a C++ bool would be too small to read into.
      int b = 0;
      r = sd_bus_message_read_basic(m, 'b', &b);
      n.props[key] = b ? "true" : "false";
    }
    // Two levels to leave: the variant, then the dictionary entry.
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "v");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
    Node child;
    r = readNode(m, child);
    n.children.push_back(child);
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_exit_container(m);
  return r;
}

// The labels of a level, separators as "-".
std::vector<std::string> labels(const Node& n) {
  std::vector<std::string> out;
  // Whatever has a "type" property counts as a separator. Other entries must have a label, since
  // at() throws without one.
  for (const Node& c : n.children) out.push_back(c.props.count("type") ? "-" : c.props.at("label"));
  return out;
}

// The tray's loop runs on the runner's thread while the test thread plays the panel over its own
// bus connection. Each test makes its own watcher and tray, so both may be null here.
class SniTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateSessionBus::available()) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(bus.ok());
    panel = connectTo(bus.address());
    ASSERT_TRUE(panel);
  }
  void TearDown() override {
    // The loop in start() ignores its StopSignal, so quit() must come before the runner is
    // stopped. The tray is null if SetUp skipped the test, and may already have quit in the test
    // body.
    if (tray) tray->quit();
    runner.stop();
  }

  // Holds t by reference, so the tray must outlive the run. ended is set however run() returns,
  // ready or not.
  void start(Tray& t) {
    runner.start([this, &t](const StopSignal&) {
      t.run([this] { ready = true; }, [this](Tray::Item i) {
        std::lock_guard<std::mutex> lk(mu);
        clicks.push_back(i);
      });
      ended = true;
    });
  }
  // Where the tray's menu is: the service that registered with the watcher.
  std::string service() {
    // Needs a watcher. Empty until something registers, which tests poll for before they call
    // layout() or clickOver().
    auto r = watcher->registered();
    return r.empty() ? "" : r.back();
  }
  Node layout() {
    Node root;
    sd_bus_message* reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // Parent 0 is the root, depth -1 asks for the whole tree, and the last 0 is the length of an
    // empty name list, which means all properties.
    int r = sd_bus_call_method(panel.get(), service().c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &err,
                               &reply, "iias", 0, -1, 0);
    EXPECT_GE(r, 0) << (err.message ? err.message : "");
    uint32_t revision = 0;
    // The revision comes before the root node in the reply, so it has to be read first.
    if (r >= 0) r = sd_bus_message_read(reply, "u", &revision);
    if (r >= 0) r = readNode(reply, root);
    EXPECT_GE(r, 0);
    lastRevision = revision;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
    return root;
  }
  void clickOver(int dbusId) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // The variant in "isvu" takes two arguments, its signature "s" and an empty string; 0u is the
    // timestamp.
    int r = sd_bus_call_method(panel.get(), service().c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &err,
                               nullptr, "isvu", dbusId, "clicked", "s", "", 0u);
    EXPECT_GE(r, 0) << (err.message ? err.message : "");
    sd_bus_error_free(&err);
  }
  std::vector<Tray::Item> clicked() {
    // The tray's thread appends to clicks, so the copy is taken under the lock.
    std::lock_guard<std::mutex> lk(mu);
    return clicks;
  }

  PrivateSessionBus bus;
  BusPtr panel;
  LogCapture log;
  std::unique_ptr<FakeWatcher> watcher;
  std::unique_ptr<Tray> tray;
  std::atomic<bool> ready{false}, ended{false};
  std::mutex mu;
  std::vector<Tray::Item> clicks;
  uint32_t lastRevision = 0;
  // Declared last so that it is destroyed first, before the tray, flags and clicks its thread
  // uses.
  Worker runner;
};

TEST_F(SniTrayTest, watcherPresence_followsWhoOwnsTheName) {
  EXPECT_FALSE(statusNotifierWatcherPresent(bus.address()));
  watcher = std::make_unique<FakeWatcher>(bus.address());
  EXPECT_TRUE(statusNotifierWatcherPresent(bus.address()));
  EXPECT_FALSE(statusNotifierWatcherPresent("unix:path=/nonexistent/bus"));
}

TEST_F(SniTrayTest, menu_sameItemsAndOrder_hiddenLeftOut_disabledGreyed_clicksReachTheHost) {
  watcher = std::make_unique<FakeWatcher>(bus.address());
  tray = makeSniTray(bus.address(), log);
  // The shape of the host's menu: items, a submenu of phones, a separator, Quit.
  Tray::Item pair = tray->addItem("Pair a phone", "Show a pairing code");
  Tray::Item phones = tray->addItem("Paired phones", "");
  Tray::Item pixel = tray->addSubItem(phones, "Pixel_9", "Forget this phone");
  Tray::Item none = tray->addSubItem(phones, "No phones", "");
  Tray::Item cast = tray->addItem("Cast", "");
  tray->addSeparator();
  Tray::Item quit = tray->addItem("Quit", "");
  // Set before the loop starts, so the first layout read must already show it.
  tray->setEnabled(none, false);
  tray->setVisible(cast, false);
  tray->setTooltip("Solvaray Host");
  start(*tray);
  ASSERT_TRUE(eventually([&] { return ready.load() && !service().empty(); }));

  Node root = layout();
  EXPECT_EQ(labels(root), (std::vector<std::string>{"Pair a phone", "Paired phones", "-", "Quit"}));
  ASSERT_EQ(root.children.size(), 4u);
  const Node& sub = root.children[1];
  EXPECT_EQ(sub.props.at("children-display"), "submenu");
  // An underscore is doubled so it shows as itself, not as a mnemonic.
  EXPECT_EQ(labels(sub), (std::vector<std::string>{"Pixel__9", "No phones"}));
  EXPECT_EQ(sub.children[1].props.at("enabled"), "false");
  EXPECT_EQ(root.children[0].props.at("enabled"), "true");

  // clicks is never cleared, so want is the whole list so far: a click that must do nothing
  // repeats the row above. Menu ids are the item plus 1, as 0 is the root.
  struct Case {
    int dbusId;
    std::vector<Tray::Item> want;
  } cases[] = {
      {pair + 1, {pair}},
      {pixel + 1, {pair, pixel}},
      {none + 1, {pair, pixel}},   // greyed
      {cast + 1, {pair, pixel}},   // hidden
      {phones + 1, {pair, pixel}},  // opens a submenu only
      {0, {pair, pixel}},          // the root
      {9999, {pair, pixel}},       // nothing of ours
      {-5, {pair, pixel}},
      {quit + 1, {pair, pixel, quit}},
  };
  for (const Case& k : cases) {
    clickOver(k.dbusId);
    // The call returns after the tray handled it: clicks are handed over on its thread.
    EXPECT_EQ(clicked(), k.want) << "dbus id " << k.dbusId;
  }
}

TEST_F(SniTrayTest, changes_showInTheNextLayout_withANewRevision_quitEndsTheLoop) {
  watcher = std::make_unique<FakeWatcher>(bus.address());
  tray = makeSniTray(bus.address(), log);
  Tray::Item a = tray->addItem("Connected: none", "");
  Tray::Item b = tray->addItem("Stop casting", "");
  tray->setVisible(b, false);
  start(*tray);
  ASSERT_TRUE(eventually([&] { return ready.load() && !service().empty(); }));
  EXPECT_EQ(labels(layout()), std::vector<std::string>{"Connected: none"});
  // Set by the layout() call just above, so it belongs to the menu before the changes.
  const uint32_t before = lastRevision;

  tray->setTitle(a, "Connected: Pixel 9");
  tray->setVisible(b, true);
  // Each poll reads the layout again and updates lastRevision, so the check below sees the
  // revision of the last layout read.
  EXPECT_TRUE(eventually([&] {
    return labels(layout()) == std::vector<std::string>{"Connected: Pixel 9", "Stop casting"};
  }));
  EXPECT_GT(lastRevision, before);

  tray->quit();
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

TEST_F(SniTrayTest, noWatcher_runReturnsWithoutReady_andSaysWhy) {
  tray = makeSniTray(bus.address(), log);
  tray->addItem("Quit", "");
  start(*tray);
  // Nothing has called quit() yet, so run() must have returned by itself.
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  EXPECT_FALSE(ready.load());
  bool said = false;
  // rfind from position 0 matches at the start of the line or not at all, so this is a prefix
  // test.
  for (const std::string& l : log.lines()) said = said || l.rfind("tray: the StatusNotifierWatcher refused", 0) == 0;
  EXPECT_TRUE(said);
}

}  // namespace
