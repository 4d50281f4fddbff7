/*
 * Keeps a mutex-guarded record of the phone and the session, written by connections and read back
 * as matching pairs. Writers copy the callback under the lock and call the copy, so a callback
 * replaced meanwhile may still run once.
 */
#include "core/notes.h"

#include "core/setup_state.h"

void DesktopNotes::setupNotePhoneReached() {
  std::function<void()> cb;
  {
    std::lock_guard<std::mutex> lk(mu_);
    bool already = phoneReached_;
    phoneReached_ = true;
    if (already) return;
    cb = changed_;
  }
  // Only the first call gets this far, so the marker is written once per object, with the lock
  // already released.
  setup_.markSetupDone();
  if (cb) cb();
}

void DesktopNotes::setupNotePhoneNamed(const std::string& name) {
  if (name.empty()) return;
  std::function<void()> cb;
  bool changed;
  {
    std::lock_guard<std::mutex> lk(mu_);
    changed = name != phoneName_;
    phoneName_ = name;
    cb = changed_;
  }
  if (changed && cb) cb();
}

void DesktopNotes::hostNoteSessionOpen(const std::string& name) {
  std::function<void()> cb;
  {
    std::lock_guard<std::mutex> lk(mu_);
    sessionOpen_ = true;
    sessionName_ = name;
    cb = changed_;
  }
  if (cb) cb();
}

void DesktopNotes::hostNoteSessionClosed() {
  std::function<void()> cb;
  bool was;
  {
    std::lock_guard<std::mutex> lk(mu_);
    was = sessionOpen_;
    sessionOpen_ = false;
    sessionName_.clear();
    cb = changed_;
  }
  // Closing when no session was open stays silent, whereas every open notifies, even under the
  // same name.
  if (was && cb) cb();
}

std::pair<bool, std::string> DesktopNotes::hostSessionOpen() {
  std::lock_guard<std::mutex> lk(mu_);
  return {sessionOpen_, sessionName_};
}

std::pair<bool, std::string> DesktopNotes::setupPhoneReached() {
  std::lock_guard<std::mutex> lk(mu_);
  return {phoneReached_, phoneName_};
}

void DesktopNotes::setupOnChange(std::function<void()> callback) {
  std::lock_guard<std::mutex> lk(mu_);
  changed_ = std::move(callback);
}
