// The lock every Linux program that writes Squish or JAM bases takes: a
// POSIX record write lock on byte 0 (length 1) of the .sqd or .jhr file,
// tried again and again until it is granted or the wait is over.
#ifndef BRAVIK_MSGAPI_AREA_LOCK_H_
#define BRAVIK_MSGAPI_AREA_LOCK_H_

#include "core/platform.h"

namespace msgapi {

// Holds the lock for its lifetime. The file must stay open meanwhile: closing
// any descriptor of the file drops the process's locks on it, which is why
// one process keeps one set of descriptors per base (see AreaStore).
//
// Record locks belong to the process, not to a descriptor or a section: a
// second lock of the same byte is granted at once and the first unlock ends
// both. So sections nest through a depth count kept with the file: only the
// outermost section locks and unlocks.
class FirstByteLock {
 public:
  FirstByteLock(platform::File& file, int* depth, int waitMs);
  ~FirstByteLock();
  FirstByteLock(const FirstByteLock&) = delete;
  FirstByteLock& operator=(const FirstByteLock&) = delete;

  bool held() const { return held_; }
  // Held, and taken by this section (not inside an outer one): what others
  // wrote before is to be looked at.
  bool outermost() const { return fresh_; }
  // When not held: true if the descriptor cannot take a write lock at all
  // (the base was opened read-only).
  bool readOnly() const { return readOnly_; }

 private:
  platform::File& file_;
  int* depth_;
  bool held_ = false;
  bool fresh_ = false;
  bool readOnly_ = false;
};

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_AREA_LOCK_H_
