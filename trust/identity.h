#pragma once
// The host's long-term identity (a P-256 key and a random host id) and the phones that
// paired with it, kept in identity.bin and devices.json beside each other.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "secure/bytes.h"
#include "secure/sv1_primitives.h"

class Clock;
class Platform;

struct pairedDevice {
  std::string Dev;
  std::string SPK;  // SPKI DER, standard Base64
  std::string Name;
  std::string Platform;
  std::chrono::system_clock::time_point PairedAt;
  std::optional<std::chrono::system_clock::time_point> LastSeen;
  bool operator==(const pairedDevice&) const = default;
};

class hostIdentity {
 public:
  // Loads identity.bin, or makes and stores a new identity when it is missing or
  // unusable. An error only when no key could be generated.
  static Result<std::unique_ptr<hostIdentity>> loadIdentity(Platform& platform, Clock& clock, Log& log);

  const sv1PrivateKey& priv() const { return priv_; }
  const std::string& hostID() const { return hostID_; }
  const Bytes& spki() const { return spki_; }

  std::string devicesFile();
  std::vector<pairedDevice> loadDevices();

  // Called with the connection's lock held: lock order is connection, then identity.
  std::optional<pairedDevice> deviceMatching(ByteView tag, ByteView nPhone);
  void remember(const pairedDevice& d);
  void noteSeen(const std::string& dev);
  // From the tray.
  void forget(const std::string& dev);
  void forgetAll();
  std::vector<pairedDevice> list();
  bool anyPaired();

 private:
  hostIdentity(Platform& p, Clock& c, Log& l) : platform_(p), clock_(c), log_(l) {}
  void saveLocked();

  Platform& platform_;
  Clock& clock_;
  Log& log_;
  sv1PrivateKey priv_;
  std::string hostID_;
  Bytes spki_;
  std::mutex mu_;
  std::vector<pairedDevice> devices_;
  bool forgotAll_ = false;
};

// Removes the file and writes it anew, readable by the owner only. Logs a failure.
void writePrivate(Log& log, const std::string& path, std::string_view bytes);

// The compact JSON of devices.json (null for no devices after forgetting them all).
std::string encodeDevices(const std::vector<pairedDevice>& devices, bool asNull);
std::optional<std::vector<pairedDevice>> decodeDevices(std::string_view text);
