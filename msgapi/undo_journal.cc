#include "msgapi/undo_journal.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/byte_order.h"
#include "core/checksum.h"

namespace msgapi {

namespace {

constexpr std::string_view kMagic = "BVUNDO2\n";
constexpr std::string_view kOldMagic = "BVUNDO1\n";
constexpr size_t kSumSize = 8;
constexpr size_t kPerFile = 24;                    // device, inode, size before
constexpr size_t kEntryFixed = 4 + 8 + 4 + 8 + 4;  // index, offset, length, new sum, old length
constexpr size_t kOldEntryFixed = 4 + 8 + 4;       // (earlier format) index, offset, length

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

// One write of a change as the journal tells it.
struct Entry {
  uint32_t index;
  uint64_t offset;
  uint32_t length;
  uint64_t sum;            // of the new bytes
  std::string_view old;    // the bytes the range held, up to the file's size then
  uint64_t sizeBefore;     // of the file just before this write
  std::string_view fresh;  // the new bytes over `old`, as long as it
};

// What a journal holds.
struct Parsed {
  bool old = false;  // the earlier format
  std::vector<uint64_t> dev, ino, before;
  std::vector<Entry> entries;
};

enum class Parse { Whole, Torn, Damaged };

Parse ParseJournal(std::string_view in, size_t files, Parsed* p) {
  const size_t m = std::min(in.size(), kMagic.size());
  const bool v2 = in.substr(0, m) == kMagic.substr(0, m), v1 = in.substr(0, m) == kOldMagic.substr(0, m);
  if (!v2 && !v1) return Parse::Damaged;
  p->old = !v2;
  const size_t headEnd = kMagic.size() + 4 + (p->old ? 8 : kPerFile) * files;
  if (in.size() < kMagic.size() + 4) return Parse::Torn;
  if (GetLe32(in, kMagic.size()) != files) return Parse::Damaged;
  if (in.size() < headEnd + kSumSize) return Parse::Torn;
  if (!SumFits(in, 0, headEnd)) return p->old ? Parse::Torn : Parse::Damaged;
  for (size_t i = 0; i < files; ++i) {
    if (p->old) {
      p->before.push_back(GetLe64(in, kMagic.size() + 4 + 8 * i));
      continue;
    }
    const size_t at = kMagic.size() + 4 + kPerFile * i;
    p->dev.push_back(GetLe64(in, at));
    p->ino.push_back(GetLe64(in, at + 8));
    p->before.push_back(GetLe64(in, at + 16));
  }
  std::vector<uint64_t> size = p->before;
  const size_t fixed = p->old ? kOldEntryFixed : kEntryFixed;
  for (size_t at = headEnd + kSumSize; at + fixed <= in.size();) {
    Entry e{GetLe32(in, at), GetLe64(in, at + 4), 0, 0, {}, 0, {}};
    uint32_t oldLen = GetLe32(in, at + 12);
    if (!p->old) {
      e.length = oldLen;
      e.sum = GetLe64(in, at + 16);
      oldLen = GetLe32(in, at + 24);
    }
    // A new-format entry holds the new bytes over the old ones as well.
    const size_t end = at + fixed + (p->old ? oldLen : 2 * size_t{oldLen});
    if (end < at || !SumFits(in, at, end) || e.index >= files) break;  // torn: its write never happened
    e.old = in.substr(at + fixed, oldLen);
    if (!p->old) e.fresh = in.substr(at + fixed + oldLen, oldLen);
    e.sizeBefore = size[e.index];
    size[e.index] = std::max<uint64_t>(size[e.index], e.offset + e.length);
    p->entries.push_back(e);
    at = end + kSumSize;
  }
  return Parse::Whole;
}

bool Holds(platform::File* f, uint64_t size, uint64_t offset, size_t n, uint64_t sum) {
  if (offset > size || n > size - offset) return false;
  std::string bytes(n, '\0');
  return (n == 0 || f->PRead(bytes.data(), n, offset)) && Checksum(bytes) == sum;
}

bool HoldsBytes(platform::File* f, uint64_t size, uint64_t offset, std::string_view want) {
  return Holds(f, size, offset, want.size(), Checksum(want));
}

// Whether an overwrite stopped after its first bytes (the kernel may cut a
// write short for a fatal signal): its range holds the new bytes up to some
// point and the old ones from there to its end.
bool OldBehindCut(platform::File* f, uint64_t size, const Entry& e) {
  if (e.length == 0 || e.old.size() != e.length || e.fresh.size() != e.length || e.offset > size ||
      e.length > size - e.offset)
    return false;
  std::string bytes(e.length, '\0');
  if (!f->PRead(bytes.data(), bytes.size(), e.offset)) return false;
  size_t k = 0;
  while (k < bytes.size() && bytes[k] == e.fresh[k]) ++k;
  return std::string_view(bytes).substr(k) == e.old.substr(k);
}

bool Overlap(const Entry& a, const Entry& b) {
  return a.index == b.index && a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

// Whether the files are exactly as the change left them: each write holds
// its new bytes (where no later write covers it), the last may not have
// happened (its range holds the old bytes, or an append was cut short),
// and every size is what the writes made it.
bool AsLeft(const Parsed& p, const std::vector<platform::File*>& files) {
  std::vector<uint64_t> size, after = p.before;
  for (platform::File* f : files) size.push_back(SizeOf(f));
  for (const Entry& e : p.entries) after[e.index] = std::max<uint64_t>(after[e.index], e.offset + e.length);
  for (size_t k = 0; k < p.entries.size(); ++k) {
    const Entry& e = p.entries[k];
    platform::File* f = files[e.index];
    const uint64_t have = size[e.index];
    if (k + 1 < p.entries.size()) {
      bool covered = false;
      for (size_t j = k + 1; j < p.entries.size() && !covered; ++j) covered = Overlap(e, p.entries[j]);
      if (!covered && !Holds(f, have, e.offset, e.length, e.sum)) return false;
      continue;
    }
    if (Holds(f, have, e.offset, e.length, e.sum)) continue;
    // The last write had not happened, or was cut short: an append that
    // stops early, or an overwrite that a kill stopped after its first
    // bytes (the kernel may cut a write short for a fatal signal), whose
    // range still holds the old bytes from some point to its end.
    const uint64_t prior = e.sizeBefore;
    const bool appendCut = e.offset >= prior && have > e.offset && have < e.offset + e.length;
    const bool old = HoldsBytes(f, have, e.offset, e.old) || OldBehindCut(f, have, e);
    if (!appendCut && (have != std::max(prior, p.before[e.index]) || !old)) return false;
    after[e.index] = have;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (size[i] != after[i]) return false;
  }
  return true;
}

}  // namespace

UndoJournal::UndoJournal(std::string path, std::vector<platform::File*> files, const std::vector<std::string>& names)
    : path_(std::move(path)), files_(std::move(files)) {
  for (const std::string& name : names) {
    platform::FileInfo info = platform::StatSize(name);
    ids_.push_back(Identity{static_cast<uint64_t>(info.dev), static_cast<uint64_t>(info.ino)});
  }
  ids_.resize(files_.size());
}

// Opens the journal (kept open from one change to the next) and makes its
// header; the header goes to disk with the first entry, before the first
// write into the base.
bool UndoJournal::Start() {
  if (!file_.IsOpen()) {
    file_ = platform::OpenOwn(path_, true);
    if (!file_.IsOpen()) {
      // A base whose directory may not be written is changed as before,
      // without a journal; any other failure fails the change.
      if (errno == EACCES || errno == EROFS) usable_ = false;
      return false;
    }
    platform::FileInfo info = platform::StatSize(path_);
    dev_ = info.dev;
    ino_ = info.ino;
  }
  std::string head(kMagic);
  AppendLe32(head, static_cast<uint32_t>(files_.size()));
  for (size_t i = 0; i < files_.size(); ++i) {
    AppendLe64(head, ids_[i].dev);
    AppendLe64(head, ids_[i].ino);
    AppendLe64(head, Size(i));
  }
  AppendSum(head, 0);
  pending_ = std::move(head);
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
  kept_.clear();
}

uint64_t UndoJournal::Size(size_t index) {
  if (inChange_ && known_[index] >= 0) return static_cast<uint64_t>(known_[index]);
  const int64_t size = files_[index]->Size();
  if (size < 0) return 0;
  if (inChange_) known_[index] = size;
  return static_cast<uint64_t>(size);
}

bool UndoJournal::Keep(size_t index, uint64_t offset, std::string_view old) {
  if (inChange_) kept_.push_back(Kept{index, offset, std::string(old)});
  return true;
}

// The bytes [offset, offset + n) of file `index` as they are: from what the
// caller kept when it covers them, else read.
bool UndoJournal::OldBytes(size_t index, uint64_t offset, size_t n, uint64_t size, std::string* out) {
  out->clear();
  if (offset >= size) return true;
  n = static_cast<size_t>(std::min<uint64_t>(n, size - offset));
  for (const Kept& k : kept_) {
    if (k.index == index && k.offset <= offset && offset + n <= k.offset + k.bytes.size()) {
      out->assign(k.bytes, static_cast<size_t>(offset - k.offset), n);
      return true;
    }
  }
  out->resize(n);
  return n == 0 || files_[index]->PRead(out->data(), n, offset);
}

bool UndoJournal::Write(size_t index, std::string_view bytes, uint64_t offset) {
  platform::File* target = files_[index];
  if (!active_ && usable_ && !Start() && usable_) return false;
  if (active_) {
    const uint64_t size = Size(index);
    std::string old;
    if (!OldBytes(index, offset, bytes.size(), size, &old)) return false;
    std::string out = std::move(pending_);
    pending_.clear();
    const size_t at = out.size();
    AppendLe32(out, static_cast<uint32_t>(index));
    AppendLe64(out, offset);
    AppendLe32(out, static_cast<uint32_t>(bytes.size()));
    AppendLe64(out, Checksum(bytes));
    AppendLe32(out, static_cast<uint32_t>(old.size()));
    out.append(old);
    out.append(bytes.substr(0, old.size()));
    AppendSum(out, at);
    if (!file_.PWrite(out.data(), out.size(), end_)) return false;
    end_ += out.size();
  }
  std::erase_if(kept_, [&](const Kept& k) {
    return k.index == index && k.offset < offset + bytes.size() && offset < k.offset + k.bytes.size();
  });
  const bool written = target->PWrite(bytes.data(), bytes.size(), offset);
  if (inChange_ && known_[index] >= 0) {
    known_[index] = written ? std::max<int64_t>(known_[index], static_cast<int64_t>(offset + bytes.size())) : -1;
  }
  return written;
}

bool UndoJournal::Clear() {
  if (file_.IsOpen()) return file_.Truncate(0);
  platform::File f = platform::OpenOwn(path_, false);
  return f.IsOpen() && f.Truncate(0);
}

// An empty journal undoes nothing: cutting it to zero is the moment the
// change counts as done.
bool UndoJournal::Commit() {
  EndChange();
  if (!active_) return true;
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
  const Outcome r = PlayBack(nullptr, true, true);
  if (r.replay != Replay::Failed) Clear();
  errno = saved;
  return r.replay != Replay::Failed;
}

// The journal another process (or a sysop) may have removed or replaced
// since this one was opened is opened afresh; it is opened only as a
// regular file of ours, never through a link.
UndoJournal::Outcome UndoJournal::PlayBackLeftOver(BaseCheck* check) {
  platform::FileInfo info = platform::StatSize(path_);
  if (file_.IsOpen() && info.exists && info.dev == dev_ && info.ino == ino_) {
    if (file_.Size() == 0) return Outcome{};
  } else {
    file_.Close();
    platform::File f = platform::OpenOwn(path_, false);
    if (!f.IsOpen()) {
      if (errno == ENOENT) return Outcome{};
      // A read-only directory: a journal that is not there to be seen.
      if ((errno == EACCES || errno == EROFS) && info.exists && !info.isDir && info.size == 0) return Outcome{};
      return Outcome{Replay::Refused};
    }
    file_ = std::move(f);
    info = platform::StatSize(path_);
    dev_ = info.dev;
    ino_ = info.ino;
    if (file_.Size() == 0) return Outcome{};
  }
  Outcome r = PlayBack(check, false, true);
  if (r.replay != Replay::Failed && r.replay != Replay::Damaged && r.replay != Replay::Refused && !Clear()) {
    r.replay = Replay::Failed;
  }
  return r;
}

UndoJournal::Outcome UndoJournal::Examine(BaseCheck* check) {
  platform::FileInfo info = platform::StatSize(path_);
  if (!info.exists || info.size == 0) return Outcome{};
  platform::File keep = std::move(file_);
  file_ = platform::OpenOwn(path_, false);
  Outcome r =
      file_.IsOpen() ? PlayBack(check, false, false) : Outcome{errno == ENOENT ? Replay::Nothing : Replay::Refused};
  file_ = std::move(keep);
  return r;
}

UndoJournal::Outcome UndoJournal::PlayBack(BaseCheck* check, bool abort, bool write) {
  Outcome r;
  const int64_t size = file_.Size();
  std::string in(size < 0 ? 0 : static_cast<size_t>(size), '\0');
  if (size < 0 || (size > 0 && !file_.PRead(in.data(), in.size(), 0))) return Outcome{Replay::Failed};
  Parsed p;
  switch (ParseJournal(in, files_.size(), &p)) {
    case Parse::Damaged: return Outcome{Replay::Damaged};
    case Parse::Torn: return Outcome{};
    case Parse::Whole: break;
  }
  bool undo = abort;
  if (!abort && p.old) {
    // The earlier format: undone only when it can still fit and the base is
    // not whole as it is.
    bool fits = !p.before.empty() && p.before[0] > 0;
    for (size_t i = 0; i < files_.size() && fits; ++i) fits = SizeOf(files_[i]) >= p.before[i];
    r.whole = check == nullptr || check->Whole();
    if (!fits || r.whole) {
      r.replay = Replay::OldKept;
      return r;
    }
    undo = true;
  } else if (!abort) {
    for (size_t i = 0; i < files_.size(); ++i) {
      if (p.dev[i] != ids_[i].dev || p.ino[i] != ids_[i].ino) return Outcome{Replay::Replaced};
    }
    undo = AsLeft(p, files_);
  }
  if (undo && !write) {
    r.replay = Replay::Undone;
    return r;
  }
  if (undo) {
    // Old bytes back, the last write first; then every file to its old size.
    for (auto it = p.entries.rbegin(); it != p.entries.rend(); ++it) {
      if (!it->old.empty() && !files_[it->index]->PWrite(it->old.data(), it->old.size(), it->offset)) {
        return Outcome{Replay::Failed};
      }
    }
    for (size_t i = 0; i < files_.size(); ++i) {
      if (SizeOf(files_[i]) > p.before[i] && !files_[i]->Truncate(p.before[i])) return Outcome{Replay::Failed};
    }
    r.replay = Replay::Undone;
    return r;
  }
  // Another program has written since: nothing is put back, for a writer
  // that took the base as the change left it may have written the same
  // bytes in the same places (the same offsets, the same next UMSGID), and
  // those are its own now. A base that does not read whole is mended, and
  // the mend drops what still holds this change's bytes.
  r.replay = Replay::OthersWrote;
  std::vector<uint64_t> ours;
  for (const Entry& e : p.entries) {
    platform::File* f = files_[e.index];
    // Only what the change appended: its overwrites are in frames of
    // messages that stay (the links of a message's neighbours).
    if (e.index == 0 && e.offset >= p.before[0] && Holds(f, SizeOf(f), e.offset, e.length, e.sum))
      ours.push_back(e.offset);
  }
  // A base that reads whole is left as it is; one that does not is mended.
  if (check != nullptr && write) {
    r.whole = check->Whole();
    if (!r.whole) {
      r.mended = check->Mend(ours);
      r.whole = check->Whole();
    }
  }
  return r;
}

}  // namespace msgapi
