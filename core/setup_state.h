#pragma once
// Whether first-run setup was completed: a marker file beside the identity.
#include <functional>
#include <string>

class Platform;

class SetupState {
 public:
  // hasPairedPhone answers under the identity's lock whether any phone is paired.
  SetupState(Platform& platform, std::function<bool()> hasPairedPhone);

  std::string setupDoneMarker();
  void markSetupDone();
  bool needsSetup();

 private:
  Platform& platform_;
  std::function<bool()> hasPairedPhone_;
};
