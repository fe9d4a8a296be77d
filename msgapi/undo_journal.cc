#include "msgapi/undo_journal.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/byte_order.h"
#include "core/checksum.h"

namespace msgapi {

namespace {

constexpr std::string_view kMagic = "BVUNDO1\n";
constexpr size_t kEntryFixed = 4 + 8 + 4;  // index, offset, length
constexpr size_t kSumSize = 8;

void AppendLe64(std::string& out, uint64_t v) {
  AppendLe32(out, static_cast<uint32_t>(v));
  AppendLe32(out, static_cast<uint32_t>(v >> 32));
}

uint64_t GetLe64(std::string_view in, size_t at) {
  return uint64_t{GetLe32(in, at)} | (uint64_t{GetLe32(in, at + 4)} << 32);
}

void AppendSum(std::string& out, size_t from) { AppendLe64(out, Checksum(std::string_view(out).substr(from))); }

bool SumFits(std::string_view in, size_t from, size_t end) {
  return end + kSumSize <= in.size() && GetLe64(in, end) == Checksum(in.substr(from, end - from));
}

uint64_t SizeOf(platform::File* f) {
  int64_t size = f->Size();
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

struct Entry {
  uint32_t index;
  uint64_t offset;
  std::string_view old;
};

}  // namespace

UndoJournal::UndoJournal(std::string path, std::vector<platform::File*> files)
    : path_(std::move(path)), files_(std::move(files)) {}

// Opens the journal (kept open from one change to the next) and makes its
// header; the header goes to disk with the first entry, before the first
// write into the base.
bool UndoJournal::Start() {
  if (!file_.IsOpen()) {
    file_ = platform::Open(path_, platform::OpenMode::ReadWriteCreate);
    if (!file_.IsOpen()) {
      // A base whose directory may not be written is changed as before,
      // without a journal; any other failure fails the change.
      if (errno == EACCES || errno == EROFS || errno == EPERM) usable_ = false;
      return false;
    }
    platform::FileInfo info = platform::Stat(path_);
    dev_ = info.dev;
    ino_ = info.ino;
  }
  sizes_.clear();
  std::string head(kMagic);
  AppendLe32(head, static_cast<uint32_t>(files_.size()));
  for (size_t i = 0; i < files_.size(); ++i) {
    sizes_.push_back(Size(i));
    AppendLe64(head, sizes_.back());
  }
  AppendSum(head, 0);
  pending_ = std::move(head);
  entries_.clear();
  end_ = 0;
  active_ = true;
  return true;
}

void UndoJournal::BeginChange() {
  inChange_ = true;
  known_.assign(files_.size(), -1);
}

void UndoJournal::EndChange() {
  inChange_ = false;
  known_.clear();
  entries_.clear();
}

uint64_t UndoJournal::Size(size_t index) {
  if (inChange_ && known_[index] >= 0) return static_cast<uint64_t>(known_[index]);
  const int64_t size = files_[index]->Size();
  if (size < 0) return 0;
  if (inChange_) known_[index] = size;
  return static_cast<uint64_t>(size);
}

bool UndoJournal::Covered(size_t index, uint64_t offset, size_t n) const {
  for (const Range& r : entries_) {
    if (r.index == index && r.offset <= offset && offset + n <= r.offset + r.length) return true;
  }
  return false;
}

void UndoJournal::AddEntry(std::string& out, size_t index, uint64_t offset, std::string_view old) {
  const size_t at = out.size();
  AppendLe32(out, static_cast<uint32_t>(index));
  AppendLe64(out, offset);
  AppendLe32(out, static_cast<uint32_t>(old.size()));
  out.append(old);
  AppendSum(out, at);
  entries_.push_back(Range{index, offset, old.size()});
}

// Bytes beyond a file's size before the change need no entry: the playback
// cuts the file back to that size. Nor do bytes an entry holds already: the
// playback puts the oldest back last.
bool UndoJournal::Write(size_t index, std::string_view bytes, uint64_t offset) {
  platform::File* target = files_[index];
  if (!active_ && usable_ && !Start() && usable_) return false;
  if (active_) {
    const uint64_t before = sizes_[index];
    const size_t keep = offset < before ? static_cast<size_t>(std::min<uint64_t>(bytes.size(), before - offset)) : 0;
    std::string out = std::move(pending_);
    pending_.clear();
    if (keep > 0 && !Covered(index, offset, keep)) {
      const size_t at = out.size();
      AppendLe32(out, static_cast<uint32_t>(index));
      AppendLe64(out, offset);
      AppendLe32(out, static_cast<uint32_t>(keep));
      out.resize(at + kEntryFixed + keep);
      if (!target->PRead(out.data() + at + kEntryFixed, keep, offset)) return false;
      AppendSum(out, at);
      entries_.push_back(Range{index, offset, keep});
    }
    if (!out.empty() && !file_.PWrite(out.data(), out.size(), end_)) return false;
    end_ += out.size();
  }
  const bool written = target->PWrite(bytes.data(), bytes.size(), offset);
  if (inChange_ && known_[index] >= 0) {
    known_[index] = written ? std::max<int64_t>(known_[index], static_cast<int64_t>(offset + bytes.size())) : -1;
  }
  return written;
}

// The entry waits for the header while nothing is on disk yet; after that
// it is written at once, still ahead of the write it protects.
bool UndoJournal::Keep(size_t index, uint64_t offset, std::string_view old) {
  if (!active_ && usable_ && !Start() && usable_) return false;
  if (!active_) return true;
  const uint64_t before = sizes_[index];
  const size_t keep = offset < before ? static_cast<size_t>(std::min<uint64_t>(old.size(), before - offset)) : 0;
  if (keep == 0 || Covered(index, offset, keep)) return true;
  if (end_ == 0) {
    AddEntry(pending_, index, offset, old.substr(0, keep));
    return true;
  }
  std::string out;
  AddEntry(out, index, offset, old.substr(0, keep));
  if (!file_.PWrite(out.data(), out.size(), end_)) return false;
  end_ += out.size();
  return true;
}

bool UndoJournal::Clear() {
  if (file_.IsOpen()) return file_.Truncate(0);
  platform::File f = platform::Open(path_, platform::OpenMode::ReadWrite);
  return f.IsOpen() && f.Truncate(0);
}

// An empty journal undoes nothing: cutting it to zero is the moment the
// change counts as done.
bool UndoJournal::Commit() {
  EndChange();
  if (!active_) return true;
  if (end_ == 0) {  // nothing reached the journal
    active_ = false;
    pending_.clear();
    return true;
  }
  int saved = errno;
  bool done = file_.Truncate(0);
  if (!done && platform::RemoveFile(path_)) {
    file_.Close();
    done = true;
  }
  errno = saved;
  if (!done) return false;
  active_ = false;
  pending_.clear();
  return true;
}

bool UndoJournal::Abort() {
  EndChange();
  if (!active_) return true;
  int saved = errno;
  active_ = false;
  pending_.clear();
  if (end_ == 0) {  // nothing reached the journal or the base
    errno = saved;
    return true;
  }
  Replay r = PlayBack(path_, files_);
  if (r != Replay::Failed) Clear();
  errno = saved;
  return r != Replay::Failed;
}

// The journal another process (or a sysop) may have removed or replaced
// since this one was opened is opened afresh for the next change.
UndoJournal::Replay UndoJournal::PlayBackLeftOver() {
  platform::FileInfo info = platform::Stat(path_);
  if (file_.IsOpen() && (!info.exists || info.dev != dev_ || info.ino != ino_)) file_.Close();
  if (!info.exists || info.size == 0) return Replay::Nothing;
  Replay r = PlayBack(path_, files_);
  if (r != Replay::Failed) Clear();
  return r;
}

UndoJournal::Replay UndoJournal::PlayBack(const std::string& journal, const std::vector<platform::File*>& files) {
  std::string in;
  if (!platform::ReadFile(journal, in)) return Replay::Failed;
  // 1. The header: without a whole one nothing was written to the base.
  const size_t headEnd = kMagic.size() + 4 + 8 * files.size();
  if (in.size() < headEnd + kSumSize) return Replay::Nothing;
  if (std::string_view(in).substr(0, kMagic.size()) != kMagic || GetLe32(in, kMagic.size()) != files.size()) {
    return Replay::Failed;
  }
  if (!SumFits(in, 0, headEnd)) return Replay::Nothing;
  // 2. The whole entries, up to the first torn one.
  std::vector<Entry> entries;
  for (size_t at = headEnd + kSumSize; at + kEntryFixed <= in.size();) {
    const uint32_t index = GetLe32(in, at);
    const uint32_t len = GetLe32(in, at + 12);
    const size_t end = at + kEntryFixed + len;
    if (end < at || !SumFits(in, at, end) || index >= files.size()) break;
    entries.push_back(Entry{index, GetLe64(in, at + 4), std::string_view(in).substr(at + kEntryFixed, len)});
    at = end + kSumSize;
  }
  // 3. Old bytes back, the last write first; then every file to its old size.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!it->old.empty() && !files[it->index]->PWrite(it->old.data(), it->old.size(), it->offset)) {
      return Replay::Failed;
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const uint64_t before = GetLe64(in, kMagic.size() + 4 + 8 * i);
    if (SizeOf(files[i]) > before && !files[i]->Truncate(before)) return Replay::Failed;
  }
  return Replay::Undone;
}

}  // namespace msgapi
