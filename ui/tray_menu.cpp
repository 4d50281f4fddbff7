/*
 * Builds the notification-area menu and turns its clicks into work. run gives the tray two
 * callbacks: build creates the items, records the action of each clickable one and starts two
 * tasks, while clicked puts a click, unless it is Quit, into one of two queues. The tasks empty
 * those queues through handle and handleRow, so these run off the tray's thread. rebuildPairedMenu
 * fits the paired list onto a fixed set of rows and runs from build, from both tasks and from the
 * pairing code's change callback.
 */
#include "ui/tray_menu.h"

#include <cstdio>

#include "base/log.h"
#include "trust/identity.h"
#include "trust/pairing_code.h"

namespace {
// The format must hold exactly one %d, because the port is passed as an int. Text beyond 159 bytes
// is cut off, not written past the buffer.
std::string withPort(const char* format, uint16_t port) {
  char buf[160];
  std::snprintf(buf, sizeof buf, format, static_cast<int>(port));
  return buf;
}
}  // namespace

TrayMenu::TrayMenu(Tray& tray, hostIdentity& identity, pairingCode& code, Log& log, TrayActions actions)
    : tray_(tray), identity_(identity), code_(code), log_(log), actions_(std::move(actions)) {}

TrayMenu::~TrayMenu() {
  // The callback captures this, so it is unhooked before anything else goes. The task loops end
  // only when take returns nothing, which is why the queues are closed before the tasks are
  // stopped.
  code_.setOnChange(nullptr);
  clicks_.close();
  rowClicks_.close();
  clickTask_.stop();
  rowTask_.stop();
}

std::string trayPhoneName(const pairedDevice& phone) {
  // A browser keeps its key where a page could reach it: the user should see which is which.
  if (phone.Platform == "browser" && phone.Name.find("(browser)") == std::string::npos) return phone.Name + " (browser)";
  return phone.Name;
}

void TrayMenu::run(uint16_t port) {
  tray_.run([this, port] { build(port); }, [this](Tray::Item item) { clicked(item); });
}

void TrayMenu::quit() { tray_.quit(); }

void TrayMenu::requestQuit() {
  // The hook runs once even if the menu and an outside ask race; the later caller waits here until
  // it has returned. The hook must therefore not call requestQuit itself, as it would wait for its
  // own end.
  std::call_once(quitting_, [this] {
    if (actions_.quitting) actions_.quitting();
  });
  tray_.quit();
}

