#pragma once
// The setup wizard: two steps from a fresh install to a connected phone. Step one
// explains the firewall prompt and offers to repair firewall access; step two tells the
// user to pick this PC on the phone and offers a pairing code. A status light turns
// green once any phone has reached the PC. At most one wizard exists; asking again
// brings it to the foreground. The step belongs to the process: once on step two, a
// wizard opened later starts there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "platform/window.h"
#include "ui/firewall_advice.h"
#include "ui/window_slot.h"

class Log;

// Whether a phone has reached the PC, and under which name (may be empty).
using PhoneReached = std::function<std::pair<bool, std::string>()>;

struct SetupWizardHooks {
  PhoneReached phoneReached;
  std::function<void()> showPairingWindow;
  std::function<Status()> repairFirewall;
  // Asks for a repaint of the wizard's window; a click does not repaint by itself.
  std::function<void()> repaint;
  // Where the system has no firewall prompt of its own: looks at the firewall (on the
  // window's thread, when it opens and on "Check again"). Unset on Windows.
  std::function<FirewallAdvice()> firewallAdvice;
  // Puts a text on the clipboard, for the command to copy.
  std::function<void(const std::string&)> copyText;
  // Where a phone's browser finds the phone page ("http://…"), or empty.
  std::function<std::string()> pageAddress;
  // Whether the host starts at login, and the user's change of it; the last step offers
  // a checkbox only where both are set.
  std::function<bool()> autostartOn;
  std::function<void(bool)> setAutostart;
  // True while the user asked for the firewall step itself: it is not left for the next
  // step when a phone reaches the PC.
  std::function<bool()> holdFirewallStep;
};

class SetupWizardModel final : public WindowModel {
 public:
  static constexpr const char* kTitle = "Set up Solvaray Host";
  // Tall enough for the firewall picture to show whole at scale 1, and at 1.5 on a
  // 1920 x 1200 screen.
  static constexpr int32_t kClientWidth = 720, kClientHeight = 740;

  // step: 0 or 1, shared with whoever keeps it across windows.
  SetupWizardModel(Log& log, std::shared_ptr<std::atomic<int>> step, SetupWizardHooks hooks)
      : log_(log), step_(std::move(step)), hooks_(std::move(hooks)) {}

  WindowSpec spec() const override;
  void opening() override;
  void paint(Canvas& c) override;
  bool click(int32_t x, int32_t y) override;
  void timer() override;

  // The buttons as last painted, client device pixels.
  UiRect leftButton() const { return left_; }
  UiRect rightButton() const { return right_; }
  // The autostart checkbox row (box and label) as last painted.
  UiRect autostartRow() const { return autostart_; }

 private:
  Log& log_;
  std::shared_ptr<std::atomic<int>> step_;
  SetupWizardHooks hooks_;
  UiRect left_{-1, -1, -2, -2}, right_{-1, -1, -2, -2}, autostart_{-1, -1, -2, -2};
  // What the firewall check found, on this window's thread only.
  std::optional<FirewallAdvice> advice_;
};

class SetupWizard {
 public:
  // setOnChange registers the callback the desktop notes call after a change, or none
  // (nullptr); the notes call it with no lock held.
  SetupWizard(WindowHost& host, Log& log, PhoneReached phoneReached,
              std::function<void(std::function<void()>)> setOnChange, std::function<void()> showPairingWindow,
              std::function<Status()> repairFirewall);
  // Where the firewall is looked at instead of repaired (Linux); set before the first show.
  void setFirewallAdvice(std::function<FirewallAdvice()> advice, std::function<void(const std::string&)> copyText,
                         std::function<std::string()> pageAddress) {
    firewallAdvice_ = std::move(advice);
    copyText_ = std::move(copyText);
    pageAddress_ = std::move(pageAddress);
  }
  // Offers starting at login on the last step.
  void setAutostart(std::function<bool()> on, std::function<void(bool)> set) {
    autostartOn_ = std::move(on);
    setAutostart_ = std::move(set);
  }
  ~SetupWizard() { close(); }
  SetupWizard(const SetupWizard&) = delete;
  SetupWizard& operator=(const SetupWizard&) = delete;

  // Opens the wizard, or brings the open one to the foreground and repaints it.
  void show();
  // The same, on the step about the firewall.
  void showFirewallStep();
  // Takes the wizard down (the host is going away); the step is kept.
  void close();
  bool isOpen();
  // 0 or 1.
  int step() const { return step_->load(); }

 private:
  void open();

  WindowHost& host_;
  Log& log_;
  PhoneReached phoneReached_;
  std::function<void(std::function<void()>)> setOnChange_;
  std::function<void()> showPairingWindow_;
  std::function<Status()> repairFirewall_;
  std::function<FirewallAdvice()> firewallAdvice_;
  std::function<void(const std::string&)> copyText_;
  std::function<std::string()> pageAddress_;
  std::function<bool()> autostartOn_;
  std::function<void(bool)> setAutostart_;
  std::shared_ptr<std::atomic<int>> step_ = std::make_shared<std::atomic<int>>(0);
  // Set by showFirewallStep, cleared by show.
  std::shared_ptr<std::atomic<bool>> holdFirewallStep_ = std::make_shared<std::atomic<bool>>(false);
  // Shared with the repaint callbacks by a weak pointer, so a late call after the wizard
  // is gone does nothing.
  std::shared_ptr<WindowSlot> slot_ = std::make_shared<WindowSlot>();
};
