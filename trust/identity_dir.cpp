/*
 * Picks the per-user base folder and creates ours inside with mode 0700, closed to other users.
 */
#include "trust/identity_dir.h"

#include "base/files.h"
#include "platform/platform.h"

std::string identityDir(Platform& platform) {
  std::string base = platform.folders().localCache();
  if (base.empty()) base = platform.folders().home();
  std::string dir = joinPath(base, "Solvaray Host");
  makeDirs(dir, std::filesystem::perms(0700));
  return dir;
}
