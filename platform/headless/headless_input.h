#pragma once
// The virtual desktop's keyboard and pointer: what a person would see of the injections
// (the focused field's text, the keys held down, the pointer) and a journal of the most
// recent injection calls (one entry per call, with its records) for tests. Neither grows
// with the host's life: a day of typing costs no memory. Keys follow a US layout, and the
// pointer lives on a virtual desktop the tests can reshape. Relative mouse moves move the
// pointer the way the system would without acceleration.
// Kept in this header: the Windows test build takes the virtual desktop from its one
// source file.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

class HeadlessInput final : public Input {
 public:
  struct Rect {
    int32_t left = 0, top = 0, width = 0, height = 0;
  };

  HeadlessInput() { buildUsLayout(); }

  uint32_t sendInput(std::span<const InputRecord> records) override {
    Observed seen(observer_);
    std::lock_guard<std::mutex> lk(mu_);
    calls_++;
    if (journalLimit_ > 0) {
      if (journal_.size() >= journalLimit_) journal_.pop_front();
      journal_.emplace_back(records.begin(), records.end());
    }
    for (const InputRecord& r : records) {
      if (r.type == InputRecord::kMouse && (r.dwFlags & kMouseMove))
        placeLocked(int64_t{cursor_.x} + r.dx, int64_t{cursor_.y} + r.dy);
      if (r.type == InputRecord::kKeyboard) keyLocked(r);
    }
    return static_cast<uint32_t>(records.size());
  }

  uint32_t mapVirtualKey(uint32_t code, uint32_t mapType) override {
    if (mapType > 1) return 0;
    std::lock_guard<std::mutex> lk(mu_);
    const auto& table = mapType == 0 ? vkToScan_ : scanToVk_;
    auto it = table.find(code);
    return it == table.end() ? 0 : it->second;
  }

  uint16_t vkKeyScan(char16_t unit) override {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = keyScan_.find(unit);
    return it == keyScan_.end() ? kScanNone : it->second;
  }

