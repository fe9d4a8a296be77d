// Squish bases on disk: reading, appending, replacing and killing messages
// in <base>.sqd and <base>.sqi. Every change happens in one exclusive section:
// lock byte 0 of .sqd, play back a journal a killed writer left, re-read the
// base header (its bytes journalled as read), check every frame that will be
// touched, write (each write journalled), write the base header back, empty
// the journal, unlock.
//
// Why a kill cannot break the base: a change touches up to six places (the
// new or freed frame, its neighbours in the message chain, the neighbours in
// the free chain, the index, the base header), and no order of plain writes
// keeps all of them in agreement after every one: a kill between a link and
// the base header leaves the header naming a freed frame, or a frame linked
// in beyond num_msg. So every write saves the bytes it overwrites in the
// journal first (msgapi/undo_journal.h); a kill at any point leaves a journal
// whose playback restores the base as it was before the change, and the next
// writer (or the next open) plays it back under the lock. The change is done
// when the journal is emptied, after the base header was written.
#include <algorithm>
#include <cerrno>
#include <string>

#include "msgapi/area_lock.h"
#include "msgapi/area_store.h"
#include "msgapi/squish_format.h"

namespace msgapi {

namespace {

class SquishStore final : public AreaStore {
 public:
  SquishStore(const std::string& path, platform::File sqd, platform::File sqi)
      : AreaStore(AreaType::Squish, path, {&sqd_, &sqi_}, {path + ".sqd", path + ".sqi"}),
        sqd_(std::move(sqd)),
        sqi_(std::move(sqi)) {}

  uint32_t HighMsg() override;
  uint32_t NumMsg() override { return HighMsg(); }
  uint32_t LowMsg() override { return 1; }
  bool ReadMessage(uint32_t n, StoredMessage* out) override;
  bool FindForReplace(uint32_t n, MsgId* out) override;
  bool WriteNew(const Xmsg& hdr, std::string_view text, std::string_view ctrl, uint32_t* number) override;
  bool Replace(const MsgId& target, const Xmsg& hdr, std::string_view text, std::string_view ctrl) override;
  bool Kill(const MsgId& id) override;
  bool Locate(MsgId* id) override;
  // The base as a reader walks it: the header, both chains both ways, the
  // index records of the messages.
  bool Whole() override;
  // A base another program wrote on while a change of ours was cut short:
  // the message chain is linked again from the index (every sound message
  // frame it names, in its order, but a frame that still holds the change's
  // own bytes), the free chain is dropped (its frames are space no reader
  // looks at), and the base header counts what is there. No other message is
  // lost; one the change was deleting stays when the index still named it.
  size_t Mend(const std::vector<uint64_t>& ours) override;
  // After the open's playback: the base header is sound.
  bool HeaderSound();

 private:
  uint64_t DataSize() { return FileSize(0); }
  // Reads the base header; under the lock of a change (journalled) its
  // bytes are kept in the journal ahead of the change's writes.
  int ReadBase(SqBaseHeader* h, bool journalled = false);
  int WriteBase(const SqBaseHeader& h);
  int ReadFrame(uint32_t ofs, const SqBaseHeader& h, SqFrameHeader* f);
  int ReadMessageFrame(uint32_t ofs, const SqBaseHeader& h, SqFrameHeader* f);
  int WriteFrame(uint32_t ofs, const SqFrameHeader& f);
  int SetLinks(uint32_t ofs, const SqBaseHeader& h, const uint32_t* next, const uint32_t* prev);
  int CheckLink(uint32_t ofs, const SqBaseHeader& h);
  int CheckIndexSize(const SqBaseHeader& h);
  int ReadIndex(uint32_t pos, SqIndexRecord* r);
  int WriteIndex(uint32_t pos, const SqIndexRecord& r);
  int FindFreeFrame(const SqBaseHeader& h, uint32_t total, uint32_t* ofs, SqFrameHeader* f);
  int UnlinkFree(SqBaseHeader* h, const SqFrameHeader& f);
  int AppendFree(SqBaseHeader* h, uint32_t ofs, SqFrameHeader f);
  int PlaceFrame(SqBaseHeader* h, const std::string& body, uint32_t* ofs, uint32_t* frameLength);
  int KillLocked(SqBaseHeader* h, uint32_t n);
  int LocateUmsgid(const SqBaseHeader& h, const MsgId& t, uint32_t* pos);
  int ReplaceLocked(const MsgId& target, const Xmsg& hdr, std::string_view text, std::string_view ctrl);
  // Journalled writes into .sqd and .sqi.
  bool PutSqd(std::string_view bytes, uint64_t ofs) { return journal().Write(0, bytes, ofs); }
  bool PutSqi(std::string_view bytes, uint64_t ofs) { return journal().Write(1, bytes, ofs); }

