/*
 * Plays the desktop with fields kept under mutexes: questions and launches are recorded and
 * answered from settings that tests can change, and echoed to the terminal when printing is on.
 * Shell and console calls finish on the caller's thread, while the tray runs a loop that hands
 * queued clicks to the host one at a time. Tests and typed commands feed the same queue; the
 * commands come from a reader thread and find their items by title. The tray calls the host back
 * with its mutex free, so that a callback can change the menu.
 */
#include "platform/headless/headless_desktop.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "platform/headless/host_os.h"
#include "platform/headless/recent.h"
#include "platform/headless/terminal.h"

namespace {
// Menus and questions span several lines.
void printLine(const std::string& s) { printToTerminal(s + "\n"); }
}  // namespace

// --- Shell

HeadlessShell::~HeadlessShell() { unlockFile(lock_); }

// exePath_ has two layers: an empty outer one means that no path was set, so the real one is
// looked up; a filled outer one with nothing inside plays an unreadable path.
Result<std::string> HeadlessShell::executablePath() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (exePath_) {
      if (*exePath_) return **exePath_;
      return Error("the program's path is unknown");
    }
  }
  std::optional<std::string> path = runningProgramPath();
  if (!path) return Error("the running program's path cannot be read");
  return *path;
}

bool HeadlessShell::askYesNo(std::string_view title, std::string_view text) {
  bool answer;
  {
    std::lock_guard<std::mutex> lk(mu_);
    keepRecent(questions_, std::string(title) + "\n" + std::string(text));
    answer = answer_;
  }
  // Printed with the mutex free, from the copied answer, so a slow terminal holds up no other
  // caller and the line shows the value returned even if setAnswer runs meanwhile.
  if (print_) {
    printLine("[" + std::string(title) + "]\n" + std::string(text));
    printLine(std::string("(the virtual desktop answers ") + (answer ? "Yes" : "No") + ")");
  }
  return answer;
}

// Starts nothing: the request is recorded and the preset result returned. The default of 42 reads
// as success, as ShellExecute reports errors with values up to 32.
intptr_t HeadlessShell::shellExecute(std::string_view verb, std::string_view file, std::string_view parameters) {
  intptr_t r;
  {
    std::lock_guard<std::mutex> lk(mu_);
    keepRecent(executed_, Executed{std::string(verb), std::string(file), std::string(parameters)});
    r = result_;
  }
  if (print_) printLine("The shell was asked to " + std::string(verb) + ": " + std::string(file) + " " + std::string(parameters));
  return r;
}

bool HeadlessShell::claimSingleInstance() {
  if (lockPath_.empty()) return true;
  std::lock_guard<std::mutex> lk(mu_);
  // A repeated claim by the holder succeeds here; locking the file again could replace the handle
  // that the destructor must release.
  if (lock_ >= 0) return true;
  intptr_t h = lockFileExclusive(lockPath_);
  // Only -1 refuses the claim. Other negative values leave lock_ at -1, so a later claim tries the
  // file again.
  if (h == -1) return false;
  // No place for the lock: nothing to compare with, so this host runs.
  if (h >= 0) lock_ = h;
  return true;
}

void HeadlessShell::watchQuitRequests(std::function<void()> requested) {
  // Waits for a request being handed over, so once this returns the previous callback is neither
  // running nor called again.
  std::lock_guard<std::mutex> lk(quitMu_);
  quitRequested_ = std::move(requested);
}

bool HeadlessShell::askToQuit() {
  std::lock_guard<std::mutex> lk(quitMu_);
  if (!quitRequested_) return false;
  // Runs with quitMu_ held, so the callback must not call watchQuitRequests or askToQuit itself:
  // the mutex is not recursive.
  quitRequested_();
  return true;
}

void HeadlessShell::setExecutablePath(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lk(mu_);
  // Fills the outer layer even when path is empty, so after the first call the real path is not
  // looked up again.
  exePath_ = std::move(path);
}
void HeadlessShell::setAnswer(bool yes) {
  std::lock_guard<std::mutex> lk(mu_);
  answer_ = yes;
}
void HeadlessShell::setExecuteResult(intptr_t result) {
  std::lock_guard<std::mutex> lk(mu_);
  result_ = result;
}
std::vector<std::string> HeadlessShell::questions() const {
  std::lock_guard<std::mutex> lk(mu_);
  return questions_;
}
std::vector<HeadlessShell::Executed> HeadlessShell::executed() const {
  std::lock_guard<std::mutex> lk(mu_);
  return executed_;
}

// --- Console

