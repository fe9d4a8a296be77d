/*
 * Decodes type 2 packets held in memory, from header to message record. The header functions
 * decide whether the format is accepted and derive the sender's address and password.
 * ReadPackedMsg builds on ReadPackedHead, and a caller repeats it with the same pos until
 * something other than Message comes back, as PacketDamage does. The results are views, so the
 * packet bytes must outlive every PktMsg taken from them; PackedToMsg turns one into a cMSG.
 */
#include "bases/pkt_reader.h"

#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "message/cmsg.h"
#include "message/kludges.h"

namespace {

enum class Take { Ok, Truncated, TooLong };

// A NUL-terminated name at pos whose NUL must lie within `field` bytes.
Take TakeName(std::string_view data, size_t& pos, size_t field, std::string_view& out) {
  // Needs pos <= data.size(), or the subtraction wraps; ReadPackedHead ensures it by checking for
  // the 34 header bytes first.
  size_t avail = data.size() - pos;
  std::string_view window = data.substr(pos, avail < field ? avail : field);
  size_t nul = window.find('\0');
  // With 10 bytes left of a 36-byte field the data ran out (Truncated); with 36 or more left the
  // name itself is too long.
  if (nul == std::string_view::npos) return avail < field ? Take::Truncated : Take::TooLong;
  out = window.substr(0, nul);
  pos += nul + 1;
  return Take::Ok;
}

void SetField(PktField* field, PktField value) {
  if (field != nullptr) *field = value;
}

}  // namespace

bool IsPkt2Plus(const PktHeader& h) { return h.capWord == 0x0001 && h.capWordSwapped == 0x0100; }

bool PktFormatAccepted(const PktHeader& h) {
  if (h.packetType != 2) return false;
  // Words 0x0003 and 0x0300 are refused, but 0x0001 with 0x0300 passes and is then handled as
  // plain type 2, since IsPkt2Plus needs both values.
  if (h.capWord != 0 && h.capWordSwapped != 0 && h.capWord != 0x0001 && h.capWordSwapped != 0x0100) return false;
  return true;
}

FTNAddr PktSender(const PktHeader& h) {
  FTNAddr a;
  // Applies to plain type 2 headers too, as it comes before the 2+ test.
  a.net = h.origNet == 0xFFFF ? h.auxNet : h.origNet;
  a.node = h.origNode;
  if (IsPkt2Plus(h)) {
    a.zone = h.origZone != 0 ? h.origZone : h.qOrigZone;
    a.point = h.origPoint;
  } else {
    a.zone = h.qOrigZone;
    a.point = 0;
  }
  return a;
}

// The length is bounded because an 8-character password has no NUL. The view points into h, so h
// must outlive it.
std::string_view PktPassword(const PktHeader& h) { return std::string_view(h.password, strnlen(h.password, 8)); }

PktRead ReadPackedHead(std::string_view data, size_t& pos, PktMsg& out, PktField* field) {
  SetField(field, PktField::None);
  // Testing pos first keeps the subtraction from wrapping.
  if (pos > data.size() || data.size() - pos < 2) {
    SetField(field, PktField::Type);
    return PktRead::Truncated;
  }
  uint16_t type = GetLe16(data, pos);
  // Tested before the 34-byte check, because the terminator is only two bytes and would otherwise
  // count as Truncated.
  if (type == 0) return PktRead::End;
  if (type != 2) {
    SetField(field, PktField::Type);
    return PktRead::Bad;
  }
  if (data.size() - pos < kPackedMsgHeaderSize) {
    SetField(field, PktField::Header);
    return PktRead::Truncated;
  }
  out.header = DecodePackedMsgHeader(reinterpret_cast<const uint8_t*>(data.data() + pos));
  // Works on a copy so that a failing name leaves pos at the type word; out may by then be partly
  // filled.
  size_t p = pos + kPackedMsgHeaderSize;
  struct Name {
    std::string_view* target;
    size_t size;
    PktField field;
  } names[] = {{&out.toName, kPktNameField, PktField::ToName},
               {&out.fromName, kPktNameField, PktField::FromName},
               {&out.subject, kPktSubjectField, PktField::Subject}};
  for (const Name& n : names) {
    Take t = TakeName(data, p, n.size, *n.target);
    if (t == Take::Ok) continue;
    SetField(field, n.field);
    return t == Take::Truncated ? PktRead::Truncated : PktRead::Damaged;
  }
  out.start = pos;
  out.end = p;
  pos = p;
  return PktRead::Message;
}

PktRead ReadPackedMsg(std::string_view data, size_t& pos, PktMsg& out, PktField* field) {
  size_t p = pos;
  PktRead r = ReadPackedHead(data, p, out, field);
  if (r != PktRead::Message) return r;
  size_t nul = data.find('\0', p);
  if (nul == std::string_view::npos) {
    SetField(field, PktField::Text);
    return PktRead::Truncated;
  }
  out.text = data.substr(p, nul - p);
  out.start = pos;
  // Replaces the end set by ReadPackedHead, which was the start of the text.
  out.end = nul + 1;
  pos = nul + 1;
  return PktRead::Message;
}

void PackedToMsg(const PktMsg& packed, cMSG& msg) {
  msg.from.net = packed.header.origNet;
  msg.from.node = packed.header.origNode;
  msg.to.net = packed.header.destNet;
  msg.to.node = packed.header.destNode;
  msg.cost = packed.header.cost;
  // Passes all 20 bytes by size, so a date without a NUL is not read past its field.
  SetDateFromText(msg, std::string_view(packed.header.date, sizeof packed.header.date));
  msg.FromFtsAttr(packed.header.attr);
  msg.SetToName(packed.toName);
  msg.SetFromName(packed.fromName);
  msg.SetSubject(packed.subject);
  SplitBody(msg, std::string(packed.text));
}

const char* PktFieldName(PktField f) {
  switch (f) {
    case PktField::Type: return "type word";
    case PktField::Header: return "header";
    case PktField::ToName: return "ToName";
    case PktField::FromName: return "FromName";
    case PktField::Subject: return "Subject";
    case PktField::Text: return "text";
    default: return "message";
  }
}

std::string PacketDamage(std::string_view data) {
  if (data.size() < kPktHeaderSize) return "it is shorter than a packet header";
  if (!PktFormatAccepted(DecodePktHeader(reinterpret_cast<const uint8_t*>(data.data()))))
    return "its header is not one of a type 2 packet";
  size_t pos = kPktHeaderSize;
  // Ends for any input, since each Message moves pos forward. A bare 58-byte header gives "it ends
  // inside the type word of message 1".
  for (size_t n = 1;; ++n) {
    PktMsg m;
    PktField field = PktField::None;
    const std::string where = " of message " + std::to_string(n);
    switch (ReadPackedMsg(data, pos, m, &field)) {
      case PktRead::Message: continue;
      case PktRead::End: return "";
      case PktRead::Bad: return "no message signature at message " + std::to_string(n);
      case PktRead::Damaged: return std::string(PktFieldName(field)) + where + " does not end within its field";
      case PktRead::Truncated: return "it ends inside the " + std::string(PktFieldName(field)) + where;
    }
  }
}