  platform::File sqd_;
  platform::File sqi_;
};

// The frame body: XMSG with the UMSGID filled in, control information, text.
std::string FrameBody(Xmsg hdr, uint32_t umsgid, std::string_view ctrl, std::string_view text) {
  hdr.attr |= kAttrUmsgid;
  hdr.umsgid = umsgid;
  std::string body = EncodeXmsg(hdr);
  body.append(ctrl);
  body.append(text);
  return body;
}

uint32_t IndexHash(const Xmsg& hdr) {
  return SquishHash(FieldOf(hdr.to)) | ((hdr.attr & kAttrRead) ? kSqHashReadBit : 0);
}

int WriteFailure() { return kErrNoDiskSpace; }

int SquishHeaderError(int err) { return err == EACCES ? kErrShare : kErrBadFile; }

}  // namespace

// ---- Reading the structures ----------------------------------------------------

int SquishStore::ReadBase(SqBaseHeader* h, bool journalled) {
  std::string bytes;
  if (!ReadAt(sqd_, DataSize(), 0, kSqBaseSize, &bytes)) return SquishHeaderError(errno);
  if (!DecodeSqBaseHeader(bytes, h) || !SqBaseHeaderValid(*h)) return kErrBadFile;
  // New frames go at endFrame: one beyond the end of the file would leave a
  // gap of gigabytes in front of them.
  if (h->endFrame > DataSize()) return kErrBadFile;
  if (journalled && !journal().Keep(0, 0, bytes)) return WriteFailure();
  return kErrNone;
}

// Every header write after the base was made leaves the name and the
// reserved fields zero, as the other Squish writers build it.
int SquishStore::WriteBase(const SqBaseHeader& h) {
  SqBaseHeader out = h;
  out.rsvd1 = 0;
  out.base.fill('\0');
  out.rsvd2.fill('\0');
  std::string bytes = EncodeSqBaseHeader(out);
  return PutSqd(bytes, 0) ? kErrNone : WriteFailure();
}

// A frame that is linked to or about to be changed: sound, inside the file.
int SquishStore::ReadFrame(uint32_t ofs, const SqBaseHeader& h, SqFrameHeader* f) {
  std::string bytes;
  if (ofs < kSqBaseSize || !ReadAt(sqd_, DataSize(), ofs, kSqFrameHeaderSize, &bytes)) return kErrBadFile;
  DecodeSqFrameHeader(bytes, f);
  return FrameSound(*f, ofs, h, DataSize()) ? kErrNone : kErrBadFile;
}

int SquishStore::ReadMessageFrame(uint32_t ofs, const SqBaseHeader& h, SqFrameHeader* f) {
  std::string bytes;
  if (ofs < kSqBaseSize || !ReadAt(sqd_, DataSize(), ofs, kSqFrameHeaderSize, &bytes)) return kErrBadFile;
  DecodeSqFrameHeader(bytes, f);
  return CheckMessageFrame(*f, ofs, h, DataSize());
}

int SquishStore::WriteFrame(uint32_t ofs, const SqFrameHeader& f) {
  return PutSqd(EncodeSqFrameHeader(f), ofs) ? kErrNone : WriteFailure();
}

// Read-modify-write of one frame's links; null leaves a link as it is.
int SquishStore::SetLinks(uint32_t ofs, const SqBaseHeader& h, const uint32_t* next, const uint32_t* prev) {
  SqFrameHeader f;
  if (int e = ReadFrame(ofs, h, &f)) return e;
  if (next) f.nextFrame = *next;
  if (prev) f.prevFrame = *prev;
  return WriteFrame(ofs, f);
}

int SquishStore::CheckLink(uint32_t ofs, const SqBaseHeader& h) {
  if (ofs == 0) return kErrNone;
  SqFrameHeader f;
  return ReadFrame(ofs, h, &f);
}

// Only the first num_msg records count; a shorter file is damage.
int SquishStore::CheckIndexSize(const SqBaseHeader& h) {
  if (FileSize(1) < uint64_t{h.numMsg} * kSqIndexRecordSize) return kErrBadFile;
  return kErrNone;
}

int SquishStore::ReadIndex(uint32_t pos, SqIndexRecord* r) {
  std::string bytes;
  if (!ReadAt(sqi_, FileSize(1), uint64_t{pos} * kSqIndexRecordSize, kSqIndexRecordSize, &bytes)) return kErrBadFile;
  *r = DecodeSqIndexRecord(bytes);
  return kErrNone;
}

int SquishStore::WriteIndex(uint32_t pos, const SqIndexRecord& r) {
  return PutSqi(EncodeSqIndexRecord(r), uint64_t{pos} * kSqIndexRecordSize) ? kErrNone : WriteFailure();
}

// ---- Free chain ------------------------------------------------------------------

// First fit: the first free frame with room for total bytes (frames are never
// split). *ofs stays 0 when none fits. A free chain that does not hold
// together (wrong type, back link, a loop) is damage.
int SquishStore::FindFreeFrame(const SqBaseHeader& h, uint32_t total, uint32_t* ofs, SqFrameHeader* f) {
  *ofs = 0;
  uint64_t maxSteps = (uint64_t{h.endFrame} - kSqBaseSize) / kSqFrameHeaderSize + 1;
  uint32_t prev = 0;
  for (uint32_t cur = h.freeFrame; cur != 0; cur = f->nextFrame) {
    if (maxSteps-- == 0) return kErrBadFile;
    if (int e = ReadFrame(cur, h, f)) return e;
    if (f->frameType != kSqFrameFree || f->prevFrame != prev) return kErrBadFile;
    if (f->frameLength >= total) {
      *ofs = cur;
      return kErrNone;
    }
    prev = cur;
  }
  return kErrNone;
}

int SquishStore::UnlinkFree(SqBaseHeader* h, const SqFrameHeader& f) {
  if (f.prevFrame != 0) {
    if (int e = SetLinks(f.prevFrame, *h, &f.nextFrame, nullptr)) return e;
  } else {
    h->freeFrame = f.nextFrame;
  }
  if (f.nextFrame != 0) {
    if (int e = SetLinks(f.nextFrame, *h, nullptr, &f.prevFrame)) return e;
  } else {
    h->lastFreeFrame = f.prevFrame;
  }
  return kErrNone;
}

// Puts a frame at the end of the free chain; its length stays, its contents
// count as unused.
int SquishStore::AppendFree(SqBaseHeader* h, uint32_t ofs, SqFrameHeader f) {
  f.frameType = kSqFrameFree;
  f.msgLength = 0;
  f.clen = 0;
  f.prevFrame = h->lastFreeFrame;
  f.nextFrame = 0;
  if (h->lastFreeFrame != 0) {
    if (int e = SetLinks(h->lastFreeFrame, *h, &ofs, nullptr)) return e;
  } else {
    h->freeFrame = ofs;
  }
  h->lastFreeFrame = ofs;
  return WriteFrame(ofs, f);
}

// Finds room for a frame body and writes the body there: a free frame taken
// off the free chain, or new space at the end frame. The frame header is
// left to the caller.
int SquishStore::PlaceFrame(SqBaseHeader* h, const std::string& body, uint32_t* ofs, uint32_t* frameLength) {
  uint32_t total = static_cast<uint32_t>(body.size());
  SqFrameHeader free;
  if (int e = FindFreeFrame(*h, total, ofs, &free)) return e;
  if (*ofs != 0) {
    if (!PutSqd(body, uint64_t{*ofs} + kSqFrameHeaderSize)) return WriteFailure();
    *frameLength = free.frameLength;
    return UnlinkFree(h, free);
  }
  uint64_t end = uint64_t{h->endFrame} + kSqFrameHeaderSize + total;
  if (end > 0xFFFFFFFFull) return kErrLimit;
  *ofs = h->endFrame;
  *frameLength = total;
  std::string frame(kSqFrameHeaderSize, '\0');
  frame += body;
  if (!PutSqd(frame, *ofs)) return WriteFailure();
  h->endFrame = static_cast<uint32_t>(end);
  return kErrNone;
}

// ---- Operations ------------------------------------------------------------------

uint32_t SquishStore::HighMsg() {
  SqBaseHeader h;
  if (int e = ReadBase(&h)) {
    SetError(e);
    return 0;
  }
  return h.numMsg;
}

bool SquishStore::ReadMessage(uint32_t n, StoredMessage* out) {
  SqBaseHeader h;
  SqIndexRecord r;
  SqFrameHeader f;
  int e = ReadBase(&h);
  if (!e && (n == 0 || n > h.numMsg)) e = kErrNoEntry;
  if (!e) e = ReadIndex(n - 1, &r);
  if (!e && r.ofs == 0) e = kErrNoEntry;  // being created by another program
  if (!e) e = ReadMessageFrame(r.ofs, h, &f);
  std::string body;
  if (!e && !ReadAt(sqd_, DataSize(), uint64_t{r.ofs} + kSqFrameHeaderSize, f.msgLength, &body)) e = kErrBadFile;
  if (e) {
    SetError(e);
    return false;
  }
  out->id = MsgId{n, r.umsgid};
  DecodeXmsg(body, &out->header);
  out->ctrl = body.substr(kXmsgSize, f.clen);
  out->text = body.substr(kXmsgSize + f.clen);
  return true;
}

bool SquishStore::FindForReplace(uint32_t n, MsgId* out) {
  SqBaseHeader h;
  SqIndexRecord r;
  int e = ReadBase(&h);
  if (!e && (n == 0 || n > h.numMsg)) e = kErrNoEntry;
  if (!e) e = ReadIndex(n - 1, &r);
  if (!e && r.ofs == 0) e = kErrNoEntry;
  if (e) {
    SetError(e);
    return false;
  }
  out->number = n;
  out->key = r.umsgid;
  return true;
}

// A new message. Writes, in order:
//  1. the frame: at end_frame, header and body in one write (past the end
//     the header names, so no reader sees it); or the body into a free
//     frame (its contents are unused while it is free);
//  2. the index record at position num_msg (readers use only num_msg);
//  3. for a free frame: its neighbours on the free chain relinked, then its
//     header as a message frame;
//  4. the old last frame's forward link;
//  5. the base header: num_msg, last_frame, end_frame, the free chain, uid.
// A kill before 3 leaves a base every reader reads whole; a kill after 3 or
// 4 leaves the journal, whose playback takes the base back to before step 1.
// After 5 the message is whole. The message being written is still in its
// source then: nothing is lost.
bool SquishStore::WriteNew(const Xmsg& hdr, std::string_view text, std::string_view wholeCtrl, uint32_t* number) {
  std::string cutCtrl(wholeCtrl);
  ReportCutLines(CutLongControlLines(&cutCtrl));
  const std::string_view ctrl = cutCtrl;
  std::optional<FirstByteLock> lock;
  SqBaseHeader h;
  int e = Lock(lock);
  if (!e) e = ReadBase(&h, true);
  // A base limit set by its owner: the oldest messages after the protected
  // ones go first.
  while (!e && h.maxMsg != 0 && h.numMsg >= h.maxMsg && h.numMsg > h.skipMsg) {
    e = KillLocked(&h, h.skipMsg + 1);
  }
  if (!e) e = CheckIndexSize(h);
  if (!e) e = CheckLink(h.lastFrame, h);
  if (!e && h.numMsg >= kSqMaxMessages) e = kErrLimit;
  std::string body = FrameBody(hdr, h.uid, ctrl, text);
  if (!e && body.size() > 0x7FFFFFFF) e = kErrLimit;
  SqFrameHeader f;
  f.prevFrame = h.lastFrame;
  f.msgLength = static_cast<uint32_t>(body.size());
  f.clen = static_cast<uint32_t>(ctrl.size());
  SqFrameHeader free;
  uint32_t ofs = 0;
  if (!e) e = FindFreeFrame(h, f.msgLength, &ofs, &free);
  if (!e && ofs == 0) {
    const uint64_t end = uint64_t{h.endFrame} + kSqFrameHeaderSize + body.size();
    if (end > 0xFFFFFFFFull) e = kErrLimit;
    ofs = h.endFrame;
    f.frameLength = f.msgLength;
    if (!e && !PutSqd(EncodeSqFrameHeader(f) + body, ofs)) e = WriteFailure();
    if (!e) h.endFrame = static_cast<uint32_t>(end);
    if (!e) e = WriteIndex(h.numMsg, SqIndexRecord{ofs, h.uid, IndexHash(hdr)});
  } else if (!e) {
    f.frameLength = free.frameLength;
    if (!PutSqd(body, uint64_t{ofs} + kSqFrameHeaderSize)) e = WriteFailure();
    if (!e) e = WriteIndex(h.numMsg, SqIndexRecord{ofs, h.uid, IndexHash(hdr)});
    if (!e) e = UnlinkFree(&h, free);
    if (!e) e = WriteFrame(ofs, f);
  }
  if (!e) {
    if (h.lastFrame != 0) {
      e = SetLinks(h.lastFrame, h, &ofs, nullptr);
    } else {
      h.beginFrame = ofs;
    }
    h.lastFrame = ofs;
  }
  if (!e) {
    ++h.numMsg;
    h.highMsg = h.numMsg;
    ++h.uid;
    e = WriteBase(h);
  }
  if (lock && lock->held()) e = Finish(e);
  if (e) {
    SetError(e);
    return false;
  }
  *number = h.numMsg;
  return true;
}

// Finds a message by its UMSGID: at its number, or wherever kills by other
// writers have moved it since it was read. Key 0 (not known): the number.
int SquishStore::LocateUmsgid(const SqBaseHeader& h, const MsgId& t, uint32_t* pos) {
  SqIndexRecord r;
  if (t.number >= 1 && t.number <= h.numMsg && !ReadIndex(t.number - 1, &r) && (t.key == 0 || r.umsgid == t.key)) {
    *pos = t.number - 1;
    return kErrNone;
  }
  if (t.key == 0) return kErrNoEntry;
  std::string all;
  if (!ReadAt(sqi_, FileSize(1), 0, size_t{h.numMsg} * kSqIndexRecordSize, &all)) return kErrBadFile;
  for (uint32_t i = 0; i < h.numMsg; ++i) {
    if (DecodeSqIndexRecord(std::string_view(all).substr(size_t{i} * kSqIndexRecordSize)).umsgid == t.key) {
      *pos = i;
      return kErrNone;
    }
  }
  return kErrNoEntry;
}

bool SquishStore::Replace(const MsgId& target, const Xmsg& hdr, std::string_view text, std::string_view ctrl) {
  std::string cutCtrl(ctrl);
  ReportCutLines(CutLongControlLines(&cutCtrl));
  std::optional<FirstByteLock> lock;
  int e = Lock(lock);
  if (!e) e = Finish(ReplaceLocked(target, hdr, text, cutCtrl));
  if (e) SetError(e);
  return !e;
}

// A rewrite. When the old frame has room and no free frame comes first, the
// body is written in place, then the frame header (lengths), then the index
// record: a kill in between is played back to the old message. Otherwise,
// in order: the new frame (as in WriteNew, step 1), its header taking the
// old frame's place in the chain, the neighbours' links, the index record,
// the old frame onto the free chain, the base header; a kill before the end
// is played back to the old message.
int SquishStore::ReplaceLocked(const MsgId& target, const Xmsg& hdr, std::string_view text, std::string_view ctrl) {
  SqBaseHeader h;
  SqIndexRecord r;
  SqFrameHeader old;
  uint32_t pos = 0;
  int e = ReadBase(&h, true);
  if (!e) e = CheckIndexSize(h);
  if (!e) e = LocateUmsgid(h, target, &pos);
  if (!e) e = ReadIndex(pos, &r);
  if (!e && r.ofs == 0) e = kErrNoEntry;
  if (!e) e = ReadMessageFrame(r.ofs, h, &old);
  if (!e) e = CheckLink(old.prevFrame, h);
  if (!e) e = CheckLink(old.nextFrame, h);
  if (!e) e = CheckLink(h.lastFreeFrame, h);
  std::string body = FrameBody(hdr, r.umsgid, ctrl, text);
  if (!e && body.size() > 0x7FFFFFFF) e = kErrLimit;
  uint32_t total = static_cast<uint32_t>(body.size());
  uint32_t free = 0;
  SqFrameHeader freeHeader;
  if (!e) e = FindFreeFrame(h, total, &free, &freeHeader);
  if (e) return e;
  SqIndexRecord nr{r.ofs, r.umsgid, IndexHash(hdr)};
  if (free == 0 && old.frameLength >= total) {
    old.msgLength = total;
    old.clen = static_cast<uint32_t>(ctrl.size());
    if (!PutSqd(body, uint64_t{r.ofs} + kSqFrameHeaderSize)) return WriteFailure();
    if (int w = WriteFrame(r.ofs, old)) return w;
    return WriteIndex(pos, nr);
  }
  uint32_t ofs = 0, frameLength = 0;
  e = PlaceFrame(&h, body, &ofs, &frameLength);
  if (!e) {
    SqFrameHeader f;
    f.prevFrame = old.prevFrame;
    f.nextFrame = old.nextFrame;
    f.frameLength = frameLength;
    f.msgLength = total;
    f.clen = static_cast<uint32_t>(ctrl.size());
    e = WriteFrame(ofs, f);
  }
  if (!e) e = old.prevFrame ? SetLinks(old.prevFrame, h, &ofs, nullptr) : (h.beginFrame = ofs, kErrNone);
  if (!e) e = old.nextFrame ? SetLinks(old.nextFrame, h, nullptr, &ofs) : (h.lastFrame = ofs, kErrNone);
  nr.ofs = ofs;
  if (!e) e = WriteIndex(pos, nr);
  if (!e) e = AppendFree(&h, r.ofs, old);
  if (!e) e = WriteBase(h);
  return e;
}

// Kills message n inside an exclusive section; the caller writes the header.
// Writes, in order: the neighbours' links (prev frame's next, next frame's
// prev), the later index records one place down and a blank record in the
// old last place (one write), the frame onto the free chain (the last free
// frame's link, the frame's own header); the caller then writes the base
// header (num_msg, begin/last frame, the free chain). No order of these
// keeps the chains and the header in agreement: a kill after any of the
// first five leaves a base a reader finds inconsistent until the journal is
// played back, to the base with the message in it: it is neither lost nor
// half there.
int SquishStore::KillLocked(SqBaseHeader* h, uint32_t n) {
  if (n == 0 || n > h->numMsg) return kErrNoEntry;
  SqIndexRecord r;
  SqFrameHeader f;
  int e = CheckIndexSize(*h);
  if (!e) e = ReadIndex(n - 1, &r);
  if (!e && r.ofs == 0) e = kErrNoEntry;
  if (!e) e = ReadMessageFrame(r.ofs, *h, &f);
  if (!e) e = CheckLink(f.prevFrame, *h);
  if (!e) e = CheckLink(f.nextFrame, *h);
  if (!e) e = CheckLink(h->lastFreeFrame, *h);
  if (e) return e;
  // Take the frame out of the message chain.
  e = f.prevFrame ? SetLinks(f.prevFrame, *h, &f.nextFrame, nullptr) : (h->beginFrame = f.nextFrame, kErrNone);
  if (!e) e = f.nextFrame ? SetLinks(f.nextFrame, *h, nullptr, &f.prevFrame) : (h->lastFrame = f.prevFrame, kErrNone);
  // Later records move down one place; the old last place gets a blank record
  // (the file keeps its length, as the other Squish writers leave it).
  std::string later;
  size_t count = h->numMsg - n;
  if (!e && !ReadAt(sqi_, FileSize(1), uint64_t{n} * kSqIndexRecordSize, count * kSqIndexRecordSize, &later)) {
    e = kErrBadFile;
  }
  later += EncodeSqIndexRecord(BlankSqIndexRecord());
  if (!e && !PutSqi(later, uint64_t{n - 1} * kSqIndexRecordSize)) e = WriteFailure();
  if (e) return e;
  --h->numMsg;
  h->highMsg = h->numMsg;
  if (h->highWater >= n && h->highWater > 0) --h->highWater;
  return AppendFree(h, r.ofs, f);
}

bool SquishStore::Locate(MsgId* id) {
  SqBaseHeader h;
  uint32_t pos = 0;
  int e = ReadBase(&h);
  if (!e) e = CheckIndexSize(h);
  if (!e && id->key == 0 && (id->number == 0 || id->number > h.numMsg)) e = kErrNoEntry;
  if (!e) e = LocateUmsgid(h, *id, &pos);
  if (e) {
    SetError(e);
    return false;
  }
  id->number = pos + 1;
  return true;
}

bool SquishStore::Kill(const MsgId& id) {
  std::optional<FirstByteLock> lock;
  SqBaseHeader h;
  uint32_t pos = 0;
  int e = Lock(lock);
  if (!e) e = ReadBase(&h, true);
  if (!e && (id.number == 0 || (id.key == 0 && id.number > h.numMsg))) e = kErrNoEntry;
  if (!e) e = CheckIndexSize(h);
  if (!e) e = LocateUmsgid(h, id, &pos);
  if (!e) e = KillLocked(&h, pos + 1);
  if (!e) e = WriteBase(h);
  if (lock && lock->held()) e = Finish(e);
  if (e) SetError(e);
  return !e;
}

bool SquishStore::HeaderSound() {
  std::string bytes;
  SqBaseHeader h;
  return ReadAt(sqd_, 0, kSqBaseSize, &bytes) && DecodeSqBaseHeader(bytes, &h) && SqBaseHeaderValid(h) &&
         h.endFrame <= static_cast<uint64_t>(std::max<int64_t>(sqd_.Size(), 0));
}

bool SquishStore::Whole() {
  std::string sqd, sqi, bytes;
  const int64_t dsize = sqd_.Size(), isize = sqi_.Size();
  if (dsize < 0 || isize < 0) return false;
  SqBaseHeader h;
  if (!ReadAt(sqd_, 0, kSqBaseSize, &bytes) || !DecodeSqBaseHeader(bytes, &h) || !SqBaseHeaderValid(h) ||
      h.endFrame > static_cast<uint64_t>(dsize) ||
      static_cast<uint64_t>(isize) < uint64_t{h.numMsg} * kSqIndexRecordSize) {
    return false;
  }
  if (!ReadAt(sqi_, 0, size_t{h.numMsg} * kSqIndexRecordSize, &sqi)) return false;
  const uint64_t limit = (uint64_t{h.endFrame} - kSqBaseSize) / kSqFrameHeaderSize + 1;
  // Walks one chain; the frames in order, or false.
  auto walk = [&](uint32_t first, uint32_t last, uint16_t type, std::vector<uint32_t>* out) {
    uint32_t prev = 0;
    for (uint32_t cur = first; cur != 0;) {
      SqFrameHeader f;
      if (out->size() >= limit || cur < kSqBaseSize ||
          !ReadAt(sqd_, static_cast<uint64_t>(dsize), cur, kSqFrameHeaderSize, &bytes))
        return false;
      if (!DecodeSqFrameHeader(bytes, &f) || !FrameSound(f, cur, h, static_cast<uint64_t>(dsize))) return false;
      if (f.frameType != type || f.prevFrame != prev) return false;
      out->push_back(cur);
      prev = cur;
      cur = f.nextFrame;
    }
    return prev == last;
  };
  std::vector<uint32_t> msgs, free;
  if (!walk(h.beginFrame, h.lastFrame, kSqFrameNormal, &msgs) || msgs.size() != h.numMsg) return false;
  if (!walk(h.freeFrame, h.lastFreeFrame, kSqFrameFree, &free)) return false;
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (DecodeSqIndexRecord(std::string_view(sqi).substr(i * kSqIndexRecordSize)).ofs != msgs[i]) return false;
  }
  return true;
}

