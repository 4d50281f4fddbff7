// The phone's identity file and the host addresses people type.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/base64.h"
#include "wire/wire_out.h"
#include "secure/crypto.h"
#include "tools/phone/phone.h"

namespace fs = std::filesystem;

namespace {

// Sixteen random bytes become a device id of 32 hex digits.
constexpr size_t devBytes = 16;
// An identity file is a few hundred bytes; a much larger one is not ours.
constexpr std::uintmax_t maxIdentityFile = 1u << 20;

// Clears a text that held key material before its memory is given back.
struct WipeOnExit {
  // Only a reference is held, so the guard must be declared after its string. Locals are destroyed
  // in reverse order, and the wipe then runs while the string still exists.
  std::string& s;
  ~WipeOnExit() { secureWipe(s.data(), s.size()); }
};

Error fileError(const std::string& path, const std::string& why) {
  return Error("identity file " + path + ": " + why);
}

// The file's text. It holds the private key, so it is built in place and wiped by the caller.
void identityJSON(const PhoneIdentity& id, std::string& out) {
  out.reserve(512 + 6 * (id.dev.size() + id.name.size() + id.plat.size() + id.hostId.size()));
  // The encoded key is as secret as the scalar, so this extra copy gets its own guard.
  std::string key = base64Encode(id.key.scalar.view());
  WipeOnExit wipeKey{key};
  auto field = [&](const char* name, std::string_view value, bool last = false) {
    out += "  ";
    appendJSONString(out, name);
    out += ": ";
    appendJSONString(out, value);
    out += last ? "\n" : ",\n";
  };
  out += "{\n";
  field("dev", id.dev);
  field("name", id.name);
  field("plat", id.plat);
  field("key", key);
  field("hid", id.hostId);
  // An unpaired identity writes "hid" and "hspk" as empty texts, which parseIdentity accepts as
  // not paired.
  field("hspk", id.hostSpki.empty() ? std::string() : base64Encode(id.hostSpki), true);
  out += "}\n";
}

// A text member, or an error when it is present with another type; absent is empty.
Result<std::string> textMember(const nlohmann::json& j, const char* key, bool required) {
  // An explicit null counts as absent, so it fails only for a required member.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    if (required) return Error(std::string("\"") + key + "\" is missing");
    return std::string();
  }
  if (!it->is_string()) return Error(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

// The tree is taken by non-const reference because the key text inside it is wiped here.
Result<PhoneIdentity> parseIdentity(nlohmann::json& j) {
  if (!j.is_object()) return Error("not a JSON object");
  PhoneIdentity id;
  auto dev = textMember(j, "dev", true);
  if (!dev) return dev.error();
  if (dev->empty()) return Error("\"dev\" is empty");
  id.dev = std::move(*dev);
  auto name = textMember(j, "name", false);
  if (!name) return name.error();
  id.name = std::move(*name);
  auto plat = textMember(j, "plat", false);
  if (!plat) return plat.error();
  id.plat = plat->empty() ? std::string(phoneDefaultPlatform) : std::move(*plat);

  auto keyIt = j.find("key");
  if (keyIt == j.end() || !keyIt->is_string()) return Error("\"key\" is missing");
  // A reference to the tree's own string, not a copy, so the guard clears the text where the
  // parser put it, on success and on every error below.
  std::string& keyText = keyIt->get_ref<std::string&>();
  WipeOnExit wipeKeyText{keyText};
  auto scalar = base64Decode(keyText);
  if (!scalar) return Error("\"key\" is not Base64");
  // The scalar is taken into SecretBytes first and the plain buffer is wiped at once, before the
  // key check can return early.
  SecretBytes secret(*scalar);
  secureWipe(scalar->data(), scalar->size());
  auto key = sv1PrivFromScalar(secret.view());
  if (!key) return Error("\"key\" is not a P-256 private key");
  id.key = std::move(*key);

  auto hid = textMember(j, "hid", false);
  if (!hid) return hid.error();
  id.hostId = std::move(*hid);
  auto hspk = textMember(j, "hspk", false);
  if (!hspk) return hspk.error();
  if (!hspk->empty()) {
    auto der = base64Decode(*hspk);
    // Parsing the key now means a damaged file is refused at load and not in the middle of a
    // session.
    if (!der || !sv1ParsePublic(*der)) return Error("\"hspk\" is not a P-256 public key");
    id.hostSpki = std::move(*der);
  }
  // Half a pairing is no pairing.
  if (id.hostId.empty() != id.hostSpki.empty()) return Error("\"hid\" and \"hspk\" disagree");
  return id;
}

// Five digits at most keep v at or below 99999, so the sum cannot overflow. Leading zeros count:
// "00080" is port 80, but "000080" is refused.
Result<uint16_t> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return Error("bad port \"" + std::string(text) + "\"");
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Error("bad port \"" + std::string(text) + "\"");
    // "8080" builds up as 8, 80, 808, 8080.
    v = v * 10 + unsigned(c - '0');
  }
  if (v == 0 || v > 65535) return Error("bad port \"" + std::string(text) + "\"");
  return static_cast<uint16_t>(v);
}

}  // namespace

