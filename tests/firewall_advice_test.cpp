// The setup wizard's first step where the system has no firewall prompt (Linux): what it
// says for each firewall finding, the command it offers to copy, and its layout.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/headless/recording_canvas.h"
#include "tests/support/canvas_checks.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "ui/autostart.h"
#include "ui/firewall_advice.h"
#include "ui/setup_wizard.h"
#include "ui/theme.h"

namespace {

using Kind = FirewallFinding::Kind;

// Table of findings, each given as firewall kind, whether it is switched on, and whether the port
// is allowed. The command must be empty unless the firewall is on and the port isn't known to be
// allowed. An unknown answer (nullopt) still offers the command, but with wording that doesn't
// claim the port is blocked.
TEST(firewallAdvice, commandOnlyWhenAnActiveFirewallMayBlockThePort) {
  struct Case {
    FirewallFinding finding;
    const char* command;
    const char* firstStarts;
  } cases[] = {
      {{Kind::none, false, std::nullopt}, "", "No firewall on this PC blocks"},
      {{Kind::ufw, false, std::nullopt}, "", "No firewall on this PC blocks"},  // installed, switched off
      {{Kind::ufw, true, true}, "", "The firewall (ufw) lets phones reach"},
      {{Kind::ufw, true, false}, "sudo ufw allow 50808/tcp", "The firewall (ufw) blocks port 50808"},
      {{Kind::ufw, true, std::nullopt}, "sudo ufw allow 50808/tcp", "The firewall (ufw) is on, and only"},
      {{Kind::firewalld, true, true}, "", "The firewall (firewalld) lets phones reach"},
      {{Kind::firewalld, true, false},
       "sudo firewall-cmd --permanent --add-port=50808/tcp --add-service=mdns && sudo firewall-cmd --reload",
       "The firewall (firewalld) blocks port 50808"},
      {{Kind::firewalld, true, std::nullopt},
       "sudo firewall-cmd --permanent --add-port=50808/tcp --add-service=mdns && sudo firewall-cmd --reload",
       "The firewall (firewalld) is on"},
  };
  for (const Case& k : cases) {
    FirewallAdvice a = firewallAdvice(k.finding, 50808);
    EXPECT_EQ(a.command, k.command) << k.firstStarts;
    // rfind with position 0 can match only at the very start, so this is a starts-with check. The
    // rest of the sentence may change without touching the table.
    EXPECT_EQ(a.first.rfind(k.firstStarts, 0), 0u) << a.first;
    EXPECT_FALSE(a.second.empty());
    // A command is always introduced as one to copy and run, never as something done.
    EXPECT_EQ(a.first.find("copy this command") != std::string::npos, !a.command.empty()) << a.first;
  }
}

// A wizard on a system without a firewall prompt, with the finding the test chooses.
struct LinuxScene {
  // Members are initialised in the order they are declared, so the log and the step must stay
  // above the model that is built from them.
  LogCapture log;
  std::shared_ptr<std::atomic<int>> step = std::make_shared<std::atomic<int>>(0);
  // The default is a ufw that is on and blocks the port, the state in which step one offers its
  // command.
  FirewallFinding finding{Kind::ufw, true, false};
  int checks = 0, repaints = 0, repairs = 0;
  std::vector<std::string> copied;
  std::string page = "http://192.0.2.7:50808/";
  bool autostart = false;
  int autostartSets = 0;
  // Keep this last. The hooks it receives point back into this object and read or count through
  // the members above.
  SetupWizardModel model{log, step, hooks()};

