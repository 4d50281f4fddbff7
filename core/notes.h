#pragma once
// What connections leave for the desktop windows: whether a phone reached the PC and
// under which name, and whether a secure session is open and with whom. Change
// callbacks run after the lock is released, so they may read the notes again.
#include <functional>
#include <mutex>
#include <string>
#include <utility>

class SetupState;

class DesktopNotes {
 public:
  explicit DesktopNotes(SetupState& setup) : setup_(setup) {}

  void setupNotePhoneReached();
  void setupNotePhoneNamed(const std::string& name);
  void hostNoteSessionOpen(const std::string& name);
  void hostNoteSessionClosed();
  std::pair<bool, std::string> hostSessionOpen();
  std::pair<bool, std::string> setupPhoneReached();
  void setupOnChange(std::function<void()> callback);

 private:
  SetupState& setup_;
  std::mutex mu_;
  bool phoneReached_ = false;
  std::string phoneName_;
  bool sessionOpen_ = false;
  std::string sessionName_;
  std::function<void()> changed_;
};
