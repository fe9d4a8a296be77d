/*
 * Holds the process-wide API state, opens areas over shared stores, and supplies the stores with
 * file, lock and journal handling. Area::Open reuses a live store with the same main file and
 * type; areas and messages share ownership of it, so it lasts as long as one of them does. A
 * change takes the lock, which first plays back a leftover journal when it is the outermost one,
 * then begins a journal change and ends in Finish, which commits or undoes it. A batch stretches
 * that one change over many calls. Failures are left in lastError, which most Area and Message
 * calls clear on entry.
 */
#include "msgapi/msgapi.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <utility>

#include "core/log_stream.h"
#include "core/settings.h"
#include "msgapi/area_store.h"

namespace msgapi {

namespace {

// Base files are told apart by device and inode of their main file, so that
// two spellings of one path share one store.
using FileKey = std::pair<uint64_t, uint64_t>;

// The map holds weak pointers, so it does not keep a base open. An entry whose store has gone
// stays until Area::Open meets its key again.
struct ApiState {
  bool open = false;
  uint16_t defaultZone = 0;
  int lastError = 0;
  LockWaits lockWaits;
  std::map<std::pair<FileKey, AreaType>, std::weak_ptr<AreaStore>> stores;
  std::set<std::string> told;  // journals that stop their base, logged once
};

ApiState& State() {
  static ApiState state;
  return state;
}

std::string MainFile(const std::string& path, AreaType type) {
  return path + (type == AreaType::Squish ? ".sqd" : ".jhr");
}

// On false the key is left unset, so callers must not use it.
bool KeyOf(const std::string& file, FileKey* key) {
  platform::FileInfo info = platform::Stat(file);
  if (!info.exists || info.isDir) return false;
  *key = FileKey(static_cast<uint64_t>(info.dev), static_cast<uint64_t>(info.ino));
  return true;
}

}  // namespace

// Areas still open keep their stores, but a later Area::Open no longer finds them in the map and
// makes a store of its own.
void ResetApiState() { State() = ApiState(); }

void SetError(int code) { State().lastError = code; }

int LastError() { return State().lastError; }
void ClearError() { State().lastError = kErrNone; }
LockWaits& LockWaitTimes() { return State().lockWaits; }

Numbering NumberingOf(AreaType type) {
  return type == AreaType::Squish ? Numbering::ShiftsAfterKill : Numbering::StableAfterKill;
}

// Opens are not counted: a second call just replaces the zone, and one CloseApi closes whatever
// number of opens came before. A refused version leaves the state as it was, apart from the error.
bool OpenApi(int version, uint16_t defaultZone) {
  if (version != 1) {
    SetError(kErrBadArg);
    return false;
  }
  State().open = true;
  State().defaultZone = defaultZone;
  SetError(kErrNone);
  return true;
}

void CloseApi() { State().open = false; }

bool ApiIsOpen() { return State().open; }

// Looks only at whether the files exist; their contents are not read.
bool Validate(AreaType type, const std::string& path) {
  if (path.empty()) return false;
  if (type == AreaType::Squish) {
    return platform::FileExists(path + ".sqd") && platform::FileExists(path + ".sqi");
  }
  return platform::FileExists(path + ".jhr") && platform::FileExists(path + ".jdt") &&
         platform::FileExists(path + ".jdx");
}

// ---- Helpers of the stores ----------------------------------------------------

platform::File OpenBaseFile(const std::string& path) {
  platform::File f = platform::Open(path, platform::OpenMode::ReadWrite);
  // Only a refusal of write access leads to a read-only try. Other failures, such as a missing
  // file, return at once with errno still telling why.
  if (!f.IsOpen() && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    f = platform::Open(path, platform::OpenMode::Read);
  }
  return f;
}

void MakeBaseDir(const std::string& path) {
  std::string dir(platform::DirPart(path));
  if (!dir.empty() && !platform::IsDirectory(dir)) platform::MakeDirs(dir);
}

// A name already taken is accepted only when its file is empty; a file with data is never handed
// out as newly created.
platform::File CreateBaseFile(const std::string& path) {
  platform::File f = platform::Open(path, platform::OpenMode::CreateNew);
  if (f.IsOpen() || errno != EEXIST) return f;
  f = platform::Open(path, platform::OpenMode::ReadWrite);
  if (f.IsOpen() && f.Size() == 0) return f;
  // Set again by hand, since the second open or Size may have changed errno and callers are to see
  // that the name is taken.
  errno = EEXIST;
  return platform::File();
}

// In both ways below the header is written before the file gets its final name, so nobody can open
// path and find half a header.
platform::File CreateHeaderFile(const std::string& path, std::string_view header) {
  platform::File f = platform::CreateUnnamedFile(std::string(platform::DirPart(path)));
  if (f.IsOpen()) {
    if (!f.Write(header)) return platform::File();
    if (platform::LinkUnnamedFile(f, path))
      return platform::Open(path, platform::OpenMode::ReadWrite);  // an unnamed file is open for writing only
    // ENOSYS alone moves on to the temporary file; for other failures the caller gets a closed
    // file and the errno of the link.
    if (errno != ENOSYS) return platform::File();
  }
  // No unnamed files here: under a private name, renamed into place.
  std::string tmp;
  f = platform::CreateTempFile(std::string(platform::DirPart(path)), ".bravik-base-", tmp);
  if (!f.IsOpen()) return f;
  if (!f.Write(header) || !platform::RenameNoReplace(tmp, path)) {
    // Removing the temporary file may change errno, so the cause of the failure is kept across it.
    const int err = errno;
    platform::RemoveFile(tmp);
    errno = err;
    return platform::File();
  }
  return f;
}

// Asks for the file size on each call; the overload below takes a size the caller already has.
// Zero bytes can be read at any offset, even past the end.
bool ReadAt(platform::File& f, uint64_t offset, size_t n, std::string* out) {
  out->clear();
  if (n == 0) return true;
  const int64_t size = f.Size();
  return size >= 0 && ReadAt(f, static_cast<uint64_t>(size), offset, n, out);
}

// The bounds test subtracts instead of adding, because offset + n could wrap on damaged values.
// With size 100 and offset 90, n = 10 is read and n = 11 is refused.
bool ReadAt(platform::File& f, uint64_t size, uint64_t offset, size_t n, std::string* out) {
  out->clear();
  if (n == 0) return true;
  // A length read from a damaged file may be anything: nothing is allocated
  // for bytes the file does not hold.
  if (offset > size || n > size - offset) {
    errno = 0;  // as a short read leaves it
    return false;
  }
  out->assign(n, '\0');
  return f.PRead(out->data(), n, offset);
}

// Being local time, the result can step back when daylight saving ends, so it does not order
// events strictly. The fields of struct tm count years from 1900 and months from 0.
uint32_t LocalNowSeconds() {
  struct tm t = platform::LocalTime(platform::Now());
  CivilTime c;
  c.year = t.tm_year + 1900;
  c.month = t.tm_mon + 1;
  c.day = t.tm_mday;
  c.hour = t.tm_hour;
  c.minute = t.tm_min;
  c.second = t.tm_sec;
  return SecondsFromCivil(c);
}

// A lock that failed on a read-only file is a matter of access; otherwise somebody else has it and
// a later try may succeed.
int LockFailure(bool readOnly) { return readOnly ? kErrAccess : kErrShare; }

// ---- Locks and the journal -------------------------------------------------------

namespace {

const char* KindName(AreaType type) { return type == AreaType::Squish ? "Squish" : "JAM"; }

int WaitOf(AreaType type) { return type == AreaType::Squish ? LockWaitTimes().squishMs : LockWaitTimes().jamMs; }

// One line for what was found; a journal that stops its base is told once
// per process, however often the base is opened.
void Report(AreaType type, const std::string& path, const std::string& journal, const UndoJournal::Outcome& r,
            bool dry) {
  const std::string base = std::string(KindName(type)) + " base " + path + ": ";
  const std::string would =
      dry ? "a run would leave a change cut short as it is: " : "a change cut short by an earlier run was not undone: ";
  const std::string whole = r.whole ? "" : " The base does not read whole: check it.";
  if (r.replay == UndoJournal::Replay::Nothing) return;
  // A dry run opens a base more than once, and says it once.
  if (dry && !State().told.insert(journal).second) return;
  // Outcomes in this switch leave the base writable and return here. Those that stop it fall
  // through to the second switch, which has to agree with Stops().
  switch (r.replay) {
    case UndoJournal::Replay::Undone:
      if (dry) {
        Log().Level(200) << base << "a run would first undo a change cut short (" << journal << ")." << '\n';
      } else {
        Log().Level(101) << base << "a change cut short by an earlier run was undone (" << journal << ")." << '\n';
      }
      return;
    case UndoJournal::Replay::OthersWrote: {
      std::string done;
      if (r.mended > 0) done += ", " + std::to_string(r.mended) + " of its messages dropped or counts mended";
      Log().Level(dry ? 200 : 101) << base << would << "another program has written the base since (" << journal
                                   << "); its messages are kept" << done << "." << whole << '\n';
      return;
    }
    case UndoJournal::Replay::Replaced:
      Log().Level(dry ? 200 : 101) << base << would << "its files were replaced since (" << journal
                                   << "); the base is left as it is." << '\n';
      return;
    case UndoJournal::Replay::OldKept:
      Log().Level(dry ? 200 : 101) << base << would << "the journal " << journal
                                   << " is of an earlier version and the base reads whole; it is left as it is."
                                   << '\n';
      return;
    default: break;
  }
  // A dry run has already put the journal into told above, so testing it again here would swallow
  // the message.
  if (!dry && !State().told.insert(journal).second) return;
  switch (r.replay) {
    case UndoJournal::Replay::Damaged:
      Log().Level(100) << base << "its journal " << journal
                       << " is damaged; the base is read as it is and not written. Remove the journal once the base "
                          "is checked."
                       << '\n';
      return;
    case UndoJournal::Replay::Refused:
      Log().Level(100) << base << "its journal " << journal
                       << " is not a regular file of this user (a link, a directory, another user's file); the base "
                          "is read as it is and not written. Remove it once the base is checked."
                       << '\n';
      return;
    default:
      Log().Level(100) << base << "unable to play back " << journal
                       << "; the base is read as it is and not written. Remove the journal once the base is checked."
                       << '\n';
      return;
  }
}

// After these outcomes PlayBackLocked refuses the lock for writing. A new Replay value needs a
// decision here and in both switches of Report.
bool Stops(UndoJournal::Replay r) {
  return r == UndoJournal::Replay::Damaged || r == UndoJournal::Replay::Refused || r == UndoJournal::Replay::Failed;
}

}  // namespace

std::string JournalPath(AreaType type, const std::string& path) {
  return path + (type == AreaType::Squish ? ".sqd-journal" : ".jhr-journal");
}

// files must not be empty, as its first entry becomes the lock file, and the files pointed to must
// outlive the store. Members are initialised in order of declaration, so journal_, which reads
// path_ and moves files away, has to be declared after path_, lockFile_ and files_.
AreaStore::AreaStore(AreaType type, std::string path, std::vector<platform::File*> files,
                     const std::vector<std::string>& names)
    : type_(type),
      path_(std::move(path)),
      lockFile_(files[0]),
      files_(files),
      journal_(JournalPath(type, path_), std::move(files), names) {}

// Runs with the outermost lock just taken. Once stopped_ is set, later calls fail at once and do
// not look at the journal again.
int AreaStore::PlayBackLocked() {
  if (stopped_) return kErrAccess;
  if (Run().dryRun) return kErrNone;  // said at the open; the base is read as it is
  const UndoJournal::Outcome r = journal_.PlayBackLeftOver(this);
  Report(type_, path_, journal_.path(), r, false);
  if (!Stops(r.replay)) return kErrNone;
  stopped_ = true;
  return kErrAccess;
}

void AreaStore::PlayBackAtOpen() {
  platform::FileInfo info = platform::StatSize(journal_.path());
  if (info.exists && !info.isDir && info.size == 0) return;
  // Only a journal known to be absent is passed over. If the lookup failed for another reason, the
  // lock is still taken, so that the play-back gets to judge it.
  if (!info.exists && errno == ENOENT) return;
  if (Run().dryRun) {  // changes nothing: the base is read as it is
    const UndoJournal::Outcome r = journal_.Examine(this);
    Report(type_, path_, journal_.path(), r, true);
    stopped_ = Stops(r.replay);
    return;
  }
  // The play-back is a side effect of taking the lock, which goes again when this local leaves
  // scope.
  std::optional<FirstByteLock> lock;
  TakeLock(lock);  // read-only, or another writer has it and plays it back
}

bool AreaStore::Sync() {
  bool ok = true;
  // DataSync stands first so that each file is synced even after one has failed; with ok in front
  // the rest would be skipped.
  for (platform::File* f : files_) ok = f->DataSync() && ok;
  return ok;
}

// Only the outermost lock plays back: a nested one may sit inside a batch whose own journal is in
// use. On failure the optional stays filled, and after a failed play-back the lock is still held,
// so callers that pass a member must reset it.
int AreaStore::TakeLock(std::optional<FirstByteLock>& lock) {
  lock.emplace(*lockFile_, &lockDepth_, WaitOf(type_));
  if (!lock->held()) return LockFailure(lock->readOnly());
  return lock->outermost() ? PlayBackLocked() : kErrNone;
}

// Inside a batch the lock is there already and the change is the batch's.
int AreaStore::Lock(std::optional<FirstByteLock>& lock) {
  // The batch has been undone already, so later changes get its first error instead of being
  // written on their own.
  if (batching_ && batchError_ != kErrNone) return batchError_;
  int e = TakeLock(lock);
  if (e == kErrNone && !batching_) journal_.BeginChange();
  return e;
}

// A change of a batch that fails undoes the whole batch: the journal holds
// the sizes and bytes from before the batch, not from before the change.
int AreaStore::Finish(int e) {
  if (batching_) {
    if (e != kErrNone && batchError_ == kErrNone) {
      batchError_ = e;
      journal_.Abort();
      DropBatch();
    }
    return e;
  }
  // Reached outside a batch and from EndBatch. A failed commit is undone like a failed change, and
  // reported as kErrNoDiskSpace when there was no earlier error.
  if (e == kErrNone && journal_.Commit()) return kErrNone;
  journal_.Abort();
  return e == kErrNone ? kErrNoDiskSpace : e;
}

// Batches of a store do not nest: a second one is refused with kErrBadArg. The lock in batch_ is
// held until EndBatch.
int AreaStore::BeginBatch() {
  if (batching_) return kErrBadArg;
  int e = TakeLock(batch_);
  if (e != kErrNone) {
    batch_.reset();
    return e;
  }
  journal_.BeginChange();
  // Set before StartBatch, so that a Lock made in there joins this batch and does not begin a
  // change of its own.
  batching_ = true;
  batchError_ = kErrNone;
  e = StartBatch();
  if (e != kErrNone) {
    batching_ = false;
    // The undo has to come before batch_ is reset, while the lock still keeps other writers out.
    journal_.Abort();
    DropBatch();
    batch_.reset();
  }
  return e;
}

int AreaStore::EndBatch() {
  if (!batching_) return kErrNone;
  int e = batchError_;
  // Flushing happens with batching_ still set, so its changes belong to the batch; Finish needs it
  // cleared to commit.
  if (e == kErrNone) e = FlushBatch();
  batching_ = false;
  // Tests batchError_ again and not e, because a change made during FlushBatch may have failed and
  // undone the batch by itself.
  if (batchError_ == kErrNone) e = Finish(e);  // else undone already
  DropBatch();
  batchError_ = kErrNone;
  batch_.reset();
  return e;
}

void AreaStore::ReportCutLines(size_t count, size_t limit) const {
  if (count == 0) return;
  Log().Level(101) << KindName(type_) << " base " << path_ << ": " << static_cast<unsigned long>(count)
                   << " control line(s) longer than " << static_cast<unsigned long>(limit)
                   << " bytes cut to that length." << '\n';
}

// Only the first hold takes the lock; the rest are counted, so three holds need three releases. A
// failed first hold leaves the count at 0 and owes no release.
bool AreaStore::Hold() {
  if (holds_ > 0) {
    ++holds_;
    return true;
  }
  int e = TakeLock(hold_);
  if (e != kErrNone) {
    hold_.reset();
    SetError(e);
    return false;
  }
  holds_ = 1;
  return true;
}

void AreaStore::Release() {
  if (holds_ > 0 && --holds_ == 0) hold_.reset();
}

// True only when a lock was really dropped, so HoldsSuspended resumes just those stores. holds_
// keeps its count meanwhile.
bool AreaStore::Suspend() {
  if (holds_ == 0 || !hold_) return false;
  hold_.reset();
  return true;
}

// When the lock cannot be had again, the hold goes on without it: every
// change still takes the lock for itself.
void AreaStore::Resume() {
  // The holds may have been released during the suspension, and then there is nothing to take
  // back.
  if (holds_ == 0 || hold_) return;
  // A failed TakeLock leaves hold_ filled, which would pass for a held lock, hence the reset.
  if (TakeLock(hold_) != kErrNone) hold_.reset();
}

HoldsSuspended::HoldsSuspended() {
  for (auto& [key, weak] : State().stores) {
    std::shared_ptr<AreaStore> store = weak.lock();
    // The shared pointer keeps the store alive until the destructor has resumed it, even if its
    // last Area goes away in between.
    if (store && store->Suspend()) suspended_.push_back(std::move(store));
  }
}

HoldsSuspended::~HoldsSuspended() {
  for (const std::shared_ptr<AreaStore>& store : suspended_) store->Resume();
}

// ---- Area -----------------------------------------------------------------------

Area::Area(std::shared_ptr<AreaStore> store, std::string path, AreaType type)
    : store_(std::move(store)), path_(std::move(path)), type_(type) {}

// A batch still open is ended here, and committed unless it failed. Its result shows only in
// LastError, which this destructor sets even without a batch, so read an earlier error before
// destroying the area.
Area::~Area() {
  EndBatch();
  Release();
}

std::unique_ptr<Area> Area::Open(const std::string& path, AreaMode mode, AreaType type) {
  SetError(kErrNone);
  if (path.empty()) {
    SetError(kErrBadName);
    return nullptr;
  }
  if (type != AreaType::Squish && type != AreaType::Jam) {
    SetError(kErrBadArg);
    return nullptr;
  }
  auto& stores = State().stores;
  FileKey key;
  // Create skips the search and goes straight to the store's own open. For the other modes a live
  // store is shared whatever mode it was opened with.
  if (mode != AreaMode::Create && KeyOf(MainFile(path, type), &key)) {
    auto it = stores.find({key, type});
    if (it != stores.end()) {
      if (std::shared_ptr<AreaStore> shared = it->second.lock()) {
        return std::unique_ptr<Area>(new Area(std::move(shared), path, type));
      }
      stores.erase(it);
    }
  }
  std::unique_ptr<AreaStore> opened = type == AreaType::Squish ? OpenSquishStore(path, mode) : OpenJamStore(path, mode);
  if (!opened) return nullptr;
  std::shared_ptr<AreaStore> store(std::move(opened));
  // The key is worked out afresh, since the main file may have come into being only during the
  // open. If that fails the store still works but is not shared.
  if (KeyOf(MainFile(path, type), &key)) stores[{key, type}] = store;
  return std::unique_ptr<Area>(new Area(std::move(store), path, type));
}

uint32_t Area::HighMsg() {
  SetError(kErrNone);
  return store_->HighMsg();
}

uint32_t Area::LowMsg() {
  SetError(kErrNone);
  return store_->LowMsg();
}

uint32_t Area::NumMsg() {
  SetError(kErrNone);
  return store_->NumMsg();
}

// Read loads the whole message now, so later Message::Read calls copy from memory. For Create, n =
// 0 means a new message, while another n must be found now to become the target of the
// replacement.
std::unique_ptr<Message> Area::OpenMsg(MsgMode mode, uint32_t n) {
  SetError(kErrNone);
  std::unique_ptr<Message> msg(new Message(store_, mode, n));
  if (mode == MsgMode::Read) {
    if (!store_->ReadMessage(n, &msg->data_)) return nullptr;
  } else if (mode == MsgMode::Create) {
    if (n != 0 && !store_->FindForReplace(n, &msg->target_)) return nullptr;
  } else {
    SetError(kErrBadArg);
    return nullptr;
  }
  return msg;
}

std::unique_ptr<Message> Area::OpenReplace(const MsgId& id) {
  SetError(kErrNone);
  // Message::Write takes a target numbered 0 for a new message, so such an id cannot be let
  // through. Whether the id exists is left to the store's Replace.
  if (id.number == 0) {
    SetError(kErrBadArg);
    return nullptr;
  }
  std::unique_ptr<Message> msg(new Message(store_, MsgMode::Create, id.number));
  msg->target_ = id;
  return msg;
}

uint32_t Area::NumberOf(const MsgId& id) {
  SetError(kErrNone);
  // Locate may alter the id it is given, so it works on a copy and the caller's stays as it was. 0
  // means not found.
  MsgId at = id;
  return store_->Locate(&at) ? at.number : 0;
}

bool Area::KillMsg(uint32_t n) { return KillMsg(MsgId{n, 0}); }

bool Area::KillMsg(const MsgId& id) {
  SetError(kErrNone);
  return store_->Kill(id);
}

// An area adds at most one to the store's count: repeated calls here need a single Release, while
// two areas on one store count separately.
bool Area::Hold() {
  SetError(kErrNone);
  if (holding_) return true;
  holding_ = store_->Hold();
  return holding_;
}

void Area::Release() {
  if (!holding_) return;
  holding_ = false;
  store_->Release();
}

// Repeating it on the same area is harmless, but a second area on the same store gets kErrBadArg
// while the first one's batch runs.
bool Area::BeginBatch() {
  SetError(kErrNone);
  if (batching_) return true;
  if (int e = store_->BeginBatch()) {
    SetError(e);
    return false;
  }
  batching_ = true;
  return true;
}

bool Area::EndBatch() {
  SetError(kErrNone);
  if (!batching_) return true;
  // Cleared before the result is known, so a failed batch is not ended again by Close or the
  // destructor.
  batching_ = false;
  if (int e = store_->EndBatch()) {
    SetError(e);
    return false;
  }
  return true;
}

bool Area::Sync() {
  SetError(kErrNone);
  if (store_->Sync()) return true;
  SetError(kErrNoDiskSpace);
  return false;
}

// Ends the batch only; a hold lasts until Release or the destructor.
bool Area::Close() {
  SetError(kErrNone);
  return EndBatch();
}

// ---- Message ----------------------------------------------------------------------

Message::Message(std::shared_ptr<AreaStore> store, MsgMode mode, uint32_t number)
    : store_(std::move(store)), mode_(mode), number_(number) {}

Message::~Message() = default;

// Returns the number of text bytes copied. With 100 bytes of text, offset 90 and room for 20, it
// copies and returns 10; at offset 100 it returns 0. Control data is copied from its start on each
// call, cut to the buffer, and its length is not reported.
int64_t Message::Read(Xmsg* hdr, uint32_t textOffset, std::span<char> text, std::span<char> ctrl) {
  SetError(kErrNone);
  if (mode_ != MsgMode::Read) {
    SetError(kErrAccess);
    return -1;
  }
  if (hdr != nullptr) *hdr = data_.header;
  size_t c = std::min(ctrl.size(), data_.ctrl.size());
  std::copy_n(data_.ctrl.data(), c, ctrl.data());
  size_t t = 0;
  if (textOffset < data_.text.size()) {
    t = std::min(text.size(), data_.text.size() - textOffset);
    std::copy_n(data_.text.data() + textOffset, t, text.data());
  }
  return static_cast<int64_t>(t);
}

// A message can be written successfully once. After a failure written_ stays false, so the call
// may be repeated.
bool Message::Write(const Xmsg& hdr, std::string_view text, std::string_view ctrl) {
  SetError(kErrNone);
  if (mode_ != MsgMode::Create) {
    SetError(kErrAccess);
    return false;
  }
  if (written_) {
    SetError(kErrBadArg);
    return false;
  }
  bool ok =
      target_.number == 0 ? store_->WriteNew(hdr, text, ctrl, &number_) : store_->Replace(target_, hdr, text, ctrl);
  written_ = ok;
  return ok;
}

// Nothing is pending here, as Write has already passed the data to the store.
bool Message::Close() {
  SetError(kErrNone);
  return true;
}

}  // namespace msgapi
