/*
 * Turns the bytes of a Squish base into structs and back, and judges whether the decoded values
 * can be used. Decoding and judging are separate steps: a decoder refuses only input that is too
 * short, so a caller runs SqBaseHeaderValid on a base header first and then passes that header to
 * FrameSound or CheckMessageFrame, which measure a frame against its endFrame. Each encoder writes
 * the same offsets its decoder reads, reserved fields included, so unknown bytes survive a
 * rewrite. Nothing here keeps state or touches a file.
 */
#include "msgapi/squish_format.h"

#include "msgapi/char_fields.h"
#include "msgapi/xmsg.h"

namespace msgapi {

bool DecodeSqBaseHeader(std::string_view in, SqBaseHeader* h) {
  // Checked before the first store, so a short read leaves *h as it was.
  if (in.size() < kSqBaseSize) return false;
  h->len = GetLe16(in, 0);
  h->rsvd1 = GetLe16(in, 2);
  h->numMsg = GetLe32(in, 4);
  h->highMsg = GetLe32(in, 8);
  h->skipMsg = GetLe32(in, 12);
  h->highWater = GetLe32(in, 16);
  h->uid = GetLe32(in, 20);
  GetChars(in, 24, h->base);
  h->beginFrame = GetLe32(in, 104);
  h->lastFrame = GetLe32(in, 108);
  h->freeFrame = GetLe32(in, 112);
  h->lastFreeFrame = GetLe32(in, 116);
  h->endFrame = GetLe32(in, 120);
  h->maxMsg = GetLe32(in, 124);
  h->keepDays = GetLe16(in, 128);
  h->szSqhdr = GetLe16(in, 130);
  GetChars(in, 132, h->rsvd2);
  return true;
}

std::string EncodeSqBaseHeader(const SqBaseHeader& h) {
  std::string out(kSqBaseSize, '\0');
  PutLe16(out, 0, h.len);
  PutLe16(out, 2, h.rsvd1);
  PutLe32(out, 4, h.numMsg);
  PutLe32(out, 8, h.highMsg);
  PutLe32(out, 12, h.skipMsg);
  PutLe32(out, 16, h.highWater);
  PutLe32(out, 20, h.uid);
  PutChars(out, 24, h.base);
  PutLe32(out, 104, h.beginFrame);
  PutLe32(out, 108, h.lastFrame);
  PutLe32(out, 112, h.freeFrame);
  PutLe32(out, 116, h.lastFreeFrame);
  PutLe32(out, 120, h.endFrame);
  PutLe32(out, 124, h.maxMsg);
  PutLe16(out, 128, h.keepDays);
  PutLe16(out, 130, h.szSqhdr);
  PutChars(out, 132, h.rsvd2);
  return out;
}

// The member defaults already describe an empty base (uid 1, endFrame 256, no chains), so only the
// name is filled in and the result passes SqBaseHeaderValid.
SqBaseHeader NewSqBaseHeader(std::string_view name) {
  SqBaseHeader h;
  SetField(h.base, name.substr(0, h.base.size() - 1));
  return h;
}

bool SqBaseHeaderValid(const SqBaseHeader& h) {
  if (h.numMsg != h.highMsg) return false;
  // Summed in 64 bits so that a uid of 0xFFFFFFFF does not wrap to 0. With uid 3, 5 messages fail
  // because 5 > 4.
  if (uint64_t{h.numMsg} > uint64_t{h.uid} + 1) return false;
  if (h.numMsg > kSqMaxMessages) return false;
  if (h.len < kSqBaseSize || h.len >= 1024) return false;
  if (h.endFrame < kSqBaseSize) return false;
  for (uint32_t ofs : {h.beginFrame, h.lastFrame, h.freeFrame, h.lastFreeFrame}) {
    // An offset equal to endFrame passes here; 0 means no frame and skips the lower bound below.
    if (ofs > h.endFrame) return false;
    if (ofs != 0 && ofs < kSqBaseSize) return false;
  }
  // Both ends of a chain are set, or neither.
  if ((h.beginFrame == 0) != (h.lastFrame == 0)) return false;
  if ((h.freeFrame == 0) != (h.lastFreeFrame == 0)) return false;
  return true;
}

bool DecodeSqFrameHeader(std::string_view in, SqFrameHeader* f) {
  if (in.size() < kSqFrameHeaderSize) return false;
  f->id = GetLe32(in, 0);
  f->nextFrame = GetLe32(in, 4);
  f->prevFrame = GetLe32(in, 8);
  f->frameLength = GetLe32(in, 12);
  f->msgLength = GetLe32(in, 16);
  f->clen = GetLe32(in, 20);
  f->frameType = GetLe16(in, 24);
  f->rsvd = GetLe16(in, 26);
  return true;
}

std::string EncodeSqFrameHeader(const SqFrameHeader& f) {
  std::string out(kSqFrameHeaderSize, '\0');
  PutLe32(out, 0, f.id);
  PutLe32(out, 4, f.nextFrame);
  PutLe32(out, 8, f.prevFrame);
  PutLe32(out, 12, f.frameLength);
  PutLe32(out, 16, f.msgLength);
  PutLe32(out, 20, f.clen);
  PutLe16(out, 24, f.frameType);
  PutLe16(out, 26, f.rsvd);
  return out;
}

// Ignores the frame type, so it serves both chains, and refuses a frame linked to itself, which
// would make a chain walk loop. It measures the whole frameLength, where CheckMessageFrame
// measures only the bytes in use.
bool FrameSound(const SqFrameHeader& f, uint32_t ofs, const SqBaseHeader& h, uint64_t fileSize) {
  if (ofs < kSqBaseSize || ofs >= h.endFrame) return false;
  if (f.id != kSqFrameId) return false;
  if (f.nextFrame > h.endFrame || f.prevFrame > h.endFrame) return false;
  if (f.nextFrame == ofs || f.prevFrame == ofs) return false;
  // Widened first, since a damaged frameLength near 4 GiB would wrap in 32 bits and look small.
  // Offset 256 with length 300 ends at 256 + 28 + 300 = 584.
  uint64_t end = uint64_t{ofs} + kSqFrameHeaderSize + f.frameLength;
  return end <= h.endFrame && end <= fileSize;
}

int CheckMessageFrame(const SqFrameHeader& f, uint32_t ofs, const SqBaseHeader& h, uint64_t fileSize) {
  // Signature and links come before the type, so a damaged frame marked free reports 2 and not 11.
  if (ofs < kSqBaseSize || ofs >= h.endFrame || f.id != kSqFrameId) return 2;
  if (f.nextFrame > h.endFrame || f.prevFrame > h.endFrame) return 2;
  if (f.frameType == kSqFrameFree) return 11;
  if (f.frameType == kSqFrameUpdate) return 9;
  if (f.frameType != kSqFrameNormal) return 2;
  if (f.msgLength > f.frameLength) return 2;
  // A clen of 0xFFFFFFF0 plus 238 would wrap to 222 in 32 bits and pass.
  if (uint64_t{f.clen} + kXmsgSize > f.msgLength) return 2;
  if (uint64_t{ofs} + kSqFrameHeaderSize + f.msgLength > fileSize) return 2;
  return 0;
}

SqIndexRecord DecodeSqIndexRecord(std::string_view in) {
  return SqIndexRecord{GetLe32(in, 0), GetLe32(in, 4), GetLe32(in, 8)};
}

std::string EncodeSqIndexRecord(const SqIndexRecord& r) {
  std::string out;
  AppendLe32(out, r.ofs);
  AppendLe32(out, r.umsgid);
  AppendLe32(out, r.hash);
  return out;
}

uint32_t SquishHash(std::string_view name) {
  uint32_t h = 0;
  for (char ch : name) {
    if (ch == '\0') break;
    uint32_t c = static_cast<uint8_t>(ch);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    // "All" runs 0x61, 0x67C, 0x682C.
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    // The top four bits are folded into bits 4 to 7 and not cleared: the next shift pushes them
    // out.
    if (g != 0) h |= g >> 24;
  }
  // Bit 31 is dropped because the index record uses it as the read mark.
  return h & 0x7FFFFFFFu;
}

}  // namespace msgapi
