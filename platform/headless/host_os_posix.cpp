/*
 * Answers the virtual desktop's host questions with Linux calls: the /proc link for the program's
 * path, flock for the lock, poll and read for input.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>

#include "platform/headless/host_os.h"

std::optional<std::string> runningProgramPath() {
  char buf[PATH_MAX + 1] = {};
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

intptr_t lockFileExclusive(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -2;
  // The lock belongs to the open file, so closing the descriptor in unlockFile releases it;
  // LOCK_NB returns at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void unlockFile(intptr_t handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

bool readStandardInput(std::string& into) {
  pollfd p{0, POLLIN, 0};
  if (::poll(&p, 1, 100) <= 0) return true;
  char buf[512];
  ssize_t n = ::read(0, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}
