#include "msgapi/area_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace msgapi {

namespace {

// The one place where the library calls the system's locking directly: the
// platform layer has no record locks, and the byte and call are fixed by the
// programs that share the bases.
int SetFirstByteLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fcntl(fd, F_SETLK, &fl);
}

}  // namespace

FirstByteLock::FirstByteLock(platform::File& file, int waitMs) : file_(file) {
  constexpr int kStepMs = 50;
  int waited = 0;
  for (;;) {
    if (SetFirstByteLock(file_.fd(), F_WRLCK) == 0) {
      held_ = true;
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EBADF) {
      readOnly_ = true;
      return;
    }
    if ((errno != EACCES && errno != EAGAIN) || waited >= waitMs) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    waited += kStepMs;
  }
}

FirstByteLock::~FirstByteLock() {
  if (!held_) return;
  int saved = errno;
  SetFirstByteLock(file_.fd(), F_UNLCK);
  errno = saved;
}

}  // namespace msgapi
