#pragma once
// The virtual desktop's shell, console and tray. Tests steer and read them; the native
// program prints what they would show and takes the tray's clicks as typed commands.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/worker.h"
#include "platform/platform.h"

class HeadlessShell final : public Shell {
 public:
  struct Executed {
    std::string verb, file, parameters;
  };
  // lockPath: where the one-host-per-user lock lives; empty claims always succeed.
  HeadlessShell(bool print, std::string lockPath) : print_(print), lockPath_(std::move(lockPath)) {}
  ~HeadlessShell() override;

  Result<std::string> executablePath() override;
  bool askYesNo(std::string_view title, std::string_view text) override;
  intptr_t shellExecute(std::string_view verb, std::string_view file, std::string_view parameters) override;
  bool claimSingleInstance() override;
  void watchQuitRequests(std::function<void()> requested) override;

  // Steering and inspection.
  void setExecutablePath(std::optional<std::string> path);  // none: unreadable
  void setAnswer(bool yes);
  void setExecuteResult(intptr_t result);
  std::vector<std::string> questions() const;  // "title\ntext" each
  std::vector<Executed> executed() const;
  // Another program asks the host to quit, on the caller's thread; false when nobody watches.
  bool askToQuit();

 private:
  const bool print_;
  const std::string lockPath_;
  mutable std::mutex mu_;
  std::optional<std::optional<std::string>> exePath_;
  bool answer_ = false;
  intptr_t result_ = 42;
  std::vector<std::string> questions_;
  std::vector<Executed> executed_;
  intptr_t lock_ = -1;
  // Held while a quit request is handed over, so that watching can stop only between them.
  std::mutex quitMu_;
  std::function<void()> quitRequested_;
};

class HeadlessConsole final : public Console {
 public:
  explicit HeadlessConsole(bool print) : print_(print) {}
  bool open(std::string_view title) override;
  void write(std::string_view text) override;
  void close() override;

  bool isOpen() override;
  void failOpen(bool fail);
  static constexpr size_t kConsoleKept = size_t{1} << 20;
  // The user closes the window.
  void closeByUser();
  std::string title() const;
  // What was written while open since it last opened (its last kConsoleKept bytes).
  std::string text() const;

 private:
  const bool print_;
  mutable std::mutex mu_;
  bool open_ = false, fail_ = false;
  std::string title_, text_;
};

class HeadlessTray final : public Tray {
 public:
  struct ItemState {
    Item id = 0;
    Item parent = -1;  // -1: top level
    bool separator = false;
    std::string title, tooltip;
    bool enabled = true, visible = true;
  };
  // interactive: the native program reads commands from standard input and prints the
  // menu; interrupted ends the loop as quit does (Ctrl+C).
  HeadlessTray(bool interactive, std::function<bool()> interrupted)
      : interactive_(interactive), interrupted_(std::move(interrupted)) {}

  void run(std::function<void()> ready, std::function<void(Item)> clicked) override;
  void quit() override;
  void setTooltip(std::string_view text) override;
  Item addItem(std::string_view title, std::string_view tooltip) override;
  Item addSubItem(Item parent, std::string_view title, std::string_view tooltip) override;
  void addSeparator() override;
  void setTitle(Item item, std::string_view title) override;
  void setItemTooltip(Item item, std::string_view tooltip) override;
  void setEnabled(Item item, bool enabled) override;
  void setVisible(Item item, bool visible) override;

  // Inspection and steering.
  std::vector<ItemState> items() const;
  std::optional<ItemState> find(const std::string& title) const;
  std::string tooltip() const;
  bool running() const;
  // Waits (up to 5 s) until the loop runs and the ready call returned.
  bool waitReady() const;
  // A click as the user makes it: handed to the loop, which calls `clicked`.
  void click(Item item);
  // The menu as the user would see it: visible items, greyed ones marked.
  std::string render() const;
  // A typed command of the native program; false when it means nothing.
  bool command(const std::string& line);

 private:
  Item add(Item parent, bool separator, std::string_view title, std::string_view tooltip);
  ItemState* at(Item item);
  void readCommands(const StopSignal& stop);

  const bool interactive_;
  std::function<bool()> interrupted_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<ItemState> items_;
  std::string tooltip_;
  std::deque<Item> clicks_;
  bool quit_ = false, running_ = false, ready_ = false;
  Worker stdinReader_;
};
