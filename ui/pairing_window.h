#pragma once
// The pairing window: the live code in large type with its countdown, then how the
// pairing ended. At most one exists; asking for it again raises and flashes it. It reads
// everything from the pairing code and the session flag once a second.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/window.h"
#include "ui/window_slot.h"

class Log;
class pairingCode;

// Letters and digits in groups of four joined by "-"; everything else dropped.
std::string groupCode(std::string_view code);
// "Expired" at 0 or below, else "Valid for m:ss".
std::string formatCountdown(int64_t seconds);

// Whether a phone session is open, and with which phone.
using SessionFlag = std::function<std::pair<bool, std::string>()>;

class PairingWindowModel final : public WindowModel {
 public:
  static constexpr const char* kRetireReason = "window closed before a phone paired";

  // `pageAddress`: where a phone's browser finds the phone page ("http://…"), or empty.
  PairingWindowModel(pairingCode& code, SessionFlag session, std::string pageAddress = {})
      : code_(code), session_(std::move(session)), pageAddress_(std::move(pageAddress)) {}

  WindowSpec spec() const override;
  void paint(Canvas& c) override;
  bool click(int32_t x, int32_t y) override { return closeButton_.contains(x, y); }
  void closing() override;

  // The Close button as last painted, client device pixels.
  UiRect closeButton() const { return closeButton_; }

 private:
  pairingCode& code_;
  SessionFlag session_;
  const std::string pageAddress_;
  UiRect closeButton_{-1, -1, -2, -2};
};

class PairingWindow {
 public:
  // `pageAddress` is asked each time the window opens.
  PairingWindow(WindowHost& host, pairingCode& code, SessionFlag session, Log& log,
                std::function<std::string()> pageAddress = nullptr)
      : host_(host), code_(code), session_(std::move(session)), log_(log), pageAddress_(std::move(pageAddress)) {}
  ~PairingWindow() { close(); }

  // Makes sure a code is live, then opens the window, or raises the one that is open.
  void show();
  // Takes the window down without the user's close rule (the host is going away).
  void close();
  bool isOpen();

 private:
  WindowHost& host_;
  pairingCode& code_;
  SessionFlag session_;
  Log& log_;
  std::function<std::string()> pageAddress_;
  WindowSlot slot_;
};
