/*
 * Answers for folders, host name, environment variables and standard error from the options, the
 * values set by tests, or the real process. A root in the options moves the folders beneath it and
 * shuts out the process environment. mu_ guards the host name, the overrides and the captured
 * text; the root is read without it because nothing here changes it after construction.
 */
#include "platform/headless/headless_platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/stop_signal.h"
#include "platform/headless/headless_images.h"

namespace {
// Unset and empty both come back as an empty string, so the folder lookups fall through on either.
// It bypasses env_, so setEnv does not move a folder.
std::string getenvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
}  // namespace

// opts has been moved from, so later members read opts_, which is declared first. instanceLockPath
// runs during construction and may rely only on members already built.
HeadlessPlatform::HeadlessPlatform(HeadlessOptions opts)
    : opts_(std::move(opts)),
      windows_(opts_.windowTimers, opts_.printWindows),
      images_(makeHeadlessImages()),
      shell_(opts_.printWindows, instanceLockPath()),
      console_(opts_.printWindows),
      tray_(opts_.printWindows, opts_.interrupted) {}

// Beside the identity: one per user, or one per test folder.
std::string HeadlessPlatform::instanceLockPath() {
  std::string cache = localCache();
  if (cache.empty()) cache = home();
  return cache.empty() ? std::string() : cache + "/Solvaray Host/host.lock";
}

// The caller must have checked that a root is set.
std::string HeadlessPlatform::under(const char* sub) const { return *opts_.root + "/" + sub; }

std::string HeadlessPlatform::roamingConfig() {
  if (opts_.root) return under("config");
  std::string x = getenvText("XDG_CONFIG_HOME");
  if (!x.empty()) return x;
  std::string h = home();
  return h.empty() ? std::string() : h + "/.config";
}

std::string HeadlessPlatform::localCache() {
  if (opts_.root) return under("cache");
  std::string x = getenvText("XDG_CACHE_HOME");
  if (!x.empty()) return x;
  std::string h = home();
  return h.empty() ? std::string() : h + "/.cache";
}

std::string HeadlessPlatform::home() {
  if (opts_.root) return under("home");
  return getenvText("HOME");
}

std::string HeadlessPlatform::downloads() {
  std::string h = home();
  return h.empty() ? std::string() : h + "/Downloads";
}

std::string HeadlessPlatform::temp() {
  if (opts_.root) return under("tmp");
  std::string t = getenvText("TMPDIR");
  return t.empty() ? std::string("/tmp") : t;
}

Result<std::string> HeadlessPlatform::hostName() {
  std::lock_guard<std::mutex> lk(mu_);
  if (failHostName_) return Error("host name unavailable");
  if (!opts_.hostName) return Error("host name unavailable");
  return *opts_.hostName;
}

std::optional<std::string> HeadlessPlatform::env(const std::string& name) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = env_.find(name);
    // An entry holding nullopt counts as an answer: the variable reads as unset even if the
    // process has it.
    if (it != env_.end()) return it->second;
    // A test host never reads the developer's own environment.
    if (opts_.root) return std::nullopt;
  }
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void HeadlessPlatform::writeStderr(std::string_view text) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (captureStderr_) {
      stderr_.append(text);
      return;
    }
  }
  // Written after the lock is released, so a slow stream does not block other callers.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void HeadlessPlatform::setEnv(const std::string& name, std::optional<std::string> value) {
  std::lock_guard<std::mutex> lk(mu_);
  env_[name] = std::move(value);
}

void HeadlessPlatform::setHostName(std::optional<std::string> name) {
  std::lock_guard<std::mutex> lk(mu_);
  opts_.hostName = std::move(name);
}

void HeadlessPlatform::failHostName(bool fail) {
  std::lock_guard<std::mutex> lk(mu_);
  failHostName_ = fail;
}

std::string HeadlessPlatform::stderrText() const {
  std::lock_guard<std::mutex> lk(mu_);
  return stderr_;
}

// Turning capture off keeps the text gathered so far.
void HeadlessPlatform::captureStderr(bool capture) {
  std::lock_guard<std::mutex> lk(mu_);
  captureStderr_ = capture;
}