bool HeadlessConsole::open(std::string_view title) {
  std::lock_guard<std::mutex> lk(mu_);
  if (fail_) return false;
  open_ = true;
  title_ = std::string(title);
  // The text goes when a window opens, not when it closes, so what was written stays readable
  // after close().
  text_.clear();
  if (print_) printLine("[" + title_ + "]");
  return true;
}

void HeadlessConsole::write(std::string_view text) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!open_) return;
  keepRecentText(text_, text, kConsoleKept);
  if (print_) printToTerminal(text);
}

void HeadlessConsole::close() {
  std::lock_guard<std::mutex> lk(mu_);
  // Prints nothing when the window is already shut, for instance after closeByUser().
  if (open_ && print_) printLine("[" + title_ + "] closed");
  open_ = false;
}

void HeadlessConsole::failOpen(bool fail) {
  std::lock_guard<std::mutex> lk(mu_);
  fail_ = fail;
}
bool HeadlessConsole::isOpen() {
  std::lock_guard<std::mutex> lk(mu_);
  return open_;
}

void HeadlessConsole::closeByUser() {
  std::lock_guard<std::mutex> lk(mu_);
  open_ = false;
}
std::string HeadlessConsole::title() const {
  std::lock_guard<std::mutex> lk(mu_);
  return title_;
}
std::string HeadlessConsole::text() const {
  std::lock_guard<std::mutex> lk(mu_);
  return text_;
}

// --- Tray

void HeadlessTray::run(std::function<void()> ready, std::function<void(Item)> clicked) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    running_ = true;
  }
  // Called without mu_, since adding menu items takes it. ready_ is set only afterwards, so
  // waitReady() returns true with the menu already built.
  ready();
  {
    std::lock_guard<std::mutex> lk(mu_);
    ready_ = true;
  }
  cv_.notify_all();
  if (interactive_) {
    printLine("Solvaray Host is in the tray. Type a menu command (help lists them):");
    printLine(render());
    stdinReader_.start([this](const StopSignal& stop) { readCommands(stop); });
  }
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lk(mu_);
      // Wakes at once for a click or a quit, and at least every 100 ms otherwise, because
      // interrupted_ can only be polled.
      cv_.wait_for(lk, std::chrono::milliseconds(100), [&] { return quit_ || !clicks_.empty(); });
      // Quitting goes before clicks still queued, which are then not delivered. quit_ is not
      // reset, so a quit made before run() ends the loop right after ready().
      if (quit_) break;
      if (clicks_.empty()) {
        lk.unlock();
        if (interrupted_ && interrupted_()) break;
        continue;
      }
      item = clicks_.front();
      clicks_.pop_front();
    }
    clicked(item);
  }
  // Stopped before mu_ is taken: a command under way may need that mutex to finish.
  stdinReader_.stop();
  std::lock_guard<std::mutex> lk(mu_);
  running_ = false;
}

void HeadlessTray::quit() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

Tray::Item HeadlessTray::add(Item parent, bool separator, std::string_view title, std::string_view tooltip) {
  std::lock_guard<std::mutex> lk(mu_);
  ItemState s;
  // The id is the item's index. Items are hidden but not erased, so an id stays valid for the
  // tray's lifetime.
  s.id = static_cast<Item>(items_.size());
  s.parent = parent;
  s.separator = separator;
  s.title = std::string(title);
  s.tooltip = std::string(tooltip);
  items_.push_back(s);
  return s.id;
}

// Call with mu_ held and drop the pointer before releasing it, as adding an item can move the
// vector. Unknown ids give null, which the setters ignore.
HeadlessTray::ItemState* HeadlessTray::at(Item item) {
  if (item < 0 || static_cast<size_t>(item) >= items_.size()) return nullptr;
  return &items_[static_cast<size_t>(item)];
}

void HeadlessTray::setTooltip(std::string_view text) {
  std::lock_guard<std::mutex> lk(mu_);
  tooltip_ = std::string(text);
}
Tray::Item HeadlessTray::addItem(std::string_view title, std::string_view tooltip) {
  return add(-1, false, title, tooltip);
}
Tray::Item HeadlessTray::addSubItem(Item parent, std::string_view title, std::string_view tooltip) {
  return add(parent, false, title, tooltip);
}
void HeadlessTray::addSeparator() { add(-1, true, "", ""); }
void HeadlessTray::setTitle(Item item, std::string_view title) {
  std::lock_guard<std::mutex> lk(mu_);
  if (ItemState* s = at(item)) s->title = std::string(title);
}
void HeadlessTray::setItemTooltip(Item item, std::string_view tooltip) {
  std::lock_guard<std::mutex> lk(mu_);
  if (ItemState* s = at(item)) s->tooltip = std::string(tooltip);
}
void HeadlessTray::setEnabled(Item item, bool enabled) {
  std::lock_guard<std::mutex> lk(mu_);
  if (ItemState* s = at(item)) s->enabled = enabled;
}
void HeadlessTray::setVisible(Item item, bool visible) {
  std::lock_guard<std::mutex> lk(mu_);
  if (ItemState* s = at(item)) s->visible = visible;
}

