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
  static Replay PlayBack(const std::string& journal, const std::vector<platform::File*>& files);

  std::string path_;
  std::vector<platform::File*> files_;
  platform::File file_;  // kept open between changes
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool active_ = false;  // a change is under way
  uint64_t end_ = 0;
  std::vector<uint64_t> sizes_;  // of the files before the change
  std::string pending_;          // the header, until the first write
  bool usable_ = true;           // false: the journal cannot be made here (read-only directory)
};

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_UNDO_JOURNAL_H_
