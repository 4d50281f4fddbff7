#pragma once
// The About window: logo, name, version, maker, a support contact and how the program
// uses the network. Every request opens a new one; each lives on its own thread.
#include <list>
#include <memory>
#include <mutex>

#include "platform/window.h"
#include "ui/theme.h"

class Log;

inline constexpr const char* kAppVersion = "1.1.2";
inline constexpr const char* kReleaseMonth = "October 2026";
inline constexpr const char* kSupportAddress = "support@solvaray.app";

class AboutWindowModel final : public WindowModel {
 public:
  explicit AboutWindowModel(WindowContent& content) : content_(content) {}
  WindowSpec spec() const override;
  void opening() override { content_.prepAboutContent(); }
  void paint(Canvas& c) override;

 private:
  WindowContent& content_;
};

class AboutWindows {
 public:
  AboutWindows(WindowHost& host, WindowContent& content, Log& log) : host_(host), content_(content), log_(log) {}
  ~AboutWindows() { closeAll(); }
  void show();
  void closeAll();
  // How many are open now.
  int openCount();

 private:
  WindowHost& host_;
  WindowContent& content_;
  Log& log_;
  std::mutex mu_;
  std::list<std::unique_ptr<Window>> windows_;
};
