// The undo journal of a Squish or JAM base: every write of a change to a
// base is described in <base>.<ext>-journal before it is made, and the
// journal is emptied when the change is complete (the empty file stays for
// the next change). A writer killed in the middle of a change leaves the
// journal; the next writer that takes the base's lock looks at it before it
// reads anything.
//
// The base is not ours alone: a tosser writes it too, and a sysop restores
// it from a backup or lets a tosser make it anew. So the journal records
// what the change wrote as well as what it overwrote, and it is played back
// only onto a base that is still exactly as the change left it:
//  * every file is the one the change wrote (same device and inode);
//  * every write of the change holds its new bytes (checksum), except the
//    last, which may not have happened yet or been cut short (then its range
//    holds the old bytes, or new bytes up to some point and the old ones
//    behind, or it is an append cut short);
//  * every file has the size the change left it (nothing appended behind).
// Then the old bytes go back, the last write first, and every file is cut
// back to its size before the change (Replay::Undone). Otherwise another
// program has written since (Replay::OthersWrote): nothing is put back or
// cut (that program may have written the same bytes in the same places: they
// are its own), and a base that does not read whole is mended by its kind,
// dropping what the change appended and is still there; or a file was
// replaced (Replay::Replaced): nothing is touched. Either way the journal is
// emptied.
//
// Journal file, little-endian:
//   "BVUNDO2\n"; the number of files (u32); for each file its device (u64),
//   inode (u64) and size before the change (u64); a checksum of all that
//   (u64). Then one entry per write, each on disk before the write:
//   the file's index (u32), the offset (u64), the length of the new bytes
//   (u32), a checksum of the new bytes (u64), the length of the old bytes
//   (u32), the old bytes (what the file held in the range, up to its size
//   at that moment), as many of the new bytes as there are old ones (the
//   new bytes over them: a write a kill cut short is told from another
//   program's), a checksum of the entry (u64).
// A torn last entry (checksum wrong) describes a write that never happened
// and is ignored; a header cut short means that nothing was written.
//
// A journal of the earlier format ("BVUNDO1\n": the sizes before and the old
// bytes of the original contents only) says nothing of what was written: it
// is played back only when no file shrank below its size before, the base
// had been made then, and the base does not read whole as it is; else it is
// left, and emptied.
//
// The journal is opened only as a regular file of the running user, never
// through a symbolic link; one that is not (Replay::Refused) or that is not
// a journal at all (Replay::Damaged) is kept, and its base is read as it is.
//
// Within one change (BeginChange to Commit or Abort, all under the base's
// lock) the files change only by this journal's writes, so their sizes are
// asked of the system once and then kept; and old bytes the caller read
// under the lock can be handed in (Keep), so that they are not read again.
#ifndef BRAVIK_MSGAPI_UNDO_JOURNAL_H_
#define BRAVIK_MSGAPI_UNDO_JOURNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace msgapi {

// What the base's kind does for a journal that was not played back whole.
class BaseCheck {
 public:
  virtual ~BaseCheck() = default;
  // Whether the base, as it is on disk, reads whole.
  virtual bool Whole() = 0;
  // Mends what a change cut short left that is not whole, dropping only
  // that change's own messages: `ours` are the offsets in the base's first
  // file where the change appended bytes that are still there. How many it
  // dropped or mended.
  virtual size_t Mend(const std::vector<uint64_t>& ours) {
    (void)ours;
    return 0;
  }
};

class UndoJournal {
 public:
  // files: the base's open files, in a fixed order, and their names (for
  // their device and inode); they outlive the journal.
  UndoJournal(std::string path, std::vector<platform::File*> files, const std::vector<std::string>& names);

  const std::string& path() const { return path_; }

  // A change starts, under the base's lock: sizes are kept from here until
  // Commit or Abort.
  void BeginChange();
  // The size of file `index`: kept within a change, else asked each time.
  uint64_t Size(size_t index);
  // `old` are the bytes of file `index` at offset as they are now, read
  // under the lock: a later write into them takes its old bytes from here
  // (until something is written there). False never (kept for callers).
  bool Keep(size_t index, uint64_t offset, std::string_view old);

  // Writes bytes into file `index` at offset, described in the journal
  // first. False when the journal or the write fails (the caller Aborts).
  bool Write(size_t index, std::string_view bytes, uint64_t offset);
  // The change is complete: the journal is emptied. False when it cannot
  // be (the caller then Aborts: a full journal would undo the change).
  bool Commit();
  // The change failed: what was written is undone and the journal emptied.
  // False when the undo failed (the journal then stays for the next writer).
  bool Abort();

  enum class Replay {
    Nothing,      // no journal, an empty one, or one whose header was cut short
    Undone,       // the base was as the change left it: undone
    OthersWrote,  // written since by another program: not undone
    Replaced,     // a file of the base was replaced: not undone, untouched
    OldKept,      // of the earlier format and the base reads whole: not undone
    Damaged,      // not a journal: kept
    Refused,      // a link, a directory, not a regular file of ours: kept
    Failed,       // the base could not be read or written: kept
  };
  struct Outcome {
    Replay replay = Replay::Nothing;
    size_t mended = 0;  // what BaseCheck::Mend did
    bool whole = true;  // OthersWrote, OldKept: the base reads whole after
  };
  // Under the base's lock, before anything is read: looks at a journal a
  // killed writer left (one that is not empty). check may be null.
  Outcome PlayBackLeftOver(BaseCheck* check);
  // What PlayBackLeftOver would do, changing nothing (a dry run).
  Outcome Examine(BaseCheck* check);

 private:
  struct Identity {
    uint64_t dev = 0, ino = 0;
  };
  bool Start();
  bool Clear();
  bool OldBytes(size_t index, uint64_t offset, size_t n, uint64_t size, std::string* out);
  void EndChange();
  Outcome PlayBack(BaseCheck* check, bool abort, bool write);

  std::string path_;
  std::vector<platform::File*> files_;
  std::vector<Identity> ids_;
  platform::File file_;  // kept open between changes
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool active_ = false;  // a change is under way and has reached the journal
  uint64_t end_ = 0;
  std::string pending_;  // the header, until the first write
  struct Kept {
    size_t index;
    uint64_t offset;
    std::string bytes;
  };
  std::vector<Kept> kept_;      // from Keep, until written over
  bool inChange_ = false;       // between BeginChange and Commit or Abort
  std::vector<int64_t> known_;  // sizes within a change, -1 where not asked yet
  bool usable_ = true;          // false: the journal cannot be made here (read-only directory)
};

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_UNDO_JOURNAL_H_
