#pragma once
// The seam to the operating system. One Platform per host, made of a few small
// facilities; each backend (win32, headless) is chosen by which files the build compiles.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

class StopSignal;

// Per-user folders, as UTF-8 paths. An empty text means the folder is unknown.
class Folders {
 public:
  virtual ~Folders() = default;
  virtual std::string roamingConfig() = 0;  // where host.log lives
  virtual std::string localCache() = 0;     // where the identity lives
  virtual std::string home() = 0;
  virtual std::string downloads() = 0;
  virtual std::string temp() = 0;
};

// The computer's name and the process environment.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual Result<std::string> hostName() = 0;
  virtual std::optional<std::string> env(const std::string& name) = 0;
  // The standard error stream; a windowed program may have none, then this does nothing.
  virtual void writeStderr(std::string_view text) = 0;
};

// What owns the main thread until the user quits. The tray replaces the plain loop.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs on the main thread until quit is raised or the system asks the program to end.
  virtual void run(StopSignal& quit) = 0;
};

// The host's own windows. Called from connection tasks; must not block them.
class Windows {
 public:
  virtual ~Windows() = default;
  // Shows (or raises) the pairing window with the live code.
  virtual void showPairingCode(const std::string& code, int64_t secondsLeft) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Folders& folders() = 0;
  virtual SystemInfo& system() = 0;
  virtual MainLoop& mainLoop() = 0;
  virtual Windows& windows() = 0;
};

// The backend the build compiled in, for the real program.
std::unique_ptr<Platform> makePlatform();
