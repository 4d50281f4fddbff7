/*
 * Records finished setup as the mere existence of a file, whose content is not read here.
 */
#include "core/setup_state.h"

#include "base/files.h"
#include "trust/identity_dir.h"

SetupState::SetupState(Platform& platform, Log& log, std::function<bool()> hasPairedPhone)
    : platform_(platform), log_(log), hasPairedPhone_(std::move(hasPairedPhone)) {}

std::string SetupState::setupDoneMarker() { return joinPath(identityDir(platform_), "setup-done"); }

void SetupState::markSetupDone() {
  std::string err;
  if (!writeWholeFile(setupDoneMarker(), "1", std::filesystem::perms(0644), &err))
    log_.logf("could not record setup completion: %s", err.c_str());
}

bool SetupState::needsSetup() {
  if (fileExists(setupDoneMarker())) return false;
  // A host paired before the marker existed never shows the wizard.
  if (hasPairedPhone_ && hasPairedPhone_()) {
    // Later calls then return at the file check; if the write fails, it is only logged and the
    // next call asks about paired phones again.
    markSetupDone();
    return false;
  }
  return true;
}
