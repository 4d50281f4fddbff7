#pragma once
// The virtual desktop's clipboard: the contents live in memory, with the system
// clipboard's open/close rule (one opener at a time, a second one fails at once). Tests
// play "another program" through the steering methods, which bypass opening.
// Kept in this header: the Windows test build takes the virtual desktop from its one
// source file.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

class HeadlessClipboard final : public Clipboard {
 public:
  bool open() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (open_ || heldByOther_) return false;
    open_ = true;
    opens_++;
    return true;
  }
  void close() override {
    std::lock_guard<std::mutex> lk(mu_);
    open_ = false;
  }
  bool hasText() override {
    std::lock_guard<std::mutex> lk(mu_);
    return content_.text.has_value();
  }
  bool empty() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (!open_) return false;
    content_ = {};
    return true;
  }
  TextRead text(size_t maxBlockBytes) override {
    std::lock_guard<std::mutex> lk(mu_);
    TextRead r;
    if (!open_ || !content_.text) return r;
    if (blockBytes(*content_.text) > maxBlockBytes) {
      r.outcome = TextRead::Outcome::tooLarge;
      return r;
    }
    const std::string& t = *content_.text;
    r.text = t.substr(0, t.find('\0'));
    r.outcome = TextRead::Outcome::read;
    return r;
  }
  bool setText(std::string_view text) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (!open_ || failHandOver_) return false;
    content_.text = std::string(text);
    return true;
  }
  std::optional<std::string> firstFile() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (!open_ || content_.files.empty() || content_.files[0].empty()) return std::nullopt;
    return content_.files[0];
  }
  bool setFile(std::string_view path) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (!open_ || failHandOver_) return false;
    content_.files = {std::string(path)};
    return true;
  }

  // Steering: what another program copied. Each replaces the whole clipboard.
  void putText(std::string text) {
    std::lock_guard<std::mutex> lk(mu_);
    content_ = {};
    content_.text = std::move(text);
  }
  void putPicture() {
    std::lock_guard<std::mutex> lk(mu_);
    content_ = {};
    content_.picture = true;
  }
  void putFiles(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lk(mu_);
    content_ = {};
    content_.files = std::move(paths);
  }
  void clear() {
    std::lock_guard<std::mutex> lk(mu_);
    content_ = {};
  }
  // Another program keeps the clipboard open: every open fails meanwhile.
  void holdOpen(bool held) {
    std::lock_guard<std::mutex> lk(mu_);
    heldByOther_ = held;
  }
  // Handing a block to the clipboard fails (memory exhausted).
  void failHandOver(bool fail) {
    std::lock_guard<std::mutex> lk(mu_);
    failHandOver_ = fail;
  }

  // Inspection.
  std::optional<std::string> currentText() const {
    std::lock_guard<std::mutex> lk(mu_);
    return content_.text;
  }
  std::vector<std::string> currentFiles() const {
    std::lock_guard<std::mutex> lk(mu_);
    return content_.files;
  }
  bool hasPicture() const {
    std::lock_guard<std::mutex> lk(mu_);
    return content_.picture;
  }
  bool isOpen() const {
    std::lock_guard<std::mutex> lk(mu_);
    return open_;
  }
  int opens() const {
    std::lock_guard<std::mutex> lk(mu_);
    return opens_;
  }

  // The size of the system's block for this text: UTF-16 units and a terminator.
  static size_t blockBytes(std::string_view utf8) {
    size_t units = 1;
    for (unsigned char c : utf8) {
      if ((c & 0xC0) != 0x80) units++;  // a lead byte starts a character
      if (c >= 0xF0) units++;           // beyond the first plane: a surrogate pair
    }
    return units * 2;
  }

 private:
  struct Content {
    std::optional<std::string> text;
    std::vector<std::string> files;
    bool picture = false;
  };

  mutable std::mutex mu_;
  Content content_;
  bool open_ = false;
  bool heldByOther_ = false;
  bool failHandOver_ = false;
  int opens_ = 0;
};