void TrayMenu::build(uint16_t port) {
  tray_.setTooltip(withPort("Solvaray Host \u2014 port %d \u00B7 Wi-Fi required, internet never", port));
  // Collected locally and moved into actionsByItem_ at the end, so the tray calls below run
  // without itemsMu_ held.
  std::vector<std::pair<Tray::Item, Action>> acts;
  auto action = [&](Tray::Item item, Action a) {
    acts.emplace_back(item, a);
    return item;
  };
  Tray::Item running = tray_.addItem(withPort("Running \u00B7 port %d", port), "");
  Tray::Item offline = tray_.addItem("Wi-Fi required \u00B7 internet never used",
                                     "Solvaray Host talks only to devices on your network");
  tray_.setEnabled(running, false);
  tray_.setEnabled(offline, false);
  // This item and the cast item are created blank and hidden so that their place near the top is
  // fixed; legacyPhone and castUpdate set the title and show them later.
  Tray::Item legacy = tray_.addItem("", "");
  tray_.setEnabled(legacy, false);
  tray_.setVisible(legacy, false);
  Tray::Item cast = action(tray_.addItem("", "Stop casting to your TV"), Action::castStop);
  tray_.setVisible(cast, false);
  {
    // Until these ids are set, legacyPhone and castUpdate return without touching the tray.
    std::lock_guard<std::mutex> lk(trayMu_);
    legacyItem_ = legacy;
    castItem_ = cast;
  }
  tray_.addSeparator();
  action(tray_.addItem("Pair a phone\u2026", "Show a code to type on your phone"), Action::pair);
  // Gets no action: it only carries the submenu, so clicked finds no match for it.
  Tray::Item phones = tray_.addItem("Paired phones", "Phones allowed to control this PC");
  Tray::Item removeAll =
      action(tray_.addSubItem(phones, "Remove all phones", "Every phone will have to pair again"), Action::removeAll);
  tray_.addSeparator();
  action(tray_.addItem("Set up Solvaray Host\u2026",
                       "Walk through firewall access and connecting your phone, one step at a time"),
         Action::setup);
  action(tray_.addItem("Re-advertise on network", "Re-announce so your phone can rediscover this PC"),
         Action::readvertise);
  action(tray_.addItem("Repair firewall access",
                       actions_.repairFirewallTip.empty()
                           ? "Rewrite the Windows Firewall rules \u2014 use this if your phone cannot find this PC"
                           : actions_.repairFirewallTip),
         Action::firewall);
  Tray::Item activity =
      action(tray_.addItem("Show activity", "Open a live log of connections, mode switches and casts"),
             Action::activity);
  action(tray_.addItem("About Solvaray Host", ""), Action::about);
  tray_.addSeparator();
  action(tray_.addItem("Quit", "Stop the host and quit"), Action::quit);
  {
    std::lock_guard<std::mutex> lk(itemsMu_);
    phonesItem_ = phones;
    removeAllItem_ = removeAll;
    activityItem_ = activity;
    actionsByItem_ = std::move(acts);
  }

  // Needs the ids stored just above; before them it would return at once and the phone rows would
  // not be made.
  rebuildPairedMenu();
  code_.setOnChange([this] { rebuildPairedMenu(); });
  clickTask_.start([this](const StopSignal&) {
    while (std::optional<Action> a = clicks_.take()) {
      handle(*a);
    }
  });
  rowTask_.start([this](const StopSignal&) {
    while (std::optional<size_t> r = rowClicks_.take()) handleRow(*r);
  });
}

void TrayMenu::clicked(Tray::Item item) {
  {
    // Rows are searched first, under their own lock, which is released before itemsMu_ is taken.
    // rowsMade_ is tested because a row's item is -1 until it has been created.
    std::lock_guard<std::mutex> lk(rowsMu_);
    for (size_t i = 0; i < rows_.size(); i++)
      if (rowsMade_ && rows_[i].item == item) {
        rowClicks_.tryOffer(i);
        return;
      }
  }
  std::lock_guard<std::mutex> lk(itemsMu_);
  for (const auto& [id, a] : actionsByItem_)
    if (id == item) {
      // Quit never waits behind an earlier click still at work (a re-advertise probing
      // the network): the host's stop ends that work.
      if (a == Action::quit) {
        requestQuit();
        return;
      }
      // A click that finds the queue full is one a user would repeat; none is lost
      // that the menu could still act on.
      clicks_.tryOffer(a);
      return;
    }
}

// Runs on the click task. Each hook is tested before the call because calling an empty
// std::function throws.
void TrayMenu::handle(Action a) {
  switch (a) {
    case Action::castStop:
      if (actions_.stopCasting) actions_.stopCasting();
      break;
    case Action::pair:
      code_.show();
      if (actions_.showPairingWindow) actions_.showPairingWindow();
      break;
    case Action::removeAll:
      identity_.forgetAll();
      rebuildPairedMenu();
      break;
    case Action::setup:
      if (actions_.showSetupWizard) actions_.showSetupWizard();
      break;
    case Action::readvertise:
      if (actions_.reAdvertise) actions_.reAdvertise();
      break;
    case Action::firewall:
      if (actions_.repairFirewall) {
        Status st = actions_.repairFirewall();
        if (!st) log_.logf("firewall repair could not start: %s", st.error().c_str());
      }
      break;
    case Action::activity: {
      // The id is copied out so that the window hooks run without itemsMu_, which clicked needs on
      // the tray's thread.
      std::optional<Tray::Item> item;
      {
        std::lock_guard<std::mutex> lk(itemsMu_);
        item = activityItem_;
      }
      if (actions_.activityVisible && actions_.activityVisible()) {
        if (actions_.hideActivity) actions_.hideActivity();
        if (item) tray_.setTitle(*item, "Show activity");
      } else {
        if (actions_.showActivity) actions_.showActivity();
        if (item) tray_.setTitle(*item, "Hide activity");
      }
      break;
    }
    case Action::about:
      if (actions_.showAbout) actions_.showAbout();
      break;
    // clicked carries out quit itself and never queues it.
    case Action::quit:
    case Action::none:
      break;
  }
}

