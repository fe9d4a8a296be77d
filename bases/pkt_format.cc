/*
 * Converts packet and message headers between structs and bytes at fixed offsets, appends messages
 * to a growing packet and walks them back. The encoder and decoder of a header must agree on each
 * offset, or a written header reads back wrong. AppendPackedMsg uses the message encoder and adds
 * the strings; NextPackedMsg takes them apart again through the decoder and TakeString, moving a
 * position that the caller holds. FindPacketEnd drives that walk from behind the packet header to
 * the zero type word.
 */
#include "bases/pkt_format.h"

#include <cstring>

#include "core/byte_order.h"

namespace {

// A NUL-terminated field at pos; false when the data ends before the NUL.
bool TakeString(std::string_view data, size_t& pos, std::string_view& out) {
  // A NUL right at pos gives an empty field and still moves pos by one. A pos behind the end finds
  // nothing and returns false.
  size_t nul = data.find('\0', pos);
  if (nul == std::string_view::npos) return false;
  out = data.substr(pos, nul - pos);
  pos = nul + 1;
  return true;
}

void AppendField(std::string& out, std::string_view s, size_t maxLen) {
  // A NUL inside s would end the field early for a reader and turn the rest into the next field,
  // so "ab\0cd" is written as "ab".
  size_t nul = s.find('\0');
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  out.append(s.substr(0, maxLen));
  out.push_back('\0');
}

}  // namespace

void EncodePktHeader(const PktHeader& h, uint8_t* out) {
  PutLe16(out + 0, h.origNode);
  PutLe16(out + 2, h.destNode);
  PutLe16(out + 4, h.year);
  PutLe16(out + 6, h.month);
  PutLe16(out + 8, h.day);
  PutLe16(out + 10, h.hour);
  PutLe16(out + 12, h.minute);
  PutLe16(out + 14, h.second);
  PutLe16(out + 16, h.baud);
  PutLe16(out + 18, h.packetType);
  PutLe16(out + 20, h.origNet);
  PutLe16(out + 22, h.destNet);
  out[24] = h.productLow;
  out[25] = h.revMajor;
  // All 8 bytes are copied, filling offsets 26 to 33; a password of full length leaves no room for
  // a NUL.
  std::memcpy(out + 26, h.password, 8);
  PutLe16(out + 34, h.qOrigZone);
  PutLe16(out + 36, h.qDestZone);
  PutLe16(out + 38, h.auxNet);
  PutLe16(out + 40, h.capWordSwapped);
  out[42] = h.productHigh;
  out[43] = h.revMinor;
  PutLe16(out + 44, h.capWord);
  PutLe16(out + 46, h.origZone);
  PutLe16(out + 48, h.destZone);
  PutLe16(out + 50, h.origPoint);
  PutLe16(out + 52, h.destPoint);
  PutLe32(out + 54, h.productData);
}

PktHeader DecodePktHeader(const uint8_t* in) {
  PktHeader h;
  h.origNode = GetLe16(in + 0);
  h.destNode = GetLe16(in + 2);
  h.year = GetLe16(in + 4);
  h.month = GetLe16(in + 6);
  h.day = GetLe16(in + 8);
  h.hour = GetLe16(in + 10);
  h.minute = GetLe16(in + 12);
  h.second = GetLe16(in + 14);
  h.baud = GetLe16(in + 16);
  h.packetType = GetLe16(in + 18);
  h.origNet = GetLe16(in + 20);
  h.destNet = GetLe16(in + 22);
  h.productLow = in[24];
  h.revMajor = in[25];
  std::memcpy(h.password, in + 26, 8);
  h.qOrigZone = GetLe16(in + 34);
  h.qDestZone = GetLe16(in + 36);
  h.auxNet = GetLe16(in + 38);
  h.capWordSwapped = GetLe16(in + 40);
  h.productHigh = in[42];
  h.revMinor = in[43];
  h.capWord = GetLe16(in + 44);
  h.origZone = GetLe16(in + 46);
  h.destZone = GetLe16(in + 48);
  h.origPoint = GetLe16(in + 50);
  h.destPoint = GetLe16(in + 52);
  h.productData = GetLe32(in + 54);
  return h;
}

void EncodePackedMsgHeader(const PackedMsgHeader& h, uint8_t* out) {
  PutLe16(out + 0, h.type);
  PutLe16(out + 2, h.origNode);
  PutLe16(out + 4, h.destNode);
  PutLe16(out + 6, h.origNet);
  PutLe16(out + 8, h.destNet);
  PutLe16(out + 10, h.attr);
  PutLe16(out + 12, h.cost);
  std::memcpy(out + 14, h.date, 20);
}

PackedMsgHeader DecodePackedMsgHeader(const uint8_t* in) {
  PackedMsgHeader h;
  h.type = GetLe16(in + 0);
  h.origNode = GetLe16(in + 2);
  h.destNode = GetLe16(in + 4);
  h.origNet = GetLe16(in + 6);
  h.destNet = GetLe16(in + 8);
  h.attr = GetLe16(in + 10);
  h.cost = GetLe16(in + 12);
  std::memcpy(h.date, in + 14, 20);
  // The 20 bytes read may hold no NUL at all; forcing one into the last lets date be used as a C
  // string.
  h.date[19] = '\0';
  return h;
}

void AppendPackedMsg(std::string& out, const PackedMsgHeader& h, std::string_view toName, std::string_view fromName,
                     std::string_view subject, std::string_view text) {
  uint8_t head[kPackedMsgHeaderSize];
  EncodePackedMsgHeader(h, head);
  out.append(reinterpret_cast<const char*>(head), sizeof head);
  AppendField(out, toName, kMaxPktName);
  AppendField(out, fromName, kMaxPktName);
  AppendField(out, subject, kMaxPktSubject);
  // Unlike the names, the text is neither cut nor terminated here. Without the caller's NUL a
  // reader would run on into the next message.
  out.append(text);
}

WalkStep NextPackedMsg(std::string_view data, size_t& pos, PackedMsgView& out) {
  if (pos + 2 > data.size()) return WalkStep::Truncated;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  uint16_t type = GetLe16(bytes + pos);
  // Tested before the header length, because the terminator is only two bytes: in a 60-byte packet
  // without messages, End is found at 58 with no 34 bytes left.
  if (type == 0) return WalkStep::End;
  if (type != 2) return WalkStep::Bad;
  if (pos + kPackedMsgHeaderSize > data.size()) return WalkStep::Truncated;
  // Works on a copy, so pos stays at the type word when a string is cut off. out may be partly
  // filled by then.
  size_t p = pos + kPackedMsgHeaderSize;
  out.header = DecodePackedMsgHeader(bytes + pos);
  if (!TakeString(data, p, out.toName) || !TakeString(data, p, out.fromName) || !TakeString(data, p, out.subject) ||
      !TakeString(data, p, out.text))
    return WalkStep::Truncated;
  pos = p;
  return WalkStep::Message;
}

bool FindPacketEnd(std::string_view data, size_t& terminator) {
  size_t pos = kPktHeaderSize;
  PackedMsgView msg;
  for (;;) {
    // The continue belongs to the for loop. Each message moves pos by at least 38 bytes (header
    // and four NULs), so the walk ends. On false, terminator is left untouched.
    switch (NextPackedMsg(data, pos, msg)) {
      case WalkStep::Message: continue;
      case WalkStep::End: terminator = pos; return true;
      default: return false;
    }
  }
}