  std::optional<Point> cursorPos() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (cursorUnreadable_) return std::nullopt;
    return cursor_;
  }

  // Like the system, the pointer is kept on the virtual desktop.
  bool setCursorPos(int32_t x, int32_t y) override {
    Observed seen(observer_);
    std::lock_guard<std::mutex> lk(mu_);
    if (warps_.size() >= kKeptWarps) warps_.pop_front();
    warps_.push_back({x, y});
    placeLocked(x, y);
    return true;
  }

  int32_t systemMetric(int32_t index) override {
    std::lock_guard<std::mutex> lk(mu_);
    switch (index) {
      case kMetricPrimaryWidth: return primaryWidth_;
      case kMetricPrimaryHeight: return primaryHeight_;
      case kMetricDesktopLeft: return desktop_.left;
      case kMetricDesktopTop: return desktop_.top;
      case kMetricDesktopWidth: return desktop_.width;
      case kMetricDesktopHeight: return desktop_.height;
      default: return 0;
    }
  }

  // Inspection and steering.
  // Called on entering (true) and leaving (false) each injection or pointer placement, so a
  // measurement can leave the call itself out. Set before any input flows.
  void setObserver(std::function<void(bool entering)> observer) { observer_ = std::move(observer); }
  // The most recent injection calls, oldest first: at most the journal limit of them.
  std::vector<std::vector<InputRecord>> journal() const {
    std::lock_guard<std::mutex> lk(mu_);
    return {journal_.begin(), journal_.end()};
  }
  // How many calls the journal keeps (kDefaultJournal unless set; 0 keeps none). Setting
  // it drops what is over.
  void setJournalLimit(size_t calls) {
    std::lock_guard<std::mutex> lk(mu_);
    journalLimit_ = calls;
    while (journal_.size() > journalLimit_) journal_.pop_front();
  }
  // Injection calls since the desktop was made or the journal cleared, kept or not.
  uint64_t callCount() const {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
  }
  // The focused field's text as typed into it (its last kFieldUnits UTF-16 units).
  std::u16string fieldText() const {
    std::lock_guard<std::mutex> lk(mu_);
    return field_;
  }
  void clearField() {
    std::lock_guard<std::mutex> lk(mu_);
    field_.clear();
  }
  // Virtual keys down now (0 for a Unicode event's key is never kept).
  std::set<uint16_t> heldKeys() const {
    std::lock_guard<std::mutex> lk(mu_);
    return held_;
  }
  // Every record of every call, in order.
  std::vector<InputRecord> records() const {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<InputRecord> all;
    for (const auto& call : journal_) all.insert(all.end(), call.begin(), call.end());
    return all;
  }
  void clearJournal() {
    std::lock_guard<std::mutex> lk(mu_);
    journal_.clear();
    warps_.clear();
    calls_ = 0;
  }
  // The positions last asked of setCursorPos (at most kKeptWarps), before the desktop
  // kept them in bounds.
  std::vector<Point> warps() const {
    std::lock_guard<std::mutex> lk(mu_);
    return {warps_.begin(), warps_.end()};
  }
  Point cursor() const {
    std::lock_guard<std::mutex> lk(mu_);
    return cursor_;
  }
  void placeCursor(int32_t x, int32_t y) {
    std::lock_guard<std::mutex> lk(mu_);
    cursor_ = {x, y};
  }
  void setCursorUnreadable(bool unreadable) {
    std::lock_guard<std::mutex> lk(mu_);
    cursorUnreadable_ = unreadable;
  }
  void setVirtualDesktop(Rect r) {
    std::lock_guard<std::mutex> lk(mu_);
    desktop_ = r;
  }
  void setPrimaryScreen(int32_t width, int32_t height) {
    std::lock_guard<std::mutex> lk(mu_);
    primaryWidth_ = width;
    primaryHeight_ = height;
  }
  // Another layout: what vkKeyScan answers for a unit, and which key a scan code is.
  void setKeyScan(char16_t unit, uint16_t result) {
    std::lock_guard<std::mutex> lk(mu_);
    keyScan_[unit] = result;
  }
  void setScanToVk(uint32_t scan, uint32_t vk) {
    std::lock_guard<std::mutex> lk(mu_);
    scanToVk_[scan] = vk;
  }

 static constexpr size_t kDefaultJournal = 4096;
  static constexpr size_t kKeptWarps = 4096;
  static constexpr size_t kFieldUnits = 16384;

 private:
  struct Observed {
    const std::function<void(bool)>& f;
    explicit Observed(const std::function<void(bool)>& fn) : f(fn) {
      if (f) f(true);
    }
    ~Observed() {
      if (f) f(false);
    }
  };

  void placeLocked(int64_t x, int64_t y) {
    if (desktop_.width > 0 && desktop_.height > 0) {
      x = std::clamp<int64_t>(x, desktop_.left, int64_t{desktop_.left} + desktop_.width - 1);
      y = std::clamp<int64_t>(y, desktop_.top, int64_t{desktop_.top} + desktop_.height - 1);
    }
    cursor_ = {static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
               static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX))};
  }

  // What the focused field and the keyboard's state make of one key record.
  void keyLocked(const InputRecord& r) {
    const bool up = r.dwFlags & kKeyUp;
    if (r.dwFlags & kKeyUnicode) {
      if (!up) typeLocked(r.wScan);
      return;
    }
    if (up) {
      held_.erase(r.wVk);
      return;
    }
    held_.insert(r.wVk);
    const bool chord = held_.count(17) || held_.count(18) || held_.count(162) || held_.count(163) ||
                       held_.count(164) || held_.count(165) || held_.count(91) || held_.count(92);
    if (chord) return;
    if (r.wVk == 8) {
      if (!field_.empty()) {
        const bool pair = field_.size() >= 2 && (field_.back() & 0xFC00) == 0xDC00 &&
                          (field_[field_.size() - 2] & 0xFC00) == 0xD800;
        field_.resize(field_.size() - (pair ? 2 : 1));
      }
      return;
    }
    const bool shift = held_.count(16) || held_.count(160) || held_.count(161);
    const uint16_t wanted = static_cast<uint16_t>(r.wVk | (shift ? kScanShift : 0));
    if (r.wVk == 13) return typeLocked(u'\n');
    for (const auto& [unit, scan] : keyScan_)
      if (scan == wanted && unit != u'\r' && unit != u'\b') return typeLocked(unit);
  }
  void typeLocked(char16_t unit) {
    if (field_.size() >= kFieldUnits) field_.erase(0, field_.size() - kFieldUnits + 1);
    field_ += unit;
  }

  // The US keyboard: set-1 scan codes and the characters each key types.
  void buildUsLayout() {
    auto key = [&](uint32_t vk, uint32_t scan) {
      vkToScan_[vk] = scan;
      scanToVk_.emplace(scan, vk);  // the first key named for a scan code wins
    };
    const char* rows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const uint32_t firstScan[] = {2, 16, 30, 44};
    for (int r = 0; r < 4; r++)
      for (int i = 0; rows[r][i]; i++) key(static_cast<unsigned char>(rows[r][i]), firstScan[r] + i);
    key(27, 1);  key(189, 12); key(187, 13); key(8, 14);  key(9, 15);   key(219, 26);
    key(221, 27); key(13, 28); key(17, 29);  key(186, 39); key(222, 40); key(192, 41);
    key(16, 42); key(220, 43); key(188, 51); key(190, 52); key(191, 53); key(161, 54);
    key(106, 55); key(18, 56); key(32, 57);  key(20, 58);  key(144, 69); key(145, 70);
    for (uint32_t f = 0; f < 10; f++) key(112 + f, 59 + f);
    key(122, 87); key(123, 88);
    const uint32_t pad[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
    for (uint32_t d = 0; d < 10; d++) key(96 + d, pad[d]);
    key(109, 74); key(107, 78); key(110, 83); key(111, 53);
    key(36, 71); key(38, 72); key(33, 73); key(37, 75); key(39, 77);
    key(35, 79); key(40, 80); key(34, 81); key(45, 82); key(46, 83);
    key(91, 91); key(92, 92); key(163, 29); key(165, 56);

    for (char16_t c = u'a'; c <= u'z'; c++) keyScan_[c] = static_cast<uint16_t>(c - u'a' + 'A');
    for (char16_t c = u'A'; c <= u'Z'; c++) keyScan_[c] = static_cast<uint16_t>(kScanShift | c);
    for (char16_t c = u'0'; c <= u'9'; c++) keyScan_[c] = c;
    const char16_t shiftedDigits[] = u")!@#$%^&*(";
    for (int d = 0; d < 10; d++) keyScan_[shiftedDigits[d]] = static_cast<uint16_t>(kScanShift | ('0' + d));
    const struct { char16_t plain, shifted; uint16_t vk; } punct[] = {
        {u';', u':', 186}, {u'=', u'+', 187}, {u',', u'<', 188}, {u'-', u'_', 189},
        {u'.', u'>', 190}, {u'/', u'?', 191}, {u'`', u'~', 192}, {u'[', u'{', 219},
        {u'\\', u'|', 220}, {u']', u'}', 221}, {u'\'', u'"', 222}};
    for (const auto& p : punct) {
      keyScan_[p.plain] = p.vk;
      keyScan_[p.shifted] = static_cast<uint16_t>(kScanShift | p.vk);
    }
    keyScan_[u' '] = 32;
    keyScan_[u'\t'] = 9;
    keyScan_[u'\r'] = 13;
    keyScan_[u'\n'] = kScanCtrl | 13;  // Ctrl+Enter, as the system answers
    keyScan_[u'\b'] = 8;
  }

  std::function<void(bool)> observer_;
  mutable std::mutex mu_;
  std::deque<std::vector<InputRecord>> journal_;
  size_t journalLimit_ = kDefaultJournal;
  uint64_t calls_ = 0;
  std::deque<Point> warps_;
  std::u16string field_;
  std::set<uint16_t> held_;
  std::map<uint32_t, uint32_t> vkToScan_, scanToVk_;
  std::map<char16_t, uint16_t> keyScan_;
  Point cursor_{};
  bool cursorUnreadable_ = false;
  Rect desktop_{0, 0, 1920, 1080};
  int32_t primaryWidth_ = 1920, primaryHeight_ = 1080;
};
