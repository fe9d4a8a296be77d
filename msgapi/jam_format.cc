/*
 * Turns JAM structures into bytes at fixed offsets and back, with no state but the CRC table. The
 * two header decoders test length and signature before they store a field, so a false return
 * leaves the caller's struct as it was. Header encoders fill a zeroed block of full size and write
 * the signature themselves, while subfields and index records are built by appending.
 */
#include "msgapi/jam_format.h"

#include <array>

#include "msgapi/char_fields.h"

namespace msgapi {

namespace {

// The length is explicit because a string_view made from the bare literal would stop at the NUL
// and hold three characters, which could never equal the four bytes compared.
constexpr std::string_view kSignature("JAM\0", 4);

// Each entry is its index pushed through eight one-bit steps, so JamCrc32 can take a byte at a
// time. Index 128 shifts down to 1 in seven steps and the eighth makes it 0xEDB88320.
std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

}  // namespace

bool DecodeJamBaseHeader(std::string_view in, JamBaseHeader* h) {
  if (in.size() < kJamHeaderInfoSize || in.substr(0, 4) != kSignature) return false;
  h->dateCreated = GetLe32(in, 4);
  h->modCounter = GetLe32(in, 8);
  h->activeMsgs = GetLe32(in, 12);
  h->passwordCrc = GetLe32(in, 16);
  h->baseMsgNum = GetLe32(in, 20);
  h->reserved.assign(in.substr(24, 1000));
  return true;
}

std::string EncodeJamBaseHeader(const JamBaseHeader& h) {
  std::string out(kJamHeaderInfoSize, '\0');
  out.replace(0, 4, kSignature);
  PutLe32(out, 4, h.dateCreated);
  PutLe32(out, 8, h.modCounter);
  PutLe32(out, 12, h.activeMsgs);
  PutLe32(out, 16, h.passwordCrc);
  PutLe32(out, 20, h.baseMsgNum);
  // A short reserved string shrinks the block here: with 4 bytes it falls to 28, and the resize
  // below pads it to 1024 with zeros.
  out.replace(24, 1000, h.reserved.substr(0, 1000));
  out.resize(kJamHeaderInfoSize, '\0');
  return out;
}

bool DecodeJamMsgHeader(std::string_view in, JamMsgHeader* h) {
  if (in.size() < kJamMsgHeaderSize || in.substr(0, 4) != kSignature) return false;
  h->revision = GetLe16(in, 4);
  h->reservedWord = GetLe16(in, 6);
  h->subfieldLen = GetLe32(in, 8);
  h->timesRead = GetLe32(in, 12);
  h->msgIdCrc = GetLe32(in, 16);
  h->replyCrc = GetLe32(in, 20);
  h->replyTo = GetLe32(in, 24);
  h->reply1st = GetLe32(in, 28);
  h->replyNext = GetLe32(in, 32);
  h->dateWritten = GetLe32(in, 36);
  h->dateReceived = GetLe32(in, 40);
  h->dateProcessed = GetLe32(in, 44);
  h->messageNumber = GetLe32(in, 48);
  h->attribute = GetLe32(in, 52);
  h->attribute2 = GetLe32(in, 56);
  h->txtOffset = GetLe32(in, 60);
  h->txtLen = GetLe32(in, 64);
  h->passwordCrc = GetLe32(in, 68);
  h->cost = GetLe32(in, 72);
  return true;
}

std::string EncodeJamMsgHeader(const JamMsgHeader& h) {
  std::string out(kJamMsgHeaderSize, '\0');
  out.replace(0, 4, kSignature);
  PutLe16(out, 4, h.revision);
  PutLe16(out, 6, h.reservedWord);
  PutLe32(out, 8, h.subfieldLen);
  PutLe32(out, 12, h.timesRead);
  PutLe32(out, 16, h.msgIdCrc);
  PutLe32(out, 20, h.replyCrc);
  PutLe32(out, 24, h.replyTo);
  PutLe32(out, 28, h.reply1st);
  PutLe32(out, 32, h.replyNext);
  PutLe32(out, 36, h.dateWritten);
  PutLe32(out, 40, h.dateReceived);
  PutLe32(out, 44, h.dateProcessed);
  PutLe32(out, 48, h.messageNumber);
  PutLe32(out, 52, h.attribute);
  PutLe32(out, 56, h.attribute2);
  PutLe32(out, 60, h.txtOffset);
  PutLe32(out, 64, h.txtLen);
  PutLe32(out, 68, h.passwordCrc);
  PutLe32(out, 72, h.cost);
  return out;
}

std::vector<JamSubfield> DecodeJamSubfields(std::string_view in) {
  std::vector<JamSubfield> out;
  size_t pos = 0;
  // pos never passes in.size(), so the subtraction cannot wrap. Of 20 bytes, a first subfield with
  // 4 bytes of data takes 12; the 8 left can only hold one with no data.
  while (in.size() - pos >= kJamSubfieldHeaderSize) {
    uint32_t len = GetLe32(in, pos + 4);
    if (len > in.size() - pos - kJamSubfieldHeaderSize) break;
    JamSubfield f;
    f.loId = GetLe16(in, pos);
    f.hiId = GetLe16(in, pos + 2);
    f.data.assign(in.substr(pos + kJamSubfieldHeaderSize, len));
    out.push_back(std::move(f));
    pos += kJamSubfieldHeaderSize + len;
  }
  return out;
}

void AppendJamSubfields(std::string& out, const std::vector<JamSubfield>& fields) {
  size_t n = 0;
  for (const JamSubfield& f : fields) n += kJamSubfieldHeaderSize + f.data.size();
  out.reserve(out.size() + n);
  for (const JamSubfield& f : fields) {
    AppendLe16(out, f.loId);
    AppendLe16(out, f.hiId);
    AppendLe32(out, static_cast<uint32_t>(f.data.size()));
    out += f.data;
  }
}

std::string EncodeJamSubfields(const std::vector<JamSubfield>& fields) {
  std::string out;
  AppendJamSubfields(out, fields);
  return out;
}

JamIndexRecord DecodeJamIndexRecord(std::string_view in) { return JamIndexRecord{GetLe32(in, 0), GetLe32(in, 4)}; }

std::string EncodeJamIndexRecord(const JamIndexRecord& r) {
  std::string out;
  AppendLe32(out, r.userCrc);
  AppendLe32(out, r.hdrOffset);
  return out;
}

uint32_t JamCrc32(std::string_view text) {
  // Built once, on the first call.
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    // Only ASCII letters are folded, so "ABC" and "abc" give the same CRC while bytes from 0x80 up
    // go in unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + ('a' - 'A'));
    crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

}  // namespace msgapi
