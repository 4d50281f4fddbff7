#pragma once
// The tray's menu: what the host shows in the notification area and what each item does.
// Clicks are handled on a task of their own, one at a time, so a handler that waits (the
// firewall question box) holds later clicks back; the phone rows have their own task,
// so removing a phone never waits behind it.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/bounded_queue.h"
#include "base/result.h"
#include "base/worker.h"
#include "platform/tray.h"

class Log;
class hostIdentity;
class pairingCode;

// What the items do, beyond the identity and the pairing code.
struct TrayActions {
  std::function<void()> showPairingWindow;
  std::function<void()> showSetupWizard;
  std::function<void()> reAdvertise;
  std::function<Status()> repairFirewall;
  // What "Repair firewall access" says it does, where that is not rewriting the Windows
  // Firewall's rules; empty keeps that text.
  std::string repairFirewallTip;
  std::function<bool()> activityVisible;
  std::function<void()> showActivity, hideActivity;
  std::function<void()> showAbout;
  std::function<void()> stopCasting;
  // "Quit" was chosen: called on the tray's thread before the tray goes; must not wait.
  std::function<void()> quitting;
};

struct pairedDevice;
// A paired phone as the menu names it; a phone in a browser says so.
std::string trayPhoneName(const pairedDevice& phone);

class TrayMenu {
 public:
  static constexpr size_t kPhoneRows = 8;

  TrayMenu(Tray& tray, hostIdentity& identity, pairingCode& code, Log& log, TrayActions actions);
  ~TrayMenu();

  // Runs the tray on the calling (main) thread until "Quit" or quit().
  void run(uint16_t port);
  void quit();
  // Quits as the menu's "Quit" does, for an ask from outside the menu; from any thread,
  // before the tray runs too.
  void requestQuit();

  // A phone without the secure channel connected; ignored before the menu exists.
  void legacyPhone(const std::string& name);
  // A cast runs (guided or casting) to the named target, or none does.
  void castUpdate(bool on, const std::string& name);
  // Brings the phone rows and the submenu's title in line with the paired phones.
  void rebuildPairedMenu();

 private:
  enum class Action { none, castStop, pair, removeAll, setup, readvertise, firewall, activity, about, quit };
  void build(uint16_t port);
  void clicked(Tray::Item item);
  void handle(Action a);
  void handleRow(size_t row);

  Tray& tray_;
  hostIdentity& identity_;
  pairingCode& code_;
  Log& log_;
  TrayActions actions_;

  std::mutex trayMu_;
  std::optional<Tray::Item> legacyItem_, castItem_;
  // Item ids to actions; written while building, before any click can come.
  std::mutex itemsMu_;
  std::optional<Tray::Item> phonesItem_, removeAllItem_, activityItem_;
  std::vector<std::pair<Tray::Item, Action>> actionsByItem_;

  struct Row {
    Tray::Item item = -1;
    std::string dev;
  };
  std::mutex rebuildMu_;
  std::mutex rowsMu_;
  std::array<Row, kPhoneRows> rows_;
  bool rowsMade_ = false;

  // The host's quitting steps run once, whether the menu or an outside ask came first.
  std::once_flag quitting_;
  BoundedQueue<Action> clicks_{64};
  BoundedQueue<size_t> rowClicks_{64};
  Worker clickTask_, rowTask_;
};
