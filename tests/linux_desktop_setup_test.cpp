// The setup wizard on a desktop whose system asks nothing about the firewall and which
// starts programs from autostart entries, as a Linux desktop does: the host hands the
// wizard the platform's firewall look and the autostart choice, the command is copied
// to the clipboard, the checkbox writes and removes the entry, and the platform's
// facilities write into the host's log only while the host runs.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/files.h"
#include "core/host.h"
#include "platform/headless/headless_platform.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "ui/autostart.h"
#include "ui/firewall_advice.h"
#include "ui/setup_wizard.h"

namespace {

class BlockingFirewall final : public FirewallCheck {
 public:
  FirewallFinding check(uint16_t port) override {
    std::lock_guard<std::mutex> lk(mu);
    ports.push_back(port);
    return {FirewallFinding::Kind::ufw, true, false};
  }
  std::mutex mu;
  std::vector<uint16_t> ports;
};

// The virtual desktop with a Linux desktop's answers to the wizard's questions.
class LinuxLikePlatform final : public Platform {
 public:
  explicit LinuxLikePlatform(HeadlessPlatform& base) : base_(base) {}
  Folders& folders() override { return base_.folders(); }
  SystemInfo& system() override { return base_.system(); }
  WindowHost& windows() override { return base_.windows(); }
  Images& images() override { return base_.images(); }
  Tray& tray() override { return base_.tray(); }
  Shell& shell() override { return base_.shell(); }
  Console& console() override { return base_.console(); }
  Clipboard& clipboard() override { return base_.clipboard(); }
  Input& input() override { return base_.input(); }
  SystemControl& control() override { return base_.control(); }
  Display& display() override { return base_.display(); }
  Screen& screen() override { return base_.screen(); }
  OverlayDisplay& overlay() override { return base_.overlay(); }
  FirewallCheck* firewallCheck() override { return &firewall; }
  bool startsFromXdgAutostart() override { return true; }
  void useLog(Log* log) override {
    std::lock_guard<std::mutex> lk(mu);
    lent.push_back(log);
  }
  std::vector<Log*> lentLogs() {
    std::lock_guard<std::mutex> lk(mu);
    return lent;
  }

  BlockingFirewall firewall;

 private:
  HeadlessPlatform& base_;
  std::mutex mu;
  std::vector<Log*> lent;
};

UiRect centre(const UiRect& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2, (r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The rectangle of the text painted last with exactly this content.
std::optional<UiRect> painted(const RecordingCanvas& c, const std::string& text) {
  const CanvasOp* op = c.findText(text);
  if (!op) return std::nullopt;
  return op->rect;
}

std::string clipboardText(HeadlessPlatform& p) {
  Clipboard& clip = p.clipboard();
  if (!clip.open()) return "(busy)";
  std::string text = clip.text(1 << 20).text;
  clip.close();
  return text;
}

TEST(LinuxDesktopSetup, wizardLooksAtTheFirewall_copiesTheCommand_offersAutostart_logLentWhileRunning) {
  TempDir dir;
  HeadlessPlatform base(HeadlessOptions{dir.str(), std::string("test-pc")});
  base.virtualShell().setExecutablePath("/opt/solvaray/bin/solvaray-host");
  LinuxLikePlatform platform(base);
  SystemClock clock;
  HostProbe host(Host::make(platform, clock, TestHost::withTestDefaults({}, 0)));
  LogCapture log{host.log};

  std::atomic<int> status{-1};
  std::thread runner([&] { status = host.host().run(); });
  // However the test ends, the host ends with it.
  struct Ender {
    HostProbe& host;
    std::thread& runner;
    ~Ender() {
      if (!runner.joinable()) return;
      host->trayMenu.quit();
      runner.join();
    }
  } ender{host, runner};
  ASSERT_TRUE(base.virtualTray().waitReady());
  const uint16_t port = host.listenPort();
  const std::string config = base.folders().roamingConfig();

  // A first start shows the wizard; its first step tells what the firewall check found.
  std::shared_ptr<HeadlessWindow> w;
  ASSERT_TRUE(eventually([&] {
    auto open = base.virtualWindows().openWindows(SetupWizardModel::kTitle);
    if (!open.empty()) w = open.front();
    return w != nullptr && w->paints() > 0;
  }));
  const FirewallAdvice advice = firewallAdvice({FirewallFinding::Kind::ufw, true, false}, port);
  {
    std::lock_guard<std::mutex> lk(platform.firewall.mu);
    EXPECT_EQ(platform.firewall.ports, std::vector<uint16_t>{port}) << "the port the host listens on, once";
  }
  RecordingCanvas step1 = w->lastPaint();
  EXPECT_TRUE(painted(step1, advice.first));
  EXPECT_TRUE(painted(step1, advice.command));
  EXPECT_FALSE(painted(step1, "Repair firewall access")) << "the Windows repair has no place here";
  std::optional<UiRect> copy = painted(step1, "Copy the command");
  ASSERT_TRUE(copy);
  UiRect at = centre(*copy);
  w->click(at.left, at.top);
  EXPECT_TRUE(eventually([&] { return clipboardText(base) == advice.command; }));

  // The last step: the checkbox writes the entry that starts this program, and removes it.
  std::optional<UiRect> next = painted(step1, "Next");
  ASSERT_TRUE(next);
  at = centre(*next);
  w->click(at.left, at.top);
  const std::string label = "Start Solvaray Host when I log in";
  ASSERT_TRUE(eventually([&] { return painted(w->lastPaint(), label).has_value(); }));
  for (bool on : {true, false}) {
    std::optional<UiRect> row = painted(w->lastPaint(), label);
    ASSERT_TRUE(row);
    at = centre(*row);
    w->click(at.left, at.top);
    EXPECT_TRUE(eventually([&] { return fileExists(autostartPath(config)) == on; })) << on;
    if (on) {
      std::string entry;
      EXPECT_TRUE(readWholeFile(autostartPath(config), &entry, nullptr));
      EXPECT_NE(entry.find("Exec=\"/opt/solvaray/bin/solvaray-host\"\n"), std::string::npos) << entry;
    }
    EXPECT_TRUE(log.waitFor(on ? "Start at login: on" : "Start at login: off"));
  }

  // The tray's "Repair firewall access" has no rules to rewrite here: it shows the firewall
  // step again, and asks nothing.
  std::optional<HeadlessTray::ItemState> repair = base.virtualTray().find("Repair firewall access");
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->tooltip.find("Windows"), std::string::npos) << repair->tooltip;
  base.virtualTray().click(repair->id);
  EXPECT_TRUE(eventually([&] { return painted(w->lastPaint(), advice.command).has_value(); }));
  EXPECT_EQ(host.wizard.step(), 0);
  EXPECT_TRUE(base.virtualShell().questions().empty());
  // Asked for, it stays even once a phone has reached the PC; opened as setup, it moves on.
  host.notes.setupNotePhoneReached();
  w->tick();
  EXPECT_EQ(host.wizard.step(), 0);
  host.wizard.show();
  w->tick();
  EXPECT_EQ(host.wizard.step(), 1);

  host->trayMenu.quit();
  runner.join();
  EXPECT_EQ(status.load(), 0);
  // Lent once the log is open, taken back before the host lets its log go.
  EXPECT_EQ(platform.lentLogs(), (std::vector<Log*>{&host.log, nullptr}));
}

}  // namespace