  // Each hook captures this and reads the members when it is called, so a test can change finding,
  // page or autostart after the model is built. For the same reason a scene must stay where it was
  // built and not be copied.
  SetupWizardHooks hooks() {
    SetupWizardHooks h;
    h.phoneReached = [] { return std::pair<bool, std::string>{false, ""}; };
    // Counts instead of repairing, so a test can show that the Windows repair is not reached from
    // this wizard.
    h.repairFirewall = [this]() -> Status {
      repairs++;
      return {};
    };
    h.repaint = [this] { repaints++; };
    // Uses the real advice function on the test's finding, and the count tells how often the
    // wizard looked.
    h.firewallAdvice = [this] {
      checks++;
      return firewallAdvice(finding, 50808);
    };
    h.copyText = [this](const std::string& s) { copied.push_back(s); };
    h.pageAddress = [this] { return page; };
    h.autostartOn = [this] { return autostart; };
    h.setAutostart = [this](bool on) {
      autostart = on;
      autostartSets++;
    };
    return h;
  }
  // Returns the canvas so that the caller keeps the recorded operations. The tests paint before
  // they ask the model for a button or row rectangle.
  RecordingCanvas paint(int32_t w, int32_t h, double scale) {
    RecordingCanvas c(w, h, scale);
    model.paint(c);
    return c;
  }
};

// Collapses a rectangle to its middle point, as an empty rectangle whose left and top are the
// click position: {10, 20, 30, 60} becomes {20, 40, 20, 40}.
UiRect centre(const UiRect& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2, (r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Runs nine layouts, three window sizes at three scales, each with a fresh scene so that no state
// carries over.
TEST(SetupWizardLinux, stepOne_commandBoxBetweenTheParagraphs_noPrompt_apartAndInside_atEveryScaleAndSize) {
  struct Size {
    int32_t w, h;
  } sizes[] = {{720, 740}, {640, 620}, {1000, 900}};
  for (double scale : {1.0, 1.5, 2.0})
    for (const Size& z : sizes) {
      LinuxScene s;
      s.model.opening();
      // Adding 0.5 before the cast rounds to the nearest pixel, where the cast alone would cut
      // off: 620 at 1.5 gives 930.
      const int32_t W = static_cast<int32_t>(z.w * scale + 0.5), H = static_cast<int32_t>(z.h * scale + 0.5);
      SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
      RecordingCanvas c = s.paint(W, H, scale);
      // The expected texts come from the same function the hook calls, so a change of wording
      // doesn't break this layout test.
      const FirewallAdvice a = firewallAdvice(s.finding, 50808);
      const CanvasOp* first = c.findText(a.first);
      const CanvasOp* command = c.findText(a.command);
      const CanvasOp* second = c.findText(a.second);
      // Must stop the test here, since all three pointers are dereferenced below.
      ASSERT_TRUE(first && command && second);
      EXPECT_EQ(c.findText("Windows Security Alert"), nullptr) << "the Windows prompt has no place here";
      EXPECT_EQ(c.findText("Repair firewall access"), nullptr);
      ASSERT_NE(c.findText("Copy the command"), nullptr);
      EXPECT_EQ(command->color, clrAccent);
      // Top to bottom the order is first paragraph, command, second paragraph. Edges may touch but
      // not cross.
      EXPECT_LE(first->rect.bottom, command->rect.top);
      EXPECT_LE(command->rect.bottom, second->rect.top);
      // Nothing is pictured on this step: no empty band between the divider and the text.
      const CanvasOp* divider = nullptr;
      // The first fill in the line colour is taken as the divider, so another fill in that colour
      // painted earlier would be measured instead.
      for (const CanvasOp& op : c.ops())
        if (!divider && op.kind == CanvasOp::Kind::fill && op.color == clrLine) divider = &op;
      ASSERT_NE(divider, nullptr);
      // The gap goes through px, so the same distance is expected at each scale.
      EXPECT_EQ(first->rect.top - divider->rect.top, c.px(28));
      Regions regions;
      for (const CanvasOp& op : c.ops())
        if (op.kind == CanvasOp::Kind::text) regions.push_back({op.text, op.rect});
      expectApartInside(regions, {0, 0, W, H}, "the client area");
      // The label is drawn into the whole button rectangle, so the place that is painted and the
      // place that reacts to a click are the same.
      EXPECT_EQ(s.model.leftButton(), c.findText("Copy the command")->rect);
    }
}

// Follows the left button through both of its roles. The counters tell which hook ran: looks at
// the firewall go 1 for the first opening, 2 for the second and 3 for the click on "Check again",
// so neither painting nor copying looks again.
TEST(SetupWizardLinux, leftButton_copiesTheCommand_orChecksAgain_neverRepairs) {
  LinuxScene s;
  s.model.opening();
  EXPECT_EQ(s.checks, 1);
  s.paint(720, 740, 1.0);
  UiRect left = centre(s.model.leftButton());
  // click returns false although the button acted, so the effect has to be read from copied.
  EXPECT_FALSE(s.model.click(left.left, left.top));
  EXPECT_EQ(s.copied, std::vector<std::string>{"sudo ufw allow 50808/tcp"});

  // Once allowed, the button looks again instead, and the step repaints with what it found.
  s.finding.portAllowed = true;
  s.model.opening();
  RecordingCanvas c = s.paint(720, 740, 1.0);
  ASSERT_NE(c.findText("Check again"), nullptr);
  // Changed after painting but before the click. The button still acts on what the last look
  // found, so it checks again and doesn't copy.
  s.finding.portAllowed = false;
  left = centre(s.model.leftButton());
  EXPECT_FALSE(s.model.click(left.left, left.top));
  EXPECT_EQ(s.checks, 3);
  EXPECT_EQ(s.repaints, 1);
  EXPECT_NE(s.paint(720, 740, 1.0).findText("Copy the command"), nullptr);
  EXPECT_EQ(s.repairs, 0);
  EXPECT_EQ(s.copied.size(), 1u);
}

TEST(SetupWizardLinux, stepTwo_namesThePhonePage_whenThereIsOne) {
  for (const char* page : {"http://192.0.2.7:50808/", ""}) {
    LinuxScene s;
    s.page = page;
    // The model was built with this same shared counter, so storing 1 moves it to the second step.
    s.step->store(1);
    s.model.opening();
    RecordingCanvas c = s.paint(720, 740, 1.0);
    bool named = false;
    // The *page test matters: searching for an empty string succeeds in any text, so without it
    // the empty case would count as named.
    for (const std::string& t : c.texts()) named = named || (*page && t.find(page) != std::string::npos);
    EXPECT_EQ(named, *page != 0) << page;
    EXPECT_NE(c.findText("Show a pairing code"), nullptr);
    // Step one here has no repair to go back to.
    for (const std::string& t : c.texts()) EXPECT_EQ(t.find("repair"), std::string::npos) << t;
    bool pointsBack = false;
    for (const std::string& t : c.texts()) pointsBack = pointsBack || t.find("go back a step") != std::string::npos;
    EXPECT_TRUE(pointsBack);
  }
}

// Checks the autostart row's place and then clicks it twice, which must switch autostart on and
// off again through the hook.
TEST(SetupWizardLinux, lastStep_autostartCheckbox_apartAndInside_clickToggles) {
  struct Size {
    int32_t w, h;
  } sizes[] = {{720, 740}, {640, 620}};
  for (double scale : {1.0, 1.5})
    for (const Size& z : sizes) {
      LinuxScene s;
      s.step->store(1);
      const int32_t W = static_cast<int32_t>(z.w * scale + 0.5), H = static_cast<int32_t>(z.h * scale + 0.5);
      SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
      RecordingCanvas c = s.paint(W, H, scale);
      const CanvasOp* label = c.findText("Start Solvaray Host when I log in");
      ASSERT_NE(label, nullptr);
      Regions regions;
      for (const CanvasOp& op : c.ops())
        if (op.kind == CanvasOp::Kind::text) regions.push_back({op.text, op.rect});
      expectApartInside(regions, {0, 0, W, H}, "the client area");
      EXPECT_TRUE(inside(label->rect, s.model.autostartRow()));
      EXPECT_FALSE(overlaps(s.model.autostartRow(), s.model.leftButton()));
      // autostart starts as false, so the first click must give true and the second false.
      for (bool want : {true, false}) {
        UiRect row = centre(s.model.autostartRow());
        // Clicks on the row's left edge at mid height, so the edge itself has to count as part of
        // the row.
        EXPECT_FALSE(s.model.click(s.model.autostartRow().left, row.top)) << "the box itself";
        EXPECT_EQ(s.autostart, want);
        // Paints again so that the next pass takes the row from a layout made with the new state.
        c = s.paint(W, H, scale);
      }
      EXPECT_EQ(s.autostartSets, 2);
    }
  // Without the hooks (Windows) there is no checkbox, and a click there does nothing.
  LinuxScene s;
  s.step->store(1);
  SetupWizardHooks h = s.hooks();
  // Only this hook is removed and setAutostart stays set, so the missing query alone is enough to
  // drop the checkbox.
  h.autostartOn = nullptr;
  SetupWizardModel windows(s.log, s.step, h);
  RecordingCanvas c(720, 740, 1.0);
  windows.paint(c);
  EXPECT_EQ(c.findText("Start Solvaray Host when I log in"), nullptr);
}

// First the quoting of the program path in the desktop entry, then the file's life in a
// configuration folder. A percent sign is doubled because Exec uses it for field codes. A dollar
// or quote gets two backslashes in the file: reading the value turns them into one, and that one
// escapes the character inside the quotes. A line break is refused because it would begin a second
// Exec line.
TEST(autostart, entryQuotesThePath_refusesWhatWouldBreakIt_writesAndRemoves) {
  struct Case {
    const char* path;
    const char* exec;  // nullptr: refused
  } cases[] = {
      {"/usr/bin/solvaray-host", "Exec=\"/usr/bin/solvaray-host\""},
      {"/opt/my apps/solvaray-host", "Exec=\"/opt/my apps/solvaray-host\""},
      {"/home/a/100%/solvaray-host", "Exec=\"/home/a/100%%/solvaray-host\""},
      {"/home/a/$HOME/x", "Exec=\"/home/a/\\\\$HOME/x\""},
      {"/home/a/\"q\"/x", "Exec=\"/home/a/\\\\\"q\\\\\"/x\""},
      {"/home/a/b\nExec=evil", nullptr},
      {"relative/solvaray-host", nullptr},
      {"", nullptr},
  };
  for (const Case& k : cases) {
    Result<std::string> e = autostartEntry(k.path);
    ASSERT_EQ(static_cast<bool>(e), k.exec != nullptr) << k.path;
    if (e) {
      // The added line break makes sure that nothing follows the closing quote on that line.
      EXPECT_NE(e->find(std::string(k.exec) + "\n"), std::string::npos) << *e;
    }
  }
  TempDir config;
  // Nothing has been created yet, and a missing folder simply counts as off.
  EXPECT_FALSE(autostartOn(config.str()));
  ASSERT_TRUE(setAutostart(config.str(), "/usr/bin/solvaray-host", true));
  EXPECT_TRUE(autostartOn(config.str()));
  EXPECT_TRUE(std::filesystem::exists(config.path() / "autostart" / "solvaray-host.desktop"));
  ASSERT_TRUE(setAutostart(config.str(), "/usr/bin/solvaray-host", false));
  EXPECT_FALSE(autostartOn(config.str()));
  EXPECT_TRUE(std::filesystem::exists(config.path() / "autostart")) << "the folder is the desktop's, and stays";
  // A refused path must fail without leaving an entry that would count as on.
  EXPECT_FALSE(setAutostart(config.str(), "relative", true));
  EXPECT_FALSE(autostartOn(config.str()));
}

}  // namespace
