#include "clipboard/clip_files.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "clipboard/clip_session.h"
#include "base/base64.h"
#include "base/files.h"
#include "wire/msg.h"

namespace fs = std::filesystem;

namespace {

// The name without its folder, for either kind of separator.
std::string baseName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, in any case, with or without an extension.
bool isDeviceName(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& ch : stem)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

OutMap reply(const char* type, const msg& m) { return {{"t", type}, {"id", m.Id}}; }

void sendError(Conn& c, const msg& m, const char* reason) {
  OutMap r = reply("clip.file.err", m);
  r["reason"] = reason;
  c.send(r);
}

}  // namespace

PathState queryPathStatus(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(fsPath(path), ec);
  if (st.type() == fs::file_type::not_found) return PathState::missing;
  if (ec) return PathState::unknown;
  return PathState::present;
}

std::string sanitizeName(std::string_view name) {
  std::string s(name);
  for (char& ch : s)
    if (ch == '\\') ch = '/';
  // A drive ("C:") or share ("//server/share") prefix names no file.
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
    s.erase(0, 2);
  } else if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
    size_t server = s.find('/', 2);
    size_t share = server == std::string::npos ? std::string::npos : s.find('/', server + 1);
    s.erase(0, share);
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  s = baseName(s);
  // ".." would name the folder above the download folder.
  if (s.empty() || s == "." || s == "..") return "clipboard.bin";
  // Windows reads a ':' as a hidden stream of another file and the other characters as
  // wildcards or pipes; none of them may reach the file system.
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || std::string_view("<>:\"|?*").find(ch) !=
                                                     std::string_view::npos)
      ch = '_';
  // A device name ("NUL", "con.txt") would swallow the file: keep it an ordinary name.
  if (isDeviceName(s)) s.insert(0, "_");
  return s;
}

std::optional<std::string> dedupePath(const std::string& folder, const std::string& name,
                                      const PathStatus& status) {
  std::string first = joinPath(folder, name);
  if (status(first) == PathState::missing) return first;
  size_t lastSep = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  bool hasExt = dot != std::string::npos && (lastSep == std::string::npos || dot > lastSep);
  std::string stem = hasExt ? name.substr(0, dot) : name;
  std::string ext = hasExt ? name.substr(dot) : std::string();
  for (int n = 2; n <= kDedupeCandidates; n++) {
    std::string p = joinPath(folder, stem + " (" + std::to_string(n) + ")" + ext);
    if (status(p) == PathState::missing) return p;
  }
  return std::nullopt;
}

std::string clipDownloadDir(Platform& platform) {
  std::string downloads = platform.folders().downloads();
  // Never a folder relative to wherever the program happens to run.
  if (downloads.empty()) return {};
  return joinPath(downloads, "Solvaray");
}

std::optional<std::string> getClipboardFile(Clipboard& clipboard) {
  ClipboardSession open(clipboard);
  if (!open) return std::nullopt;
  return clipboard.firstFile();
}

bool setClipboardFile(Clipboard& clipboard, const std::string& path) {
  ClipboardSession open(clipboard);
  if (!open) return false;
  clipboard.empty();
  return clipboard.setFile(path);
}

ClipboardFiles::ClipboardFiles(Platform& platform, Log& log, PathStatus status)
    : platform_(platform), log_(log), status_(std::move(status)) {}

std::string ClipboardFiles::activeId() const {
  std::lock_guard<std::mutex> lk(mu_);
  return slot_.id;
}

void ClipboardFiles::push(Conn& c, const msg& m) {
  if (m.Size < 1 || m.Size > kClipFileLimit) {
    sendError(c, m, "toolarge");
    return;
  }
  incomingClip fresh;
  fresh.id = m.Id.text();
  fresh.name = sanitizeName(m.Name);
  fresh.size = m.Size;
  try {
    fresh.data.reserve(static_cast<size_t>(m.Size));
  } catch (const std::bad_alloc&) {
    // No room for the file: refused as if it were over the limit.
    sendError(c, m, "toolarge");
    return;
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    std::swap(slot_, fresh);
  }
  // The abandoned transfer, if any, is freed here, outside the lock.
  c.send(reply("clip.file.ok", m));
}

