// JAM base files, byte by byte: the 1024-byte header block of <base>.jhr,
// the 76-byte message headers with their subfields, the 8-byte records of
// <base>.jdx, and the JAM CRC-32. Pure decoders and encoders; the file work
// is in jam_area.cc.
#ifndef BRAVIK_MSGAPI_JAM_FORMAT_H_
#define BRAVIK_MSGAPI_JAM_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace msgapi {

inline constexpr uint32_t kJamHeaderInfoSize = 1024;
inline constexpr uint32_t kJamMsgHeaderSize = 76;
inline constexpr uint32_t kJamSubfieldHeaderSize = 8;
inline constexpr uint32_t kJamIndexRecordSize = 8;
inline constexpr uint32_t kJamNone = 0xFFFFFFFF;  // "no CRC", "no header"
inline constexpr uint16_t kJamRevision = 1;

// Subfield types (LoID).
inline constexpr uint16_t kJamOAddress = 0;
inline constexpr uint16_t kJamDAddress = 1;
inline constexpr uint16_t kJamSenderName = 2;
inline constexpr uint16_t kJamReceiverName = 3;
inline constexpr uint16_t kJamMsgId = 4;
inline constexpr uint16_t kJamReplyId = 5;
inline constexpr uint16_t kJamSubject = 6;
inline constexpr uint16_t kJamPid = 7;
inline constexpr uint16_t kJamTrace = 8;
inline constexpr uint16_t kJamEnclosedFile = 9;
inline constexpr uint16_t kJamFtsKludge = 2000;
inline constexpr uint16_t kJamSeenBy2d = 2001;
inline constexpr uint16_t kJamPath2d = 2002;
inline constexpr uint16_t kJamFlags = 2003;
inline constexpr uint16_t kJamTzUtcInfo = 2004;

// Attribute bits (message header offset 52).
inline constexpr uint32_t kJamLocal = 0x00000001;
inline constexpr uint32_t kJamInTransit = 0x00000002;
inline constexpr uint32_t kJamPrivate = 0x00000004;
inline constexpr uint32_t kJamRead = 0x00000008;
inline constexpr uint32_t kJamSent = 0x00000010;
inline constexpr uint32_t kJamKillSent = 0x00000020;
inline constexpr uint32_t kJamArchiveSent = 0x00000040;
inline constexpr uint32_t kJamHold = 0x00000080;
inline constexpr uint32_t kJamCrash = 0x00000100;
inline constexpr uint32_t kJamImmediate = 0x00000200;
inline constexpr uint32_t kJamDirect = 0x00000400;
inline constexpr uint32_t kJamFileRequest = 0x00001000;
inline constexpr uint32_t kJamFileAttach = 0x00002000;
inline constexpr uint32_t kJamTruncFile = 0x00004000;
inline constexpr uint32_t kJamKillFile = 0x00008000;
inline constexpr uint32_t kJamReceiptReq = 0x00010000;
inline constexpr uint32_t kJamConfirmReq = 0x00020000;
inline constexpr uint32_t kJamOrphan = 0x00040000;
inline constexpr uint32_t kJamTypeLocal = 0x00800000;
inline constexpr uint32_t kJamTypeEcho = 0x01000000;
inline constexpr uint32_t kJamTypeNet = 0x02000000;
inline constexpr uint32_t kJamLocked = 0x40000000;
inline constexpr uint32_t kJamDeleted = 0x80000000;
inline constexpr uint32_t kJamTypeBits = kJamTypeLocal | kJamTypeEcho | kJamTypeNet;
// Attribute2 bit that carries the header's read-timer bit.
inline constexpr uint32_t kJamAttr2ReadTimer = 0x00000800;

struct JamBaseHeader {
  uint32_t dateCreated = 0;                        // 4, local-time seconds
  uint32_t modCounter = 0;                         // 8
  uint32_t activeMsgs = 0;                         // 12
  uint32_t passwordCrc = kJamNone;                 // 16
  uint32_t baseMsgNum = 1;                         // 20, number of the first .jdx record
  std::string reserved = std::string(1000, '\0');  // 24; the first u32 is a high-water mark
};

// False when fewer than 1024 bytes are given or the signature is not "JAM\0".
bool DecodeJamBaseHeader(std::string_view bytes, JamBaseHeader* out);
std::string EncodeJamBaseHeader(const JamBaseHeader& h);

struct JamMsgHeader {
  uint16_t revision = kJamRevision;  // 4
  uint16_t reservedWord = 0;         // 6
  uint32_t subfieldLen = 0;          // 8, bytes of subfields after the fixed part
  uint32_t timesRead = 0;            // 12
  uint32_t msgIdCrc = kJamNone;      // 16
  uint32_t replyCrc = kJamNone;      // 20
  uint32_t replyTo = 0;              // 24
  uint32_t reply1st = 0;             // 28
  uint32_t replyNext = 0;            // 32
  uint32_t dateWritten = 0;          // 36
  uint32_t dateReceived = 0;         // 40
  uint32_t dateProcessed = 0;        // 44
  uint32_t messageNumber = 0;        // 48
  uint32_t attribute = 0;            // 52
  uint32_t attribute2 = 0;           // 56
  uint32_t txtOffset = 0;            // 60, offset of the text in .jdt
  uint32_t txtLen = 0;               // 64
  uint32_t passwordCrc = kJamNone;   // 68
  uint32_t cost = 0;                 // 72
};

// False when fewer than 76 bytes are given or the signature is not "JAM\0".
bool DecodeJamMsgHeader(std::string_view bytes, JamMsgHeader* out);
std::string EncodeJamMsgHeader(const JamMsgHeader& h);

struct JamSubfield {
  uint16_t loId = 0;
  uint16_t hiId = 0;
  std::string data;
  bool operator==(const JamSubfield&) const = default;
};

// Decodes the subfields that follow a message header. Decoding stops at the
// first subfield whose data would run past the given bytes; what came
// before it is kept.
std::vector<JamSubfield> DecodeJamSubfields(std::string_view bytes);
std::string EncodeJamSubfields(const std::vector<JamSubfield>& fields);
// The same appended to out.
void AppendJamSubfields(std::string& out, const std::vector<JamSubfield>& fields);

struct JamIndexRecord {
  uint32_t userCrc = kJamNone;    // CRC of the recipient name
  uint32_t hdrOffset = kJamNone;  // offset of the header in .jhr
  // Both fields 0xFFFFFFFF: no header for this number.
  bool Empty() const { return userCrc == kJamNone && hdrOffset == kJamNone; }
};

// REQUIRES: bytes.size() >= 8.
JamIndexRecord DecodeJamIndexRecord(std::string_view bytes);
std::string EncodeJamIndexRecord(const JamIndexRecord& r);

// The CRC-32 of JAM: reflected polynomial 0xEDB88320, seed 0xFFFFFFFF, no
// final complement, every byte A-Z lower-cased first. "" gives 0xFFFFFFFF.
uint32_t JamCrc32(std::string_view text);

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_JAM_FORMAT_H_
