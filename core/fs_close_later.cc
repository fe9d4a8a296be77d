// The closing of files already removed from their directory, on a thread of
// its own. The last close of a removed file is where the file system frees
// its inode and blocks, the dearest step of deleting a message; nothing
// waits for it, so the program goes on with the next message meanwhile.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>

#include "core/platform.h"

namespace platform {

namespace {

// At most this many descriptors wait or are being closed; a descriptor
// beyond them is closed at once, so that a slow disk (or a thread that is
// not scheduled on a busy machine) never runs the process out of
// descriptors.
constexpr size_t kMaxWaiting = 64;
// The thread is woken for this many at a time: a wake-up per file would cost
// more than the close it saves.
constexpr size_t kWakeAt = 32;

struct Closer {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  int waiting[kMaxWaiting] = {};
  size_t head = 0;
  size_t count = 0;
  size_t closing = 0;  // taken by the thread, not closed yet
  bool started = false;
  bool failed = false;  // no thread could be made: every close is done at once
};

// Never destroyed: the thread may still wait on it while the process exits.
Closer& TheCloser() {
  static Closer* closer = new Closer;
  return *closer;
}

void* CloseLoop(void*) {
  Closer& c = TheCloser();
  int fds[kMaxWaiting];
  for (;;) {
    pthread_mutex_lock(&c.mutex);
    while (c.count < kWakeAt) pthread_cond_wait(&c.wake, &c.mutex);
    const size_t n = c.count;
    for (size_t i = 0; i < n; ++i) fds[i] = c.waiting[(c.head + i) % kMaxWaiting];
    c.head = (c.head + n) % kMaxWaiting;
    c.count = 0;
    c.closing = n;
    pthread_mutex_unlock(&c.mutex);
    for (size_t i = 0; i < n; ++i) ::close(fds[i]);
    pthread_mutex_lock(&c.mutex);
    c.closing = 0;
    pthread_mutex_unlock(&c.mutex);
  }
  return nullptr;
}

// The thread takes no signal: the handlers run on the program's own thread,
// where the log and the busy flags are.
bool StartCloser() {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  const bool ok = pthread_create(&thread, &attr, CloseLoop, nullptr) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

}  // namespace

void CloseRemovedLater(File f) {
  if (!f.IsOpen()) return;
  Closer& c = TheCloser();
  pthread_mutex_lock(&c.mutex);
  if (!c.started && !c.failed) {
    c.started = StartCloser();
    c.failed = !c.started;
  }
  if (c.started && c.count + c.closing < kMaxWaiting) {
    c.waiting[(c.head + c.count) % kMaxWaiting] = f.Release();
    if (++c.count == kWakeAt) pthread_cond_signal(&c.wake);
  }
  pthread_mutex_unlock(&c.mutex);
  f.Close();  // no thread, or too many waiting
}

}  // namespace platform
