#pragma once
// The two ends of a pipe that wakes a loop waiting in poll() from other threads.
#include <fcntl.h>
#include <unistd.h>

class WakePipe {
 public:
  WakePipe() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~WakePipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  int readEnd() const { return fds_[0]; }
  void wake() {
    char c = 1;
    if (fds_[1] >= 0) (void)!write(fds_[1], &c, 1);
  }
  void drain() {
    char buf[64];
    while (fds_[0] >= 0 && read(fds_[0], buf, sizeof buf) > 0) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};
