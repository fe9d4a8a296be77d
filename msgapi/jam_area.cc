// JAM bases on disk: reading, appending, replacing and killing messages in
// <base>.jhr, .jdt and .jdx. Numbers are the base's own (BaseMsgNum plus the
// index position) and never move. Every change happens under the lock on
// byte 0 of .jhr, after playing back a journal a killed writer left and
// re-reading the base header, and ends by writing the base header back with
// ActiveMsgs and ModCounter brought up to date, as the other Linux JAM
// programs do for each message. Every write of a change is journalled
// (msgapi/undo_journal.h): a change touches three or four files and the
// base header's counts, and no order of plain writes keeps them in agreement
// after a kill between two of them. The base header's bytes, read under the
// lock, are journalled as they are read: the journal's header and that entry
// reach the disk in one write, before the first write of the change.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/log_stream.h"
#include "core/settings.h"
#include "msgapi/area_lock.h"
#include "msgapi/area_store.h"
#include "msgapi/jam_convert.h"
#include "msgapi/jam_format.h"

namespace msgapi {

namespace {

struct StoredHeader {
  uint32_t offset = 0;
  JamMsgHeader header;
  std::vector<JamSubfield> subfields;
};

class JamStore final : public AreaStore {
 public:
  JamStore(const std::string& path, platform::File jhr, platform::File jdt, platform::File jdx)
      : AreaStore(AreaType::Jam, path, {&jhr_, &jdt_, &jdx_}, {path + ".jhr", path + ".jdt", path + ".jdx"}),
        jhr_(std::move(jhr)),
        jdt_(std::move(jdt)),
        jdx_(std::move(jdx)) {}

  uint32_t HighMsg() override;
  uint32_t NumMsg() override { return BaseField(&JamBaseHeader::activeMsgs); }
  uint32_t LowMsg() override { return BaseField(&JamBaseHeader::baseMsgNum); }
  bool ReadMessage(uint32_t n, StoredMessage* out) override;
  bool FindForReplace(uint32_t n, MsgId* out) override;
  bool WriteNew(const Xmsg& hdr, std::string_view text, std::string_view ctrl, uint32_t* number) override;
  bool Replace(const MsgId& target, const Xmsg& hdr, std::string_view text, std::string_view ctrl) override;
  bool Kill(const MsgId& id) override;
  bool Locate(MsgId* id) override { return FindForReplace(id->number, id); }
  // The base as a reader walks it: every index record's header, ActiveMsgs,
  // no live header the index does not name, .jhr ending with a whole header.
  bool Whole() override;
  // ActiveMsgs counted again from the index when it is wrong; 1 when so.
  size_t Mend(const std::vector<uint64_t>& ours) override;
  // After the open's playback: the base header is sound.
  bool HeaderSound();
  // At a writable open: ActiveMsgs another program left wrong is counted
  // again from the index and written under the lock (logged).
  void MendCount(const std::string& path);

 protected:
  int StartBatch() override;
  int FlushBatch() override;
  void DropBatch() override { pending_ = Pending(); }

 private:
  // Within a batch: the base header as the batch has changed it, and the
  // new messages' parts not yet written, by file (they follow the file's
  // end). Written when they grow large, before anything else of the base is
  // read, and at the end of the batch. The headers go to .jhr marked
  // deleted; `live` holds every header of the batch as it is meant to be,
  // from liveAt in .jhr, written over them at the end.
  struct Pending {
    bool open = false;
    JamBaseHeader base;
    std::string jhr, jdt, jdx;
    std::string live;
    uint64_t liveAt = 0;
  };
  static constexpr size_t kPendingLimit = size_t{1} << 20;
  int WritePending();
  // The headers written so far without their deleted mark: what the batch
  // reads of itself it finds as it is meant to be.
  int ShowPending();
  int AppendToBatch(const Xmsg& hdr, JamMessageParts* parts, uint32_t* number);

