/*
 * Loads or creates the host's key and id, and keeps the paired phones in memory with a JSON copy
 * on disk. loadIdentity must run first: it builds the object and fills the list. From then on
 * lookups read memory, while each change to the list rewrites the whole devices file with mu_
 * held, so writes land in the order of the changes. A failed write is logged and the change stays
 * in memory. The key, id and public key are set only during loading, which is why their getters
 * take no lock.
 */
#include "trust/identity.h"

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/rfc3339.h"
#include "wire/wire_out.h"
#include "secure/crypto.h"
#include "secure/sv1_keyschedule.h"
#include "trust/identity_dir.h"

namespace fs = std::filesystem;

namespace {
constexpr size_t kIdSize = 16;
// The file is the private scalar followed directly by the id bytes, with no header. Any other
// length marks it as unusable.
constexpr size_t kIdentityFileSize = sv1ScalarSize + kIdSize;
}  // namespace

// Returns nothing, so callers carry on after a failure. The log gets the file's name without its
// folder.
void writePrivate(Log& log, const std::string& path, std::string_view bytes) {
  std::string err;
  if (!replaceFilePrivately(path, bytes, &err)) {
    std::string base = fsPath(path).filename().string();
    log.logf("SV1: could not write %s: %s", base.c_str(), err.c_str());
  }
}

Result<std::unique_ptr<hostIdentity>> hostIdentity::loadIdentity(Platform& platform, Clock& clock,
                                                                  Log& log) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<hostIdentity> id(new hostIdentity(platform, clock, log));
  std::string path = joinPath(identityDir(platform), "identity.bin");
  std::string content;
  bool loaded = false;
  // A missing file, a wrong length and a scalar that is no valid key all leave loaded false and
  // lead to a new identity below.
  if (readWholeFile(path, &content, nullptr) && content.size() == kIdentityFileSize) {
    auto key = sv1PrivFromScalar(asBytes(std::string_view(content).substr(0, sv1ScalarSize)));
    if (key) {
      id->priv_ = std::move(*key);
      id->hostID_ = hexEncode(asBytes(std::string_view(content).substr(sv1ScalarSize)));
      loaded = true;
    }
  }
  // The buffer held the private key, so it is wiped whether or not the key was accepted.
  secureWipe(content.data(), content.size());
  if (!loaded) {
    auto key = sv1GenerateKey();
    if (!key) {
      log.logf("SV1: FATAL — could not generate a host identity: %s", key.error().c_str());
      return key.error();
    }
    auto raw = sv1RandomBytes(kIdSize);
    if (!raw) {
      log.logf("SV1: FATAL — could not generate a host identity: %s", raw.error().c_str());
      return raw.error();
    }
    // Both values are set only after both were generated, so no identity is left half made.
    id->priv_ = std::move(*key);
    id->hostID_ = hexEncode(*raw);
    std::string file(reinterpret_cast<const char*>(id->priv_.scalar.data()), sv1ScalarSize);
    file.append(reinterpret_cast<const char*>(raw->data()), raw->size());
    // A failed write does not stop the host: the new identity still serves this run.
    writePrivate(log, path, file);
    secureWipe(file.data(), file.size());
    log.logf("SV1: generated a new host identity (%s…)", id->hostID_.substr(0, 8).c_str());
  }
  id->spki_ = sv1MarshalPublic(id->priv_.pub);
  // No lock is needed yet, as nobody else has the object.
  id->devices_ = id->loadDevices();
  return id;
}

std::string hostIdentity::devicesFile() { return joinPath(identityDir(platform_), "devices.json"); }

// An empty list is "null" with asNull and "[]" without it. With one device or more, asNull has no
// effect.
std::string encodeDevices(const std::vector<pairedDevice>& devices, bool asNull) {
  if (asNull && devices.empty()) return "null";
  // Field order is the record's own, not sorted.
  std::string out = "[";
  for (size_t i = 0; i < devices.size(); i++) {
    const pairedDevice& d = devices[i];
    if (i) out += ',';
    out += "{\"dev\":";
    appendJSONString(out, d.Dev);
    out += ",\"spk\":";
    appendJSONString(out, d.SPK);
    out += ",\"name\":";
    appendJSONString(out, d.Name);
    out += ",\"platform\":";
    appendJSONString(out, d.Platform);
    out += ",\"pairedAt\":";
    appendJSONString(out, formatRFC3339Local(d.PairedAt));
    // A phone not seen since pairing has no lastSeen member at all, and decodeDevices leaves the
    // field unset.
    if (d.LastSeen) {
      out += ",\"lastSeen\":";
      appendJSONString(out, formatRFC3339Local(*d.LastSeen));
    }
    out += '}';
  }
  out += ']';
  return out;
}

