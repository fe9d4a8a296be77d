#include "bases/pkt_format.h"

#include <cstring>

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v & 0xFFFF));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

// A NUL-terminated field at pos; false when the data ends before the NUL.
bool TakeString(std::string_view data, size_t& pos, std::string_view& out) {
  size_t nul = data.find('\0', pos);
  if (nul == std::string_view::npos) return false;
  out = data.substr(pos, nul - pos);
  pos = nul + 1;
  return true;
}

void AppendField(std::string& out, std::string_view s, size_t maxLen) {
  size_t nul = s.find('\0');
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  out.append(s.substr(0, maxLen));
  out.push_back('\0');
}

}  // namespace

void EncodePktHeader(const PktHeader& h, uint8_t* out) {
  Put16(out + 0, h.origNode);
  Put16(out + 2, h.destNode);
  Put16(out + 4, h.year);
  Put16(out + 6, h.month);
  Put16(out + 8, h.day);
  Put16(out + 10, h.hour);
  Put16(out + 12, h.minute);
  Put16(out + 14, h.second);
  Put16(out + 16, h.baud);
  Put16(out + 18, h.packetType);
  Put16(out + 20, h.origNet);
  Put16(out + 22, h.destNet);
  out[24] = h.productLow;
  out[25] = h.revMajor;
  std::memcpy(out + 26, h.password, 8);
  Put16(out + 34, h.qOrigZone);
  Put16(out + 36, h.qDestZone);
  Put16(out + 38, h.auxNet);
  Put16(out + 40, h.capWordSwapped);
  out[42] = h.productHigh;
  out[43] = h.revMinor;
  Put16(out + 44, h.capWord);
  Put16(out + 46, h.origZone);
  Put16(out + 48, h.destZone);
  Put16(out + 50, h.origPoint);
  Put16(out + 52, h.destPoint);
  Put32(out + 54, h.productData);
}

PktHeader DecodePktHeader(const uint8_t* in) {
  PktHeader h;
  h.origNode = Get16(in + 0);
  h.destNode = Get16(in + 2);
  h.year = Get16(in + 4);
  h.month = Get16(in + 6);
  h.day = Get16(in + 8);
  h.hour = Get16(in + 10);
  h.minute = Get16(in + 12);
  h.second = Get16(in + 14);
  h.baud = Get16(in + 16);
  h.packetType = Get16(in + 18);
  h.origNet = Get16(in + 20);
  h.destNet = Get16(in + 22);
  h.productLow = in[24];
  h.revMajor = in[25];
  std::memcpy(h.password, in + 26, 8);
  h.qOrigZone = Get16(in + 34);
  h.qDestZone = Get16(in + 36);
  h.auxNet = Get16(in + 38);
  h.capWordSwapped = Get16(in + 40);
  h.productHigh = in[42];
  h.revMinor = in[43];
  h.capWord = Get16(in + 44);
  h.origZone = Get16(in + 46);
  h.destZone = Get16(in + 48);
  h.origPoint = Get16(in + 50);
  h.destPoint = Get16(in + 52);
  h.productData = Get32(in + 54);
  return h;
}

void EncodePackedMsgHeader(const PackedMsgHeader& h, uint8_t* out) {
  Put16(out + 0, h.type);
  Put16(out + 2, h.origNode);
  Put16(out + 4, h.destNode);
  Put16(out + 6, h.origNet);
  Put16(out + 8, h.destNet);
  Put16(out + 10, h.attr);
  Put16(out + 12, h.cost);
  std::memcpy(out + 14, h.date, 20);
}

PackedMsgHeader DecodePackedMsgHeader(const uint8_t* in) {
  PackedMsgHeader h;
  h.type = Get16(in + 0);
  h.origNode = Get16(in + 2);
  h.destNode = Get16(in + 4);
  h.origNet = Get16(in + 6);
  h.destNet = Get16(in + 8);
  h.attr = Get16(in + 10);
  h.cost = Get16(in + 12);
  std::memcpy(h.date, in + 14, 20);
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
  out.append(text);
}

WalkStep NextPackedMsg(std::string_view data, size_t& pos, PackedMsgView& out) {
  if (pos + 2 > data.size()) return WalkStep::Truncated;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  uint16_t type = Get16(bytes + pos);
  if (type == 0) return WalkStep::End;
  if (type != 2) return WalkStep::Bad;
  if (pos + kPackedMsgHeaderSize > data.size()) return WalkStep::Truncated;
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
    switch (NextPackedMsg(data, pos, msg)) {
      case WalkStep::Message: continue;
      case WalkStep::End: terminator = pos; return true;
      default: return false;
    }
  }
}
