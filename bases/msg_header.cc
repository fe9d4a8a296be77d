/*
 * Converts between the 190-byte stored message header and a MsgHeader. Both directions go through
 * one table of offsets and the same four small accessors, so a field's place is stated once. The
 * decoder takes a bare pointer and checks no length, so its caller must supply at least
 * kMsgHeaderSize readable bytes.
 */
#include "bases/msg_header.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"

namespace {

// Field offsets of the stored message header.
constexpr size_t kOffFromName = 0;
// An offset is the one before it plus that field's size: 72 + 72 = 144, 144 + 20 = 164. The last
// word at 188 ends at 190, which is kMsgHeaderSize.
constexpr size_t kOffToName = 36;
constexpr size_t kOffSubject = 72;
constexpr size_t kOffDate = 144;
constexpr size_t kOffTimesRead = 164;
constexpr size_t kOffDestNode = 166;
constexpr size_t kOffOrigNode = 168;
constexpr size_t kOffCost = 170;
constexpr size_t kOffOrigNet = 172;
constexpr size_t kOffDestNet = 174;
constexpr size_t kOffStamps = 176;
constexpr size_t kOffReplyTo = 184;
constexpr size_t kOffAttr = 186;
constexpr size_t kOffNextReply = 188;

uint16_t GetWord(const uint8_t* p, size_t off) { return GetLe16(p + off); }
void PutWord(uint8_t* p, size_t off, uint16_t v) { PutLe16(p + off, v); }

// A NUL-padded text field; a full field has no NUL.
std::string GetText(const uint8_t* p, size_t off, size_t size) {
  const char* s = reinterpret_cast<const char*>(p + off);
  // strnlen stops at size, so 36 non-NUL bytes in a 36-byte field give a 36-character string
  // without reading into the next field.
  return std::string(s, strnlen(s, size));
}

void PutText(uint8_t* p, size_t off, size_t size, std::string_view text) {
  // A NUL inside the text ends it, as it would for every reader of the file.
  size_t n = std::min({text.size(), size, strnlen(text.data(), text.size())});
  std::memcpy(p + off, text.data(), n);
  // When n equals size this clears nothing, and the field is stored without a NUL.
  std::memset(p + off + n, 0, size - n);
}

}  // namespace

MsgHeader DecodeMsgHeader(const uint8_t* b) {
  MsgHeader h;
  h.fromName = GetText(b, kOffFromName, kMsgFromNameSize);
  h.toName = GetText(b, kOffToName, kMsgToNameSize);
  h.subject = GetText(b, kOffSubject, kMsgSubjectSize);
  h.date = GetText(b, kOffDate, kMsgDateSize);
  h.timesRead = GetWord(b, kOffTimesRead);
  h.destNode = GetWord(b, kOffDestNode);
  h.origNode = GetWord(b, kOffOrigNode);
  h.cost = GetWord(b, kOffCost);
  h.origNet = GetWord(b, kOffOrigNet);
  h.destNet = GetWord(b, kOffDestNet);
  // The stamps are copied as raw bytes, with no word conversion, so they come back unchanged from
  // the encoder.
  std::memcpy(h.stamps.data(), b + kOffStamps, kMsgStampsSize);
  h.replyTo = GetWord(b, kOffReplyTo);
  h.attr = GetWord(b, kOffAttr);
  h.nextReply = GetWord(b, kOffNextReply);
  return h;
}

MsgHeaderBytes EncodeMsgHeader(const MsgHeader& h) {
  MsgHeaderBytes out{};
  uint8_t* b = out.data();
  PutText(b, kOffFromName, kMsgFromNameSize, h.fromName);
  PutText(b, kOffToName, kMsgToNameSize, h.toName);
  PutText(b, kOffSubject, kMsgSubjectSize, h.subject);
  PutText(b, kOffDate, kMsgDateSize, h.date);
  PutWord(b, kOffTimesRead, h.timesRead);
  PutWord(b, kOffDestNode, h.destNode);
  PutWord(b, kOffOrigNode, h.origNode);
  PutWord(b, kOffCost, h.cost);
  PutWord(b, kOffOrigNet, h.origNet);
  PutWord(b, kOffDestNet, h.destNet);
  std::memcpy(b + kOffStamps, h.stamps.data(), kMsgStampsSize);
  PutWord(b, kOffReplyTo, h.replyTo);
  PutWord(b, kOffAttr, h.attr);
  PutWord(b, kOffNextReply, h.nextReply);
  return out;
}
