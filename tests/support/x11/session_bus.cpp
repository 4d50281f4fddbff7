/*
 * Spawns dbus-daemon and reads the address it prints from a pipe, up to the line feed, so the
 * constructor returns with the bus's address or an empty one. The destructor ends the child and
 * reaps it.
 */
#include "tests/support/x11/session_bus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

bool PrivateSessionBus::available() { return std::filesystem::exists("/usr/bin/dbus-daemon"); }

PrivateSessionBus::PrivateSessionBus() {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::string print = "--print-address=" + std::to_string(fds[1]);
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nosyslog", print.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  if (posix_spawn(&pid_, "/usr/bin/dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The child holds its own copy; with this one open too, read would never report the end if the
  // daemon exited early.
  close(fds[1]);
  // The daemon prints its address once it accepts connections.
  char c;
  while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
  close(fds[0]);
}

PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}