void TrayMenu::handleRow(size_t row) {
  // Copied under the lock and used after it: rebuildPairedMenu takes rowsMu_ again, and locking a
  // std::mutex twice on one thread is undefined.
  std::string dev;
  {
    std::lock_guard<std::mutex> lk(rowsMu_);
    if (row < rows_.size()) dev = rows_[row].dev;
  }
  // The phone may have gone meanwhile.
  if (dev.empty()) return;
  identity_.forget(dev);
  rebuildPairedMenu();
}

void TrayMenu::rebuildPairedMenu() {
  // One rebuild at a time, so a slower one never puts back a list a newer one replaced.
  std::lock_guard<std::mutex> one(rebuildMu_);
  std::optional<Tray::Item> parent, removeAll;
  {
    std::lock_guard<std::mutex> lk(itemsMu_);
    parent = phonesItem_;
    removeAll = removeAllItem_;
  }
  if (!parent || !removeAll) return;
  {
    std::lock_guard<std::mutex> lk(rowsMu_);
    // The rows are created once and then reused by changing title and visibility, so the item ids
    // that clicked compares stay the same.
    if (!rowsMade_) {
      for (Row& r : rows_) {
        r.item = tray_.addSubItem(*parent, "", "Remove this phone");
        tray_.setVisible(r.item, false);
        r.dev.clear();
      }
      rowsMade_ = true;
    }
  }
  std::vector<pairedDevice> phones = identity_.list();
  {
    std::lock_guard<std::mutex> lk(rowsMu_);
    // With three phones, rows 0 to 2 get a device and a title, while rows 3 to 7 have their device
    // cleared and are hidden.
    for (size_t i = 0; i < rows_.size(); i++) {
      if (i < phones.size()) {
        rows_[i].dev = phones[i].Dev;
        tray_.setTitle(rows_[i].item, "Remove " + trayPhoneName(phones[i]));
        tray_.setVisible(rows_[i].item, true);
      } else {
        rows_[i].dev.clear();
        tray_.setVisible(rows_[i].item, false);
      }
    }
  }
  if (phones.empty()) {
    tray_.setTitle(*parent, "Paired phones \u2014 none yet");
    tray_.setVisible(*removeAll, false);
  } else {
    tray_.setTitle(*parent, "Paired phones \u2014 " + std::to_string(phones.size()));
    tray_.setVisible(*removeAll, true);
  }
}

void TrayMenu::legacyPhone(const std::string& name) {
  std::lock_guard<std::mutex> lk(trayMu_);
  if (!legacyItem_) return;
  // The title is set before the item is shown, so it never appears blank.
  tray_.setTitle(*legacyItem_, name + " is too old to pair \u2014 update Solvaray on it");
  tray_.setItemTooltip(*legacyItem_,
                       "This PC now requires a paired phone. Until that phone updates, nothing it sends is accepted.");
  tray_.setVisible(*legacyItem_, true);
}

void TrayMenu::castUpdate(bool on, const std::string& name) {
  std::lock_guard<std::mutex> lk(trayMu_);
  if (!castItem_) return;
  if (on) {
    tray_.setTitle(*castItem_, "Casting to " + name + " \u2014 Stop");
    tray_.setVisible(*castItem_, true);
  } else {
    tray_.setVisible(*castItem_, false);
  }
}
