#pragma once
// The live activity on a desktop where the program has no terminal: a window of its own
// that shows the newest lines at the bottom, as a console would. (Started from a terminal,
// the program writes there instead.)
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"

class WindowConsole final : public Console {
 public:
  WindowConsole(WindowHost& host, Log& log) : host_(host), log_(log) {}
  ~WindowConsole() override { close(); }

  bool open(std::string_view title) override;
  void write(std::string_view text) override;
  void close() override;
  bool isOpen() override;

  // The text shown, shared with the window's model.
  struct Text {
    std::mutex mu;
    std::string text;
  };
  // The newest bytes kept; older ones scroll away for good.
  static constexpr size_t kKept = size_t{1} << 20;
  // The window's model, for tests to open on their own.
  static std::shared_ptr<WindowModel> model(std::string title, std::shared_ptr<Text> text);

 private:
  WindowHost& host_;
  Log& log_;
  std::mutex mu_;
  std::shared_ptr<Text> text_;
  std::unique_ptr<Window> window_;
};