// All or nothing: one entry with a wrong type or a bad time rejects the whole list. JSON null is
// an empty list, and unknown members are ignored.
std::optional<std::vector<pairedDevice>> decodeDevices(std::string_view json) {
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  std::vector<pairedDevice> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return std::nullopt;
  for (const auto& e : j) {
    if (!e.is_object()) return std::nullopt;
    pairedDevice d;
    // True means "carry on", also when the member is absent or null and the field keeps its
    // default. Only a wrong type gives false.
    auto text = [&](const char* key, std::string& into) {
      auto it = e.find(key);
      if (it == e.end() || it->is_null()) return true;
      if (!it->is_string()) return false;
      into = it->get<std::string>();
      return true;
    };
    // The generic parameter lets one lambda fill both the plain PairedAt and the optional
    // LastSeen.
    auto time = [&](const char* key, auto& into) {
      auto it = e.find(key);
      if (it == e.end() || it->is_null()) return true;
      if (!it->is_string()) return false;
      auto t = parseRFC3339(it->get<std::string>());
      if (!t) return false;
      into = *t;
      return true;
    };
    if (!text("dev", d.Dev) || !text("spk", d.SPK) || !text("name", d.Name) ||
        !text("platform", d.Platform) || !time("pairedAt", d.PairedAt) ||
        !time("lastSeen", d.LastSeen))
      return std::nullopt;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<pairedDevice> hostIdentity::loadDevices() {
  std::string content;
  if (!readWholeFile(devicesFile(), &content, nullptr)) return {};
  auto d = decodeDevices(content);
  // A file that cannot be decoded counts as no paired phones, like one that cannot be read.
  return d ? std::move(*d) : std::vector<pairedDevice>{};
}

// The caller must hold mu_; it is not taken here because std::mutex cannot be locked twice by one
// thread.
void hostIdentity::saveLocked() { writePrivate(log_, devicesFile(), encodeDevices(devices_, forgotAll_)); }

// The tag does not reveal a key, so each stored key is tried with the phone's nonce until one
// gives the same tag. A record whose key cannot be decoded is skipped. The match is returned as a
// copy, usable after the lock is gone.
std::optional<pairedDevice> hostIdentity::deviceMatching(ByteView tag, ByteView nPhone) {
  std::lock_guard<std::mutex> lk(mu_);
  for (const pairedDevice& d : devices_) {
    auto spk = base64Decode(d.SPK);
    if (!spk) continue;
    auto want = sv1DeviceTag(nPhone, *spk);
    if (!want) continue;
    if (sv1ConstantTimeEqual(*want, tag)) return d;
  }
  return std::nullopt;
}

// An older record with the same Dev is dropped and the new one goes last: pairing A again in A, B,
// C gives B, C, A.
void hostIdentity::remember(const pairedDevice& d) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<pairedDevice> next;
    for (auto& old : devices_)
      if (old.Dev != d.Dev) next.push_back(old);
    next.push_back(d);
    devices_ = std::move(next);
    // With a phone in the list again, a later removal of the last one by forget is saved as "[]",
    // not "null".
    forgotAll_ = false;
    saveLocked();
  }
  log_.logf("SV1: paired with %s (%s)", d.Name.c_str(), d.Platform.c_str());
}

void hostIdentity::noteSeen(const std::string& dev) {
  std::lock_guard<std::mutex> lk(mu_);
  auto now = clock_.wallNow();
  for (auto& d : devices_) {
    if (d.Dev == dev) {
      d.LastSeen = now;
      // Saved on each sighting; an unknown dev changes and writes nothing.
      saveLocked();
      return;
    }
  }
}

// The name is copied out under the lock so that logging can happen after it. An unknown dev still
// causes a save, but no log line.
void hostIdentity::forget(const std::string& dev) {
  std::string name;
  {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<pairedDevice> next;
    for (auto& d : devices_) {
      if (d.Dev == dev)
        name = d.Name;
      else
        next.push_back(d);
    }
    devices_ = std::move(next);
    saveLocked();
  }
  if (!name.empty()) log_.logf("SV1: removed paired device %s", name.c_str());
}

void hostIdentity::forgetAll() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    devices_.clear();
    forgotAll_ = true;
    saveLocked();
  }
  log_.logf("SV1: removed all paired devices");
}

// Returns a copy, so the caller can walk it while other threads change the list.
std::vector<pairedDevice> hostIdentity::list() {
  std::lock_guard<std::mutex> lk(mu_);
  return devices_;
}

bool hostIdentity::anyPaired() {
  std::lock_guard<std::mutex> lk(mu_);
  return !devices_.empty();
}