  // Reads the base header; under the lock of a change (journalled) its bytes
  // are kept in the journal ahead of the change's writes, so that the
  // header of the journal and that entry go to disk in one write.
  int ReadBase(JamBaseHeader* b, bool journalled = false);
  // A field of the base header as it is on disk; 0 after SetError.
  uint32_t BaseField(uint32_t JamBaseHeader::*field);
  int WriteBase(const JamBaseHeader& b);
  int FindLive(const JamBaseHeader& b, uint32_t n, uint32_t* pos, StoredHeader* out);
  int ReadHeaderAt(uint32_t ofs, StoredHeader* out);
  int AppendMessage(JamMessageParts* parts, uint32_t* hdrOffset);
  // Journalled writes, by the files' places in the journal.
  static constexpr size_t kJhr = 0, kJdt = 1, kJdx = 2;
  bool Put(size_t file, std::string_view bytes, uint64_t ofs) { return journal().Write(file, bytes, ofs); }

  platform::File jhr_;
  platform::File jdt_;
  platform::File jdx_;
  Pending pending_;
};

int JamStore::ReadBase(JamBaseHeader* b, bool journalled) {
  if (pending_.open) {
    int e = WritePending();
    if (!e) e = ShowPending();
    if (e) return Finish(e);
    *b = pending_.base;
    return kErrNone;
  }
  std::string bytes;
  if (!ReadAt(jhr_, FileSize(kJhr), 0, kJamHeaderInfoSize, &bytes)) return errno == EACCES ? kErrShare : kErrBadFile;
  if (!DecodeJamBaseHeader(bytes, b) || b->baseMsgNum == 0) return kErrBadFile;
  if (journalled && !journal().Keep(kJhr, 0, bytes)) return kErrNoDiskSpace;
  return kErrNone;
}

int JamStore::WriteBase(const JamBaseHeader& b) {
  if (pending_.open) {
    pending_.base = b;
    return kErrNone;
  }
  return Put(kJhr, EncodeJamBaseHeader(b), 0) ? kErrNone : kErrNoDiskSpace;
}

// A header and its subfields, checked to lie inside .jhr.
int JamStore::ReadHeaderAt(uint32_t ofs, StoredHeader* out) {
  uint64_t size = FileSize(kJhr);
  std::string bytes;
  if (ofs < kJamHeaderInfoSize || uint64_t{ofs} + kJamMsgHeaderSize > size) return kErrBadFile;
  if (!ReadAt(jhr_, size, ofs, kJamMsgHeaderSize, &bytes) || !DecodeJamMsgHeader(bytes, &out->header)) {
    return kErrBadFile;
  }
  if (out->header.subfieldLen > size - ofs - kJamMsgHeaderSize) return kErrBadFile;
  if (!ReadAt(jhr_, size, uint64_t{ofs} + kJamMsgHeaderSize, out->header.subfieldLen, &bytes)) return kErrBadFile;
  out->subfields = DecodeJamSubfields(bytes);
  out->offset = ofs;
  return kErrNone;
}

// The message with number n: its index position and header. A number outside
// the index, an empty index record or a deleted header: no such message.
int JamStore::FindLive(const JamBaseHeader& b, uint32_t n, uint32_t* pos, StoredHeader* out) {
  uint64_t records = FileSize(kJdx) / kJamIndexRecordSize;
  if (n < b.baseMsgNum || n - b.baseMsgNum >= records) return kErrNoEntry;
  *pos = n - b.baseMsgNum;
  std::string bytes;
  if (!ReadAt(jdx_, FileSize(kJdx), uint64_t{*pos} * kJamIndexRecordSize, kJamIndexRecordSize, &bytes)) {
    return kErrBadFile;
  }
  JamIndexRecord r = DecodeJamIndexRecord(bytes);
  if (r.Empty()) return kErrNoEntry;
  if (int e = ReadHeaderAt(r.hdrOffset, out)) return e;
  return (out->header.attribute & kJamDeleted) ? kErrNoEntry : kErrNone;
}

uint32_t JamStore::HighMsg() {
  JamBaseHeader b;
  if (int e = ReadBase(&b)) {
    SetError(e);
    return 0;
  }
  uint64_t records = FileSize(kJdx) / kJamIndexRecordSize;
  if (records == 0) return 0;
  uint64_t high = uint64_t{b.baseMsgNum} + records - 1;
  if (high > 0xFFFFFFFFull) {
    SetError(kErrBadFile);
    return 0;
  }
  return static_cast<uint32_t>(high);
}

uint32_t JamStore::BaseField(uint32_t JamBaseHeader::*field) {
  JamBaseHeader b;
  if (int e = ReadBase(&b)) {
    SetError(e);
    return 0;
  }
  return b.*field;
}

bool JamStore::ReadMessage(uint32_t n, StoredMessage* out) {
  JamBaseHeader b;
  StoredHeader sh;
  uint32_t pos = 0;
  std::string text;
  int e = ReadBase(&b);
  if (!e) e = FindLive(b, n, &pos, &sh);
  if (!e && !ReadAt(jdt_, FileSize(kJdt), sh.header.txtOffset, sh.header.txtLen, &text)) e = kErrBadFile;
  if (e) {
    SetError(e);
    return false;
  }
  JamReadResult r = ReadJamMessage(sh.header, sh.subfields, text);
  out->id = MsgId{n, sh.offset};
  out->header = r.header;
  out->ctrl = std::move(r.ctrl);
  out->text = std::move(r.text);
  return true;
}

bool JamStore::FindForReplace(uint32_t n, MsgId* out) {
  JamBaseHeader b;
  StoredHeader sh;
  uint32_t pos = 0;
  int e = ReadBase(&b);
  if (!e) e = FindLive(b, n, &pos, &sh);
  if (e) {
    SetError(e);
    return false;
  }
  *out = MsgId{n, sh.offset};
  return true;
}

// Appends the text to .jdt and the header with its subfields to .jhr; the
// header's text offset is set here, its number by the caller.
int JamStore::AppendMessage(JamMessageParts* parts, uint32_t* hdrOffset) {
  uint64_t jdtEnd = FileSize(kJdt), jhrEnd = FileSize(kJhr);
  std::string subfields = EncodeJamSubfields(parts->subfields);
  if (jdtEnd + parts->text.size() > 0xFFFFFFFFull || jhrEnd + kJamMsgHeaderSize + subfields.size() > 0xFFFFFFFFull) {
    return kErrLimit;
  }
  parts->header.txtOffset = static_cast<uint32_t>(jdtEnd);
  parts->header.txtLen = static_cast<uint32_t>(parts->text.size());
  parts->header.subfieldLen = static_cast<uint32_t>(subfields.size());
  std::string hdr = EncodeJamMsgHeader(parts->header) + subfields;
  if (!parts->text.empty() && !Put(kJdt, parts->text, jdtEnd)) return kErrNoDiskSpace;
  if (!Put(kJhr, hdr, jhrEnd)) return kErrNoDiskSpace;
  *hdrOffset = static_cast<uint32_t>(jhrEnd);
  return kErrNone;
}

// A new message. Writes, in order: the text at the end of .jdt, the header
// and subfields at the end of .jhr marked deleted, the index record at the
// end of .jdx (a reader sees a deleted message), the header again without
// the mark, the base header (ActiveMsgs, ModCounter). Only a kill between
// the last two leaves a base whose ActiveMsgs is wrong; the journal's
// playback cuts the three files back to their old sizes. Outside a batch
// the message is a batch of its own, written at once.
bool JamStore::WriteNew(const Xmsg& hdr, std::string_view text, std::string_view ctrl, uint32_t* number) {
  JamMessageParts parts = BuildJamMessage(hdr, ctrl, text, LocalNowSeconds());
  ReportCutLines(parts.cutLines);
  ReportCutLines(parts.cutKludges, kMaxFtsKludge);
  if (pending_.open) {
    if (int e = AppendToBatch(hdr, &parts, number)) {
      Finish(e);
      SetError(e);
      return false;
    }
    return true;
  }
  std::optional<FirstByteLock> lock;
  int e = Lock(lock);
  if (!e) e = StartBatch();
  if (!e) e = AppendToBatch(hdr, &parts, number);
  if (!e) e = FlushBatch();
  DropBatch();
  if (lock && lock->held()) e = Finish(e);
  if (e) {
    SetError(e);
    return false;
  }
  return true;
}

// A batch starts from the base header read under its lock (and journalled
// with the journal's header); the index must be whole.
int JamStore::StartBatch() {
  JamBaseHeader b;
  if (int e = ReadBase(&b, true)) return e;
  if (FileSize(kJdx) % kJamIndexRecordSize != 0) return kErrBadFile;
  pending_ = Pending();
  pending_.base = b;
  pending_.open = true;
  pending_.liveAt = FileSize(kJhr);
  return kErrNone;
}

// The held-back parts, in the order of a single message's writes: text,
// headers, index records. They are appends: the journal needs no entry.
int JamStore::WritePending() {
  if (!pending_.jdt.empty() && !Put(kJdt, pending_.jdt, FileSize(kJdt))) return kErrNoDiskSpace;
  pending_.jdt.clear();
  if (!pending_.jhr.empty() && !Put(kJhr, pending_.jhr, FileSize(kJhr))) return kErrNoDiskSpace;
  pending_.jhr.clear();
  if (!pending_.jdx.empty() && !Put(kJdx, pending_.jdx, FileSize(kJdx))) return kErrNoDiskSpace;
  pending_.jdx.clear();
  return kErrNone;
}

int JamStore::ShowPending() {
  if (pending_.live.empty()) return kErrNone;
  if (!Put(kJhr, pending_.live, pending_.liveAt)) return kErrNoDiskSpace;
  pending_.liveAt += pending_.live.size();
  pending_.live.clear();
  return kErrNone;
}

int JamStore::FlushBatch() {
  if (!pending_.open) return kErrNone;
  int e = WritePending();
  pending_.open = false;
  if (!e) e = ShowPending();
  if (!e) e = WriteBase(pending_.base);
  return e;
}

// A new message of a batch: its parts go behind the held-back ones, the
// counts into the batch's base header.
int JamStore::AppendToBatch(const Xmsg& hdr, JamMessageParts* parts, uint32_t* number) {
  const uint64_t jdxEnd = FileSize(kJdx) + pending_.jdx.size();
  const uint64_t jdtEnd = FileSize(kJdt) + pending_.jdt.size();
  const uint64_t jhrEnd = FileSize(kJhr) + pending_.jhr.size();
  const uint64_t n = uint64_t{pending_.base.baseMsgNum} + jdxEnd / kJamIndexRecordSize;
  if (n > 0xFFFFFFFEull) return kErrLimit;
  const uint64_t subfieldLen = parts->header.subfieldLen;  // as BuildJamMessage counted them
  if (jdtEnd + parts->text.size() > 0xFFFFFFFFull || jhrEnd + kJamMsgHeaderSize + subfieldLen > 0xFFFFFFFFull) {
    return kErrLimit;
  }
  parts->header.messageNumber = static_cast<uint32_t>(n);
  parts->header.txtOffset = static_cast<uint32_t>(jdtEnd);
  parts->header.txtLen = static_cast<uint32_t>(parts->text.size());
  pending_.jdt.append(parts->text);
  const size_t at = pending_.live.size();
  pending_.live.append(EncodeJamMsgHeader(parts->header));
  AppendJamSubfields(pending_.live, parts->subfields);
  JamMsgHeader hidden = parts->header;
  hidden.attribute |= kJamDeleted;
  pending_.jhr.append(EncodeJamMsgHeader(hidden));
  pending_.jhr.append(pending_.live, at + kJamMsgHeaderSize, std::string::npos);
  pending_.jdx.append(EncodeJamIndexRecord(JamIndexRecord{JamCrc32(FieldOf(hdr.to)), static_cast<uint32_t>(jhrEnd)}));
  ++pending_.base.activeMsgs;
  ++pending_.base.modCounter;
  *number = static_cast<uint32_t>(n);
  if (pending_.jdt.size() + pending_.jhr.size() + pending_.jdx.size() >= kPendingLimit) return WritePending();
  return kErrNone;
}

// A rewrite appends the new header and text and points the index at them;
// the old header is marked deleted with no text, so that a packer drops it
// without freeing text the new header owns. Writes, in order: new text, new
// header, the index record, the old header, the base header (ModCounter); a
// kill before the last is played back to the old message.
bool JamStore::Replace(const MsgId& target, const Xmsg& hdr, std::string_view text, std::string_view ctrl) {
  JamMessageParts parts = BuildJamMessage(hdr, ctrl, text, LocalNowSeconds());
  ReportCutLines(parts.cutLines);
  ReportCutLines(parts.cutKludges, kMaxFtsKludge);
  std::optional<FirstByteLock> lock;
  JamBaseHeader b;
  StoredHeader old;
  uint32_t pos = 0;
  int e = Lock(lock);
  if (!e) e = ReadBase(&b, true);
  if (!e) e = FindLive(b, target.number, &pos, &old);
  if (!e) {
    KeepUnmappedJamFields(old.header, old.subfields, &parts);
    parts.header.messageNumber = old.header.messageNumber;
  }
  uint32_t hdrOffset = 0;
  if (!e) e = AppendMessage(&parts, &hdrOffset);
  if (!e && !Put(kJdx, EncodeJamIndexRecord(JamIndexRecord{JamCrc32(FieldOf(hdr.to)), hdrOffset}),
                 uint64_t{pos} * kJamIndexRecordSize)) {
    e = kErrNoDiskSpace;
  }
  if (!e) {
    old.header.attribute |= kJamDeleted;
    old.header.txtLen = 0;
    if (!Put(kJhr, EncodeJamMsgHeader(old.header), old.offset)) e = kErrNoDiskSpace;
  }
  if (!e) {
    ++b.modCounter;
    e = WriteBase(b);
  }
  if (lock && lock->held()) e = Finish(e);
  if (e) SetError(e);
  return !e;
}

// A kill marks the header deleted and gives its index record the "no user"
// CRC, so that a search of the index for a recipient passes it over; the
// record keeps the header's offset and the text stays where it is. (A record
// emptied in both fields makes jamnntpd lose the
// messages after it; the packers drop flagged messages themselves.) Writes,
// in order: the header, the base header (ActiveMsgs, ModCounter), the index
// record; only a kill between the first two leaves ActiveMsgs wrong, and the
// journal's playback gives the live message back.
// A number another program killed already: kErrNoEntry, nothing written.
bool JamStore::Kill(const MsgId& id) {
  std::optional<FirstByteLock> lock;
  JamBaseHeader b;
  StoredHeader sh;
  uint32_t pos = 0;
  int e = Lock(lock);
  if (!e) e = ReadBase(&b, true);
  if (!e) e = FindLive(b, id.number, &pos, &sh);
  if (!e) {
    sh.header.attribute |= kJamDeleted;
    if (!Put(kJhr, EncodeJamMsgHeader(sh.header), sh.offset)) e = kErrNoDiskSpace;
  }
  if (!e) {
    if (b.activeMsgs > 0) --b.activeMsgs;
    ++b.modCounter;
    e = WriteBase(b);
  }
  if (!e &&
      !Put(kJdx, EncodeJamIndexRecord(JamIndexRecord{kJamNone, sh.offset}), uint64_t{pos} * kJamIndexRecordSize)) {
    e = kErrNoDiskSpace;
  }
  if (lock && lock->held()) e = Finish(e);
  if (e) SetError(e);
  return !e;
}

bool JamStore::HeaderSound() {
  std::string bytes;
  JamBaseHeader b;
  return ReadAt(jhr_, 0, kJamHeaderInfoSize, &bytes) && DecodeJamBaseHeader(bytes, &b) && b.baseMsgNum != 0;
}

namespace {

// The live headers named by a base's index, and whether every record names
// a sound header of its number.
struct JamCount {
  bool sound = true;
  uint32_t live = 0;
  std::vector<uint32_t> named;
};

JamCount CountJam(platform::File& jhr, platform::File& jdx, uint32_t baseNum) {
  JamCount c;
  std::string index, bytes;
  const int64_t hsize = jhr.Size(), xsize = jdx.Size();
  if (hsize < 0 || xsize < 0 || xsize % kJamIndexRecordSize != 0 ||
      !ReadAt(jdx, 0, static_cast<size_t>(xsize), &index)) {
    c.sound = false;
    return c;
  }
  for (size_t i = 0; i + kJamIndexRecordSize <= index.size(); i += kJamIndexRecordSize) {
    const JamIndexRecord r = DecodeJamIndexRecord(std::string_view(index).substr(i));
    if (r.Empty()) continue;
    JamMsgHeader h;
    if (!ReadAt(jhr, static_cast<uint64_t>(hsize), r.hdrOffset, kJamMsgHeaderSize, &bytes) ||
        r.hdrOffset < kJamHeaderInfoSize || !DecodeJamMsgHeader(bytes, &h) ||
        h.messageNumber != baseNum + i / kJamIndexRecordSize) {
      c.sound = false;
      continue;
    }
    c.named.push_back(r.hdrOffset);
    if (!(h.attribute & kJamDeleted)) ++c.live;
  }
  return c;
}

}  // namespace

bool JamStore::Whole() {
  std::string bytes;
  JamBaseHeader b;
  if (!ReadAt(jhr_, 0, kJamHeaderInfoSize, &bytes) || !DecodeJamBaseHeader(bytes, &b) || b.baseMsgNum == 0) {
    return false;
  }
  JamCount c = CountJam(jhr_, jdx_, b.baseMsgNum);
  if (!c.sound || c.live != b.activeMsgs) return false;
  std::sort(c.named.begin(), c.named.end());
  const int64_t size = jhr_.Size();
  uint64_t p = kJamHeaderInfoSize;
  for (JamMsgHeader h; size >= 0 && p < static_cast<uint64_t>(size);) {
    if (!ReadAt(jhr_, static_cast<uint64_t>(size), p, kJamMsgHeaderSize, &bytes) || !DecodeJamMsgHeader(bytes, &h) ||
        h.subfieldLen > static_cast<uint64_t>(size) - p - kJamMsgHeaderSize) {
      return false;
    }
    if (!(h.attribute & kJamDeleted) && !std::binary_search(c.named.begin(), c.named.end(), p)) return false;
    p += kJamMsgHeaderSize + h.subfieldLen;
  }
  return true;
}

size_t JamStore::Mend(const std::vector<uint64_t>& /*ours*/) {
  // A JAM change's own headers are published by the index and the count:
  // the count is what is mended.
  std::string bytes;
  JamBaseHeader b;
  if (!ReadAt(jhr_, 0, kJamHeaderInfoSize, &bytes) || !DecodeJamBaseHeader(bytes, &b) || b.baseMsgNum == 0) return 0;
  const JamCount c = CountJam(jhr_, jdx_, b.baseMsgNum);
  if (c.live == b.activeMsgs) return 0;
  b.activeMsgs = c.live;
  ++b.modCounter;
  const std::string out = EncodeJamBaseHeader(b);
  return jhr_.PWrite(out.data(), out.size(), 0) ? 1 : 0;
}

// Another writer's count can be wrong: a tosser that builds the base
// header's numbers from signed bytes turns every byte of 0x80 and more into a
// borrow from the byte above, so an ActiveMsgs of 128 comes back near 2^32
// from its next write, and one of 0x180 as 0x80. The count is taken without
// the lock (reads only); only when it differs is the lock taken and the base
// counted again before the header is written.
void JamStore::MendCount(const std::string& path) {
  std::string bytes;
  JamBaseHeader b;
  if (!ReadAt(jhr_, 0, kJamHeaderInfoSize, &bytes) || !DecodeJamBaseHeader(bytes, &b) || b.baseMsgNum == 0) return;
  JamCount c = CountJam(jhr_, jdx_, b.baseMsgNum);
  if (!c.sound || c.live == b.activeMsgs) return;
  std::optional<FirstByteLock> lock;
  int e = Lock(lock);
  if (!e) e = ReadBase(&b, true);
  const uint32_t was = b.activeMsgs;
  if (!e) c = CountJam(jhr_, jdx_, b.baseMsgNum);
  const bool mend = !e && c.sound && c.live != b.activeMsgs;
  if (mend) {
    b.activeMsgs = c.live;
    ++b.modCounter;
    e = WriteBase(b);
  }
  if (lock && lock->held()) e = Finish(e);
  if (mend && !e) {
    Log().Level(101) << "JAM base " << path << ": ActiveMsgs said " << was << ", the index names " << c.live
                     << " live messages; the count is mended." << '\n';
  }
}

// ---- Opening and creating --------------------------------------------------------

// An empty last-read file when there is none. The format has four files and
// some Linux tossers take a base without its .jlr for a missing base and
// create it anew over the other three, losing every message.
void EnsureLastReadFile(const std::string& path) {
  if (platform::FileExists(path + ".jlr")) return;
  int saved = errno;
  platform::File jlr = platform::Open(path + ".jlr", platform::OpenMode::CreateNew);
  jlr.Close();
  errno = saved;
}

// The index and the texts first, the header file last and whole (see
// CreateHeaderFile): a kill leaves no base or a whole one.
std::unique_ptr<AreaStore> CreateJam(const std::string& path) {
  MakeBaseDir(path);
  platform::File jdt = CreateBaseFile(path + ".jdt");
  platform::File jdx = jdt.IsOpen() ? CreateBaseFile(path + ".jdx") : platform::File();
  JamBaseHeader b;
  b.dateCreated = LocalNowSeconds();
  b.modCounter = 1;
  platform::File jhr = jdx.IsOpen() ? CreateHeaderFile(path + ".jhr", EncodeJamBaseHeader(b)) : platform::File();
  if (!jhr.IsOpen()) {
    SetError(errno == EEXIST ? kErrBadArg : errno == ENOSPC || errno == EFBIG ? kErrNoDiskSpace : kErrNoEntry);
    return nullptr;
  }
  EnsureLastReadFile(path);
  return std::make_unique<JamStore>(path, std::move(jhr), std::move(jdt), std::move(jdx));
}

}  // namespace

std::unique_ptr<AreaStore> OpenJamStore(const std::string& path, AreaMode mode) {
  if (mode == AreaMode::Create) return CreateJam(path);
  bool create = mode == AreaMode::CreateIfMissing;
  platform::File jhr = OpenBaseFile(path + ".jhr");
  if (!jhr.IsOpen()) {
    bool missing = errno == ENOENT || errno == ENOTDIR;
    // The other files without a header are what a creation cut short left.
    if (missing && create && platform::StatSize(path + ".jdx").size == 0 &&
        platform::StatSize(path + ".jdt").size == 0) {
      auto made = CreateJam(path);
      // Another copy made the base meanwhile: it is opened as that copy made it.
      if (!made && errno == EEXIST) return OpenJamStore(path, AreaMode::Normal);
      return made;
    }
    SetError(missing ? kErrNoEntry : kErrBadFile);
    return nullptr;
  }
  platform::File jdx = OpenBaseFile(path + ".jdx");
  platform::File jdt = OpenBaseFile(path + ".jdt");
  if (!jdt.IsOpen() && errno == ENOENT && create && jdx.IsOpen()) {
    jdt = platform::Open(path + ".jdt", platform::OpenMode::CreateNew);
  }
  if (!jdx.IsOpen() || !jdt.IsOpen()) {
    SetError(kErrNoEntry);
    return nullptr;
  }
  auto store = std::make_unique<JamStore>(path, std::move(jhr), std::move(jdt), std::move(jdx));
  store->PlayBackAtOpen();
  if (!store->HeaderSound()) {
    SetError(kErrBadFile);
    return nullptr;
  }
  // The read-only modes leave the base as they found it.
  if (platform::IsWritable(path + ".jhr") && !Run().dryRun) {
    EnsureLastReadFile(path);
    store->MendCount(path);
  }
  return store;
}

}  // namespace msgapi
