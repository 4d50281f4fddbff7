/*
 * Keeps at most one pairing code, with its expiry, its failure count and the outcome to display.
 * show starts a code and clears the last outcome; a success, too many failures, retire or
 * endedByPhone clears the code. Expiry is tested only when the code is read, so an expired one
 * stays stored until then replaced or cleared. The state is guarded by mu_, while logging and the
 * change callback run after it is released.
 */
#include "trust/pairing_code.h"

#include "base/files.h"
#include "platform/platform.h"
#include "secure/sv1_primitives.h"
#include "trust/identity.h"

pairingCode::pairingCode(Platform& platform, Clock& clock, Log& log, Generator generate)
    : platform_(platform), clock_(clock), log_(log), generate_(std::move(generate)) {
  // An empty generator selects the standard one, so callers may pass their own or none.
  if (!generate_) generate_ = [] { return sv1GenerateCode(); };
}

std::string pairingCode::show() {
  // Generated before the lock is taken. On failure an earlier code stays as it was and the caller
  // gets an empty text.
  Result<std::string> code = generate_();
  if (!code) {
    log_.logf("SV1: could not generate a pairing code: %s", code.error().c_str());
    return {};
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    code_ = *code;
    // The monotonic clock keeps a change of the system time from stretching or cutting the
    // lifetime.
    expires_ = clock_.monoNow() + kLifetime;
    failures_ = 0;
    pairedName_.clear();
    status_.clear();
  }
  log_.logf("SV1: pairing code shown, valid for 10 minutes");
  writeTestCode(*code);
  notify();
  return *code;
}

std::string pairingCode::live() {
  std::lock_guard<std::mutex> lk(mu_);
  // Still live at the exact instant of expiry.
  if (code_.empty() || clock_.monoNow() > expires_) return {};
  return code_;
}

int64_t pairingCode::secondsRemaining() {
  std::lock_guard<std::mutex> lk(mu_);
  if (code_.empty()) return 0;
  // Fractions are cut off: with 0.9 seconds left this gives 0 although live() still returns the
  // code.
  auto left = std::chrono::duration_cast<std::chrono::seconds>(expires_ - clock_.monoNow());
  return left.count() < 0 ? 0 : left.count();
}

void pairingCode::noteFailure() {
  int count;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The local keeps the number for the log after failures_ is reset, so the last attempt is
    // shown as the maximum out of the maximum.
    count = ++failures_;
    if (count >= kMaxFailures) {
      code_.clear();
      failures_ = 0;
    }
  }
  log_.logf("SV1: pairing attempt failed (%d/%d)", count, kMaxFailures);
  if (count >= kMaxFailures) {
    log_.logf("SV1: pairing code retired — too many failed attempts");
    notify();
  }
}

void pairingCode::noteSuccess(const std::string& phoneName) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    code_.clear();
    failures_ = 0;
    pairedName_ = phoneName;
    status_.clear();
  }
  log_.logf("SV1: pairing code retired — paired with %s", phoneName.c_str());
  notify();
}

void pairingCode::retire(const std::string& reason) {
  bool had;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // An expired code that was never cleared still counts as present. With no code stored, retire
    // neither logs nor notifies.
    had = !code_.empty();
    code_.clear();
    failures_ = 0;
  }
  if (!had) return;
  log_.logf("SV1: pairing code retired — %s", reason.c_str());
  notify();
}

void pairingCode::endedByPhone(const std::string& status, const std::string& reason) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    code_.clear();
    failures_ = 0;
    // The text stays for statusMessage until the next show or a success clears it.
    status_ = status;
  }
  log_.logf("SV1: pairing code retired — %s", reason.c_str());
  notify();
}

std::string pairingCode::statusMessage() {
  std::lock_guard<std::mutex> lk(mu_);
  return status_;
}

std::string pairingCode::paired() {
  std::lock_guard<std::mutex> lk(mu_);
  return pairedName_;
}

void pairingCode::setOnChange(std::function<void()> callback) {
  std::lock_guard<std::mutex> lk(mu_);
  onChange_ = std::move(callback);
}

// The callback is copied and called without the lock. It may then call live() or paired(), which
// take mu_ themselves and would otherwise deadlock.
void pairingCode::notify() {
  std::function<void()> cb;
  {
    std::lock_guard<std::mutex> lk(mu_);
    cb = onChange_;
  }
  if (cb) cb();
}

// Does nothing unless the environment variable names a file. A failed write is logged and the code
// stays valid.
void pairingCode::writeTestCode(const std::string& code) {
  std::optional<std::string> path = platform_.system().env("SOLVARAY_SV1_TEST_CODE_FILE");
  if (!path || path->empty()) return;
  log_.logf("SV1: TEST HOOK ACTIVE — writing the pairing code to %s", path->c_str());
  std::string err;
  if (!replaceFilePrivately(*path, code, &err)) log_.logf("SV1: could not write the test code file: %s", err.c_str());
}
