#pragma once
// Whether first-run setup was completed: a marker file beside the identity.
#include <functional>
#include <string>

#include "base/log.h"

class Platform;

class SetupState {
 public:
  // hasPairedPhone answers under the identity's lock whether any phone is paired.
  SetupState(Platform& platform, Log& log, std::function<bool()> hasPairedPhone);

  std::string setupDoneMarker();
  void markSetupDone();
  bool needsSetup();

 private:
  Platform& platform_;
  Log& log_;
  std::function<bool()> hasPairedPhone_;
};