void ClipboardFiles::chunk(Conn& c, const msg& m) {
  const std::string fid = m.Id.text();
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (slot_.id.empty() || slot_.id != fid) return;
  }
  // Decoded outside the lock: a mebibyte of Base64 need not hold up other phones.
  Result<std::vector<uint8_t>> bytes = base64Decode(m.Data);
  incomingClip dropped;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Another push may have replaced the transfer meanwhile.
    if (slot_.id.empty() || slot_.id != fid) return;
    if (bytes && slot_.data.size() + bytes->size() <= static_cast<size_t>(slot_.size)) {
      slot_.data.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      return;
    }
    std::swap(slot_, dropped);
  }
  sendError(c, m, "corrupt");
}

void ClipboardFiles::done(Conn& c, const msg& m) {
  const std::string fid = m.Id.text();
  incomingClip file;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (slot_.id.empty() || slot_.id != fid) return;
    // The slot is cleared now, whatever the outcome: a later push starts afresh.
    std::swap(slot_, file);
  }
  std::optional<std::string> path;
  {
    std::lock_guard<std::mutex> lk(saveMu_);
    std::string folder = clipDownloadDir(platform_);
    if (!folder.empty()) {
      (void)makeDirs(folder, fs::perms(0755));
      path = dedupePath(folder, file.name, status_);
    }
    std::string err;
    if (path && !writeWholeFile(*path, file.data, fs::perms(0644), &err)) {
      // A half-written file is no saved file: nothing is left behind to mislead the user.
      std::error_code ec;
      fs::remove(fsPath(*path), ec);
      path.reset();
    }
  }
  if (!path) {
    sendError(c, m, "write");
    return;
  }
  (void)setClipboardFile(platform_.clipboard(), *path);
  log_.logf("clipboard file saved: %s (%d bytes)", baseName(*path).c_str(),
       static_cast<int>(file.data.size()));
  OutMap saved = reply("clip.file.saved", m);
  saved["path"] = *path;
  c.send(saved);
}

void ClipboardFiles::pull(Conn& c, const msg& m) {
  std::optional<std::string> path = getClipboardFile(platform_.clipboard());
  if (!path) {
    sendError(c, m, "nofile");
    return;
  }
  std::error_code ec;
  fs::path p = fsPath(*path);
  fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st)) {
    sendError(c, m, "toolarge");
    return;
  }
  if (fs::is_regular_file(st)) {
    uintmax_t size = fs::file_size(p, ec);
    if (ec || size > static_cast<uintmax_t>(kClipFileLimit)) {
      sendError(c, m, "toolarge");
      return;
    }
  }
  std::string data, err;
  if (!readWholeFile(*path, &data, &err)) {
    sendError(c, m, "read");
    return;
  }
  // A file that grew after its size was read is held to the same limit.
  if (data.size() > static_cast<size_t>(kClipFileLimit)) {
    sendError(c, m, "toolarge");
    return;
  }
  const std::string name = baseName(*path);
  OutMap meta = reply("clip.file.meta", m);
  meta["name"] = name;
  meta["size"] = static_cast<int64_t>(data.size());
  c.send(meta);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  int64_t seq = 0;
  for (size_t at = 0; at < data.size(); at += kClipChunkBytes, seq++) {
    size_t n = std::min(kClipChunkBytes, data.size() - at);
    OutMap piece = reply("clip.file.chunk", m);
    piece["seq"] = seq;
    piece["data"] = base64Encode(bytes + at, n);
    // A file is larger than the connection's queue: wait for the phone to take it in.
    if (!c.sendWhenRoom(piece)) return;
  }
  c.send(reply("clip.file.done", m));
  log_.logf("clipboard file sent: %s (%d bytes)", name.c_str(), static_cast<int>(data.size()));
}