size_t SquishStore::Mend(const std::vector<uint64_t>& ours) {
  std::string bytes;
  SqBaseHeader h;
  const int64_t dsize = sqd_.Size(), isize = sqi_.Size();
  if (dsize < 0 || isize < 0 || !ReadAt(sqd_, 0, kSqBaseSize, &bytes) || !DecodeSqBaseHeader(bytes, &h) ||
      !SqBaseHeaderValid(h))
    return 0;
  std::string sqi;
  const size_t records = static_cast<size_t>(isize) / kSqIndexRecordSize;
  if (!ReadAt(sqi_, 0, records * kSqIndexRecordSize, &sqi)) return 0;
  // The message frames the index names, once each, in its order.
  SqBaseHeader wide = h;
  wide.endFrame = static_cast<uint32_t>(std::min<int64_t>(dsize, UINT32_MAX));
  std::vector<std::pair<SqIndexRecord, SqFrameHeader>> kept;
  std::vector<uint32_t> seen;
  uint32_t end = h.endFrame, uid = h.uid;
  for (size_t i = 0; i < records; ++i) {
    const SqIndexRecord r = DecodeSqIndexRecord(std::string_view(sqi).substr(i * kSqIndexRecordSize));
    SqFrameHeader f;
    if (r.ofs < kSqBaseSize || std::find(seen.begin(), seen.end(), r.ofs) != seen.end() ||
        !ReadAt(sqd_, static_cast<uint64_t>(dsize), r.ofs, kSqFrameHeaderSize, &bytes) ||
        !DecodeSqFrameHeader(bytes, &f) || !FrameSound(f, r.ofs, wide, static_cast<uint64_t>(dsize)) ||
        f.frameType != kSqFrameNormal || std::find(ours.begin(), ours.end(), r.ofs) != ours.end())
      continue;  // not a message frame, or the cut-short change's own new message
    seen.push_back(r.ofs);
    kept.emplace_back(r, f);
    end = std::max<uint32_t>(end, r.ofs + kSqFrameHeaderSize + f.frameLength);
    if (r.umsgid != 0xFFFFFFFF) uid = std::max(uid, r.umsgid + 1);
  }
  std::string index;
  for (size_t i = 0; i < kept.size(); ++i) {
    auto& [r, f] = kept[i];
    f.prevFrame = i == 0 ? 0 : kept[i - 1].first.ofs;
    f.nextFrame = i + 1 == kept.size() ? 0 : kept[i + 1].first.ofs;
    const std::string frame = EncodeSqFrameHeader(f);
    if (!sqd_.PWrite(frame.data(), frame.size(), r.ofs)) return 0;
    index += EncodeSqIndexRecord(r);
  }
  if (!sqi_.PWrite(index.data(), index.size(), 0) || !sqi_.Truncate(index.size())) return 0;
  h.numMsg = h.highMsg = static_cast<uint32_t>(kept.size());
  h.beginFrame = kept.empty() ? 0 : kept.front().first.ofs;
  h.lastFrame = kept.empty() ? 0 : kept.back().first.ofs;
  h.freeFrame = h.lastFreeFrame = 0;
  h.endFrame = std::min<uint32_t>(end, static_cast<uint32_t>(std::min<int64_t>(dsize, UINT32_MAX)));
  h.uid = uid;
  const std::string base = EncodeSqBaseHeader(h);
  return sqd_.PWrite(base.data(), base.size(), 0) ? kept.size() + 1 : 0;
}