// The new identity has no host yet and exists only in memory; the caller has to save it.
Result<PhoneIdentity> newPhoneIdentity(std::string name) {
  auto dev = sv1RandomBytes(devBytes);
  if (!dev) return dev.error();
  auto key = sv1GenerateKey();
  if (!key) return key.error();
  PhoneIdentity id;
  id.dev = hexEncode(*dev);
  id.name = std::move(name);
  id.plat = phoneDefaultPlatform;
  id.key = std::move(*key);
  return id;
}

Result<PhoneIdentity> loadPhoneIdentity(const std::string& path) {
  std::error_code ec;
  // The size is tested before the file is opened. Exactly 1048576 bytes still pass, one more does
  // not, and a missing file ends here with the system's message.
  auto size = fs::file_size(fs::path(path), ec);
  if (ec) return fileError(path, ec.message());
  if (size > maxIdentityFile) return fileError(path, "too large");
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) return fileError(path, "cannot be opened");
  std::string text;
  text.reserve(static_cast<size_t>(size) + 1);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  WipeOnExit wipeText{text};
  if (in.bad()) return fileError(path, "cannot be read");
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return fileError(path, "not JSON");
  auto id = parseIdentity(j);
  // Adds the path to the parser's reason, as in: identity file phone.json: "key" is missing.
  if (!id) return fileError(path, id.error().text);
  return id;
}

// Writes the whole text to a neighbouring file and then renames it over the target. A failure
// before the rename leaves the old identity file untouched.
Status savePhoneIdentity(const PhoneIdentity& identity, const std::string& path) {
  std::string text;
  WipeOnExit wipeText{text};
  identityJSON(identity, text);

  fs::path target(path);
  fs::path tmp = target;
  // Adding to the full name keeps the temporary file in the target's folder, so the rename need
  // not cross file systems.
  tmp += ".tmp";
  std::error_code ec;
  // A leftover from an interrupted save goes first, so the file is normally created afresh. That
  // there is none is the usual case, and the error is ignored.
  fs::remove(tmp, ec);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fileError(path, "cannot be created");
    // Owner only, before the key is written; a file system without modes ignores this.
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The stream buffers, so a full disk may show only when the data is pushed out. Without the
    // flush the test below could pass on a file that is incomplete.
    out.flush();
    if (!out) {
      // Closed before removal, because Windows does not normally delete a file that is still open.
      out.close();
      fs::remove(tmp, ec);
      return fileError(path, "cannot be written");
    }
  }
  // The block above has closed the stream by now, which the rename needs on Windows.
  fs::rename(tmp, target, ec);
  if (ec) {
    // Some platforms refuse to rename onto an existing file.
    std::error_code ignored;
    fs::remove(target, ignored);
    ec.clear();
    fs::rename(tmp, target, ec);
  }
  if (ec) {
    fs::remove(tmp, ec);
    return fileError(path, "cannot be replaced");
  }
  return Status::ok();
}

// Accepts "name", "name:9000", "[::1]", "[::1]:9000" and a bare "fe80::1". Without a port in the
// text, defaultPort stands. The host part is not resolved or checked for form.
Result<PhoneAddress> parsePhoneAddress(std::string_view text, uint16_t defaultPort) {
  PhoneAddress out;
  out.port = defaultPort;
  if (text.empty()) return Error("empty host address");
  if (text.front() == '[') {
    // A closing bracket at index 1 means "[]", which holds no address.
    size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1)
      return Error("bad host address \"" + std::string(text) + "\"");
    // In "[::1]:90" the bracket closes at index 4, so the host is the 3 characters "::1" and rest
    // is ":90".
    out.host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Error("bad host address \"" + std::string(text) + "\"");
      auto port = parsePort(rest.substr(1));
      if (!port) return port.error();
      out.port = *port;
    }
    return out;
  }
  size_t colon = text.find(':');
  // With two or more colons, no one of them can be told to be the port's. "fe80::1:9000" is
  // therefore all host; a port after an IPv6 address needs brackets.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    // A name, an IPv4 address, or an IPv6 address written without brackets.
    out.host = std::string(text);
    return out;
  }
  if (colon == 0) return Error("bad host address \"" + std::string(text) + "\"");
  out.host = std::string(text.substr(0, colon));
  // A colon promises a port: "name:" passes an empty text to parsePort and is refused, not given
  // the default.
  auto port = parsePort(text.substr(colon + 1));
  if (!port) return port.error();
  out.port = *port;
  return out;
}