std::vector<HeadlessTray::ItemState> HeadlessTray::items() const {
  std::lock_guard<std::mutex> lk(mu_);
  return items_;
}

std::optional<HeadlessTray::ItemState> HeadlessTray::find(const std::string& title) const {
  std::lock_guard<std::mutex> lk(mu_);
  for (const ItemState& s : items_)
    if (s.title == title) return s;
  return std::nullopt;
}

std::string HeadlessTray::tooltip() const {
  std::lock_guard<std::mutex> lk(mu_);
  return tooltip_;
}

bool HeadlessTray::running() const {
  std::lock_guard<std::mutex> lk(mu_);
  return running_;
}

bool HeadlessTray::waitReady() const {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return ready_; });
}

void HeadlessTray::click(Item item) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The id is queued unchecked, and clicks made before the loop starts wait for it.
    clicks_.push_back(item);
  }
  cv_.notify_all();
}

std::string HeadlessTray::render() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::string out;
  for (const ItemState& s : items_) {
    // Sub-items are printed under their parent below, so a hidden parent hides them too.
    if (s.parent >= 0 || !s.visible) continue;
    if (s.separator) {
      out += "  ----\n";
      continue;
    }
    out += "  " + s.title + (s.enabled ? "" : "  (greyed)") + "\n";
    for (const ItemState& sub : items_)
      if (sub.parent == s.id && sub.visible) out += "      " + sub.title + (sub.enabled ? "" : "  (greyed)") + "\n";
  }
  // printLine adds the last newline itself.
  if (!out.empty()) out.pop_back();
  return out;
}

bool HeadlessTray::command(const std::string& line) {
  std::istringstream in(line);
  std::string word, arg;
  in >> word >> arg;
  // Looks the item up under mu_ but clicks after releasing it, since click() takes the same mutex.
  // Hidden or greyed items do not match, which makes the command fail.
  auto clickTitled = [&](std::initializer_list<const char*> titles) {
    std::optional<Item> hit;
    {
      std::lock_guard<std::mutex> lk(mu_);
      for (const ItemState& s : items_)
        for (const char* t : titles)
          if (s.title == t && s.visible && s.enabled && !s.separator) hit = s.id;
    }
    if (!hit) return false;
    click(*hit);
    return true;
  };
  if (word.empty() || word == "menu" || word == "phones") {
    printLine(render());
    return true;
  }
  if (word == "help") {
    printLine("  pair, phones, remove N, remove-all, setup, readvertise, firewall, activity, about, quit");
    return true;
  }
  if (word == "pair") return clickTitled({"Pair a phone\u2026"});
  if (word == "remove-all") return clickTitled({"Remove all phones"});
  if (word == "setup") return clickTitled({"Set up Solvaray Host\u2026"});
  if (word == "readvertise") return clickTitled({"Re-advertise on network"});
  if (word == "firewall") return clickTitled({"Repair firewall access"});
  // The item's title changes with its state, so either one is accepted.
  if (word == "activity") return clickTitled({"Show activity", "Hide activity"});
  if (word == "about") return clickTitled({"About Solvaray Host"});
  if (word == "quit") return clickTitled({"Quit"});
  if (word == "remove") {
    // A missing or non-numeric argument gives 0, which matches nothing because counting starts at
    // 1.
    int n = std::atoi(arg.c_str());
    std::optional<Item> hit;
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Counts only the sub-items that pass the tests before it. With "Remove A", "Remove all
      // phones" and "Remove B", "remove 2" skips the middle one and picks "Remove B".
      int seen = 0;
      for (const ItemState& s : items_)
        if (s.parent >= 0 && s.visible && s.title.rfind("Remove ", 0) == 0 && s.title != "Remove all phones" &&
            ++seen == n)
          hit = s.id;
    }
    if (!hit) return false;
    click(*hit);
    return true;
  }
  return false;
}

// Standard input, a line at a time, without blocking the stop.
void HeadlessTray::readCommands(const StopSignal& stop) {
  // Holds an unfinished line between reads: "pa" followed by "ir\nmenu\n" runs "pair", then
  // "menu", and leaves nothing over.
  std::string pending;
  while (!stop.raised()) {
    // At the end of the input the menu stays, for Ctrl+C.
    if (!readStandardInput(pending)) return;
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // Lines ending in "\r\n" would otherwise carry the "\r" into the command's words or the
      // message below.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!command(line)) printLine("Not in the menu now: " + line + " (help lists the commands)");
    }
  }
}