// ---- Opening and creating --------------------------------------------------------

namespace {

// The index first, the data file with the base header last and whole (see
// CreateHeaderFile): a kill leaves no base or a whole one.
std::unique_ptr<AreaStore> CreateSquish(const std::string& path) {
  MakeBaseDir(path);
  platform::File sqi = CreateBaseFile(path + ".sqi");
  platform::File sqd =
      sqi.IsOpen() ? CreateHeaderFile(path + ".sqd", EncodeSqBaseHeader(NewSqBaseHeader(path))) : platform::File();
  if (!sqd.IsOpen()) {
    SetError(errno == EEXIST ? kErrBadArg : errno == ENOSPC || errno == EFBIG ? kErrNoDiskSpace : kErrNoEntry);
    return nullptr;
  }
  return std::make_unique<SquishStore>(path, std::move(sqd), std::move(sqi));
}

}  // namespace

std::unique_ptr<AreaStore> OpenSquishStore(const std::string& path, AreaMode mode) {
  if (mode == AreaMode::Create) return CreateSquish(path);
  std::string sqdPath = path + ".sqd", sqiPath = path + ".sqi";
  platform::File sqd = OpenBaseFile(sqdPath);
  if (!sqd.IsOpen()) {
    bool missing = errno == ENOENT || errno == ENOTDIR;
    if (missing && mode == AreaMode::CreateIfMissing) {
      auto made = CreateSquish(path);
      // Another copy made the base meanwhile: it is opened as that copy made it.
      if (!made && errno == EEXIST) return OpenSquishStore(path, AreaMode::Normal);
      return made;
    }
    SetError(missing ? kErrNoEntry : kErrBadFile);
    return nullptr;
  }
  platform::File sqi = OpenBaseFile(sqiPath);
  if (!sqi.IsOpen()) {
    SetError(errno == ENOENT ? kErrNoEntry : kErrBadFile);
    return nullptr;
  }
  auto store = std::make_unique<SquishStore>(path, std::move(sqd), std::move(sqi));
  store->PlayBackAtOpen();
  if (!store->HeaderSound()) {
    SetError(kErrBadFile);
    return nullptr;
  }
  return store;
}

}  // namespace msgapi
