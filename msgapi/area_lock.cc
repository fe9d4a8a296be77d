#include "msgapi/area_lock.h"

#include <fcntl.h>

#include <algorithm>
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

// Tries at growing intervals (1 ms up to 50 ms): a lock held for one message
// by another copy is usually free again within a millisecond or two.
FirstByteLock::FirstByteLock(platform::File& file, int* depth, int waitMs) : file_(file), depth_(depth) {
  if (*depth_ > 0) {
    ++*depth_;
    held_ = true;
    return;
  }
  constexpr int kMaxStepMs = 50;
  int waited = 0;
  int step = 1;
  for (;;) {
    if (SetFirstByteLock(file_.fd(), F_WRLCK) == 0) {
      held_ = true;
      fresh_ = true;
      *depth_ = 1;
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EBADF) {
      readOnly_ = true;
      return;
    }
    if ((errno != EACCES && errno != EAGAIN) || waited >= waitMs) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    waited += step;
    step = std::min(step * 2, kMaxStepMs);
  }
}

FirstByteLock::~FirstByteLock() {
  if (!held_) return;
  if (--*depth_ > 0) return;
  int saved = errno;
  SetFirstByteLock(file_.fd(), F_UNLCK);
  errno = saved;
}

}  // namespace msgapi
