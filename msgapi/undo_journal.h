// The undo journal of a Squish or JAM base: every change to a base writes
// the bytes it is about to overwrite into <base>.<ext>-journal first, and
// empties the journal when the change is complete (the empty file stays for
// the next change). A writer killed in the
// middle of a change leaves the journal; the next writer that takes the
// base's lock plays it back (old bytes written back in reverse order, every
// file cut back to its size before the change) before it reads anything, so
// a change is either whole or not there at all.
//
// Journal file: "BVUNDO1\n", the number of files (u32) and the size of each
// before the change (u64), a checksum of those bytes (u64); then one entry
// per write into bytes the files had before the change (appends need none):
// the file's index (u32), the offset (u64), the length of the old bytes
// (u32), the old bytes, a checksum of the entry (u64). Little-endian.
// Each entry is on disk before the write it protects, so a torn last entry
// (checksum wrong) protects a write that never happened and is ignored; a
// torn header means that nothing was written to the base.
//
// Within one change (BeginChange to Commit or Abort, all under the base's
// lock) the files change only by this journal's writes, so their sizes are
// asked of the system once and then kept; and old bytes the caller read
// under the lock can be handed in (Keep) before the first write, so that
// the header and that entry go to disk in one write.
#ifndef BRAVIK_MSGAPI_UNDO_JOURNAL_H_
#define BRAVIK_MSGAPI_UNDO_JOURNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace msgapi {

class UndoJournal {
 public:
  // files: the base's open files, in a fixed order; they outlive the journal.
  UndoJournal(std::string path, std::vector<platform::File*> files);

  const std::string& path() const { return path_; }

  // A change starts, under the base's lock: sizes are kept from here until
  // Commit or Abort.
  void BeginChange();
  // The size of file `index`: kept within a change, else asked each time.
  uint64_t Size(size_t index);
  // Journals `old`, the bytes of file `index` at offset as they are before
  // any write of this change, ahead of the writes that will overwrite them;
  // a later Write inside those bytes then needs no entry of its own. False
  // as for Write.
  bool Keep(size_t index, uint64_t offset, std::string_view old);

  // Writes bytes into file `index` at offset, the old bytes saved first.
  // False when the journal or the write fails (the caller then Aborts).
  bool Write(size_t index, std::string_view bytes, uint64_t offset);
  // The change is complete: the journal is emptied. False when it cannot
  // be (the caller then Aborts: a full journal would undo the change).
  bool Commit();
  // The change failed: what was written is undone and the journal emptied.
  // False when the undo failed (the journal then stays for the next writer).
  bool Abort();

  enum class Replay { Nothing, Undone, Failed };
  // Under the base's lock, before anything is read: plays back a journal a
  // killed writer left (one that is not empty). Failed: the journal is
  // damaged in a way that cannot be a torn write, or the base could not be
  // written; it is kept.
  Replay PlayBackLeftOver();

 private:
  bool Start();
  bool Clear();
  // True when [offset, offset + n) of file `index` is in an entry already.
  bool Covered(size_t index, uint64_t offset, size_t n) const;
  void AddEntry(std::string& out, size_t index, uint64_t offset, std::string_view old);
  void EndChange();
  static Replay PlayBack(const std::string& journal, const std::vector<platform::File*>& files);

  std::string path_;
  std::vector<platform::File*> files_;
  platform::File file_;  // kept open between changes
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool active_ = false;  // a change is under way
  uint64_t end_ = 0;
  std::vector<uint64_t> sizes_;  // of the files before the change
  std::string pending_;          // the header and kept entries, until the first write
  struct Range {                 // the bytes of one entry
    size_t index;
    uint64_t offset;
    uint64_t length;
  };
  std::vector<Range> entries_;  // of this change
  bool inChange_ = false;       // between BeginChange and Commit or Abort
  std::vector<int64_t> known_;  // sizes within a change, -1 where not asked yet
  bool usable_ = true;          // false: the journal cannot be made here (read-only directory)
};

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_UNDO_JOURNAL_H_
