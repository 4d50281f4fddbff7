/*
 * Reads, writes and creates files and folders named by UTF-8 strings. Names pass through one
 * conversion to a file-system path, and failures come back as false with an optional text instead
 * of an exception for the file-system error. Whole-file writing works in place, while the private
 * replacement goes through a temporary neighbour, a disk sync and a rename, in that order.
 */
#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/os_file.h"

namespace fs = std::filesystem;

fs::path fsPath(const std::string& utf8) {
  // A char8_t string is read as UTF-8 on every system; a plain char string would be taken in the
  // platform's own narrow encoding.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string joinPath(const std::string& folder, const std::string& name) {
  // An absolute name replaces the folder: on POSIX, "/a" joined with "/b" gives "/b".
  fs::path p = fsPath(folder) / fsPath(name);
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

bool makeDirs(const std::string& folder, fs::perms perms) {
  std::error_code ec;
  fs::path p = fsPath(folder);
  // A folder that already exists keeps its permissions.
  if (fs::is_directory(p, ec)) return true;
  // Remember which levels are new so only those get the permissions.
  std::vector<fs::path> created;
  // This must run before the folders are created, since afterwards nothing would look new. With
  // only /a present, /a/b/c records /a/b/c and then /a/b.
  for (fs::path q = p; !q.empty() && !fs::exists(q, ec); q = q.parent_path()) {
    created.push_back(q);
    // A root is its own parent, so without this the walk up would never end.
    if (q == q.parent_path()) break;
  }
  fs::create_directories(p, ec);
  if (ec || !fs::is_directory(p, ec)) return false;
  for (auto& q : created) fs::permissions(q, perms, fs::perm_options::replace, ec);
  return true;
}

void setFileMode(const std::string& path, fs::perms perms) {
  std::error_code ec;
  fs::permissions(fsPath(path), perms, fs::perm_options::replace, ec);
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fsPath(path), ec);
}

bool writeWholeFile(const std::string& path, std::string_view content, fs::perms perms,
                    std::string* err) {
  std::FILE* f = openFileUtf8(path, "wb");
  if (!f) {
    if (err) *err = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t n = content.empty() ? 0 : std::fwrite(content.data(), 1, content.size(), f);
  bool ok = n == content.size();
  // fclose flushes buffered data, so a full disk may show up only here.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    if (err) *err = "write " + path + ": " + std::strerror(errno);
    return false;
  }
  setFileMode(path, perms);
  return true;
}

bool readWholeFile(const std::string& path, std::string* out, std::string* err) {
  std::FILE* f = openFileUtf8(path, "rb");
  if (!f) {
    if (err) *err = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  // A failed open leaves the caller's string untouched; a failed read leaves the bytes read so
  // far.
  out->clear();
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok && err) *err = "read " + path;
  return ok;
}

bool replaceFilePrivately(const std::string& path, std::string_view content, std::string* err) {
  // Write beside the target and rename over it: a crash leaves the old file or the new
  // one, never a half-written or missing one.
  std::string tmp = path + ".tmp";
  std::error_code ec;
  // A leftover file would keep its old permissions when reopened, so it goes first.
  fs::remove(fsPath(tmp), ec);
  std::FILE* f = openFileUtf8(tmp, "wb");
  if (!f) {
    if (err) *err = "open " + tmp + ": " + std::strerror(errno);
    return false;
  }
  // The permissions are narrowed before any content is written.
  fs::permissions(fsPath(tmp), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ec);
  size_t n = content.empty() ? 0 : std::fwrite(content.data(), 1, content.size(), f);
  // The data must reach the disk before the rename makes it the target.
  bool ok = n == content.size() && syncFile(f);
  int saved = errno;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    if (err) *err = "write " + tmp + ": " + std::strerror(saved);
    fs::remove(fsPath(tmp), ec);
    return false;
  }
  fs::rename(fsPath(tmp), fsPath(path), ec);
  if (ec) {
    if (err) *err = "rename " + tmp + ": " + ec.message();
    fs::remove(fsPath(tmp), ec);
    return false;
  }
  return true;
}
