// The state of one open base, shared by every Area handle of that base in
// the process: its open files. Nothing read from the files is kept between
// operations; each operation re-reads what it needs (writers under the
// base's lock), so handles and other programs see each other's changes.
#ifndef BRAVIK_MSGAPI_AREA_STORE_H_
#define BRAVIK_MSGAPI_AREA_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "msgapi/area_lock.h"
#include "msgapi/msgapi.h"
#include "msgapi/undo_journal.h"

namespace msgapi {

// Records the code of a failure for LastError.
void SetError(int code);

// The kind's checks of its base (BaseCheck) serve the journal's playback.
class AreaStore : public BaseCheck {
 public:
  ~AreaStore() override = default;
  // Each returns false / 0 after SetError on failure.
  virtual uint32_t HighMsg() = 0;
  virtual uint32_t LowMsg() = 0;
  virtual uint32_t NumMsg() = 0;
  virtual bool ReadMessage(uint32_t n, StoredMessage* out) = 0;
  virtual bool FindForReplace(uint32_t n, MsgId* out) = 0;
  virtual bool WriteNew(const Xmsg& hdr, std::string_view text, std::string_view ctrl, uint32_t* number) = 0;
  virtual bool Replace(const MsgId& target, const Xmsg& hdr, std::string_view text, std::string_view ctrl) = 0;
  virtual bool Kill(const MsgId& id) = 0;
  // Sets id->number to where the message with that id is now.
  virtual bool Locate(MsgId* id) = 0;

  // The lock kept across calls (Area::Hold); holds of several handles nest.
  bool Hold();
  void Release();
  // Lets go of a hold's lock without ending the hold, and takes it again
  // (HoldsSuspended). Suspend is false when there was no hold.
  bool Suspend();
  void Resume();
  // A batch (Area::BeginBatch): the lock is taken once and every change up
  // to EndBatch is one change of the base, with one journal. 0 or the code;
  // a failed change inside the batch undoes all of it, and every later
  // change of the batch fails with that code, as does EndBatch.
  int BeginBatch();
  int EndBatch();
  bool InBatch() const { return batching_; }
  // fdatasync of every file of the base (Area::Sync). False when one fails.
  bool Sync();
  // At open, before the base header is checked: looks at a journal a killed
  // writer left, under the lock when the base may be written (a dry run only
  // says what a run would do). A journal that cannot be played back leaves
  // the base to be read as it is and not written (logged once).
  void PlayBackAtOpen();

 protected:
  // files: the base's files and their names, the first one carries the lock.
  AreaStore(AreaType type, std::string path, std::vector<platform::File*> files, const std::vector<std::string>& names);
  // Takes the lock for one change (inside a hold or another change it is
  // already there) and plays back what a killed writer left; the change
  // then runs until Finish. 0 or the code.
  int Lock(std::optional<FirstByteLock>& lock);
  UndoJournal& journal() { return journal_; }
  // The size of the base's file `index`, kept between Lock and Finish.
  uint64_t FileSize(size_t index) { return journal_.Size(index); }
  // Ends a change: the journal goes when e is 0, else the writes are
  // undone. Returns e.
  int Finish(int e);
  // The kind's own part of a batch: after the lock is taken and the change
  // begun (StartBatch), before the change is committed (FlushBatch: what the
  // kind held back goes to the files), and after the change was undone or
  // committed (DropBatch: nothing held back stays).
  virtual int StartBatch() { return kErrNone; }
  virtual int FlushBatch() { return kErrNone; }
  virtual void DropBatch() {}
  // Logs that a message's control lines were cut to kMaxControlLine.
  void ReportCutLines(size_t count, size_t limit = kMaxControlLine) const;

 private:
  int TakeLock(std::optional<FirstByteLock>& lock);
  // Plays back what a killed writer left, under a lock already held. 0, or
  // kErrAccess when the journal stops the base (logged).
  int PlayBackLocked();

  AreaType type_;
  std::string path_;
  platform::File* lockFile_;
  int lockDepth_ = 0;
  int holds_ = 0;
  std::optional<FirstByteLock> hold_;
  std::optional<FirstByteLock> batch_;
  bool batching_ = false;
  int batchError_ = 0;
  std::vector<platform::File*> files_;
  UndoJournal journal_;
  bool stopped_ = false;  // the journal could not be played back: not written
};

// The journal beside a base: <path>.sqd-journal or <path>.jhr-journal.
std::string JournalPath(AreaType type, const std::string& path);

// Open (or create, as the mode says) the files of a base; null after
// SetError.
std::unique_ptr<AreaStore> OpenSquishStore(const std::string& path, AreaMode mode);
std::unique_ptr<AreaStore> OpenJamStore(const std::string& path, AreaMode mode);

// Opens a base file for reading and writing, or only for reading when the
// file may not be written (writes then fail with kErrAccess).
platform::File OpenBaseFile(const std::string& path);
// Creates the directory of a base path when it is missing.
void MakeBaseDir(const std::string& path);
// A new base is made so that a kill leaves either no base or a whole one:
// its other files first (an empty one a creation cut short left is taken
// again), then the file that holds the base header, written whole under no
// name and named last, never over an existing one. Both are open, read and
// write; not open when they could not be made (errno: EEXIST when the base
// is there after all).
platform::File CreateBaseFile(const std::string& path);
platform::File CreateHeaderFile(const std::string& path, std::string_view header);
// Reads exactly n bytes at offset into out; false when the file is shorter
// (then nothing is allocated, whatever n says).
bool ReadAt(platform::File& f, uint64_t offset, size_t n, std::string* out);
// The same for a file whose size is known (AreaStore::FileSize).
bool ReadAt(platform::File& f, uint64_t size, uint64_t offset, size_t n, std::string* out);
// The current local wall-clock time as JAM stores it.
uint32_t LocalNowSeconds();
// The lock-failure code: kErrAccess for a base opened read-only, else kErrShare.
int LockFailure(bool readOnly);

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_AREA_STORE_H_
