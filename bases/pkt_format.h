// The byte layout of FTS type 2 packets (with the type 2+ fields): the
// 58-byte packet header, the 34-byte header of each packed message and the
// walk over the messages of a packet. Pure functions over bytes; all
// numbers are little-endian.
#ifndef BRAVIK_BASES_PKT_FORMAT_H_
#define BRAVIK_BASES_PKT_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kPktHeaderSize = 58;
inline constexpr size_t kPackedMsgHeaderSize = 34;
// Header, no message, the two-byte terminator.
inline constexpr size_t kMinPacketSize = kPktHeaderSize + 2;
// Identifies this program in the packet headers it writes.
inline constexpr uint16_t kProductCode = 0x10FE;
// Longest names and subject written into a packed message (the NUL follows),
// so that readers find the NUL inside 36 and 72 bytes.
inline constexpr size_t kMaxPktName = 35;
inline constexpr size_t kMaxPktSubject = 71;

struct PktHeader {
  uint16_t origNode = 0;
  uint16_t destNode = 0;
  uint16_t year = 0;   // four digits
  uint16_t month = 0;  // 0-11
  uint16_t day = 0;    // 1-31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t baud = 2400;
  uint16_t packetType = 2;
  uint16_t origNet = 0;
  uint16_t destNet = 0;
  uint8_t productLow = kProductCode & 0xFF;
  uint8_t revMajor = 5;
  char password[8] = {};  // NUL-padded, no terminator when 8 long
  uint16_t qOrigZone = 0;
  uint16_t qDestZone = 0;
  uint16_t auxNet = 0;
  uint16_t capWordSwapped = 0x0100;
  uint8_t productHigh = kProductCode >> 8;
  uint8_t revMinor = 2;
  uint16_t capWord = 0x0001;
  uint16_t origZone = 0;
  uint16_t destZone = 0;
  uint16_t origPoint = 0;
  uint16_t destPoint = 0;
  uint32_t productData = 0;
};

// Writes the 58 header bytes to out.
void EncodePktHeader(const PktHeader& h, uint8_t* out);
// Reads a header from 58 bytes.
PktHeader DecodePktHeader(const uint8_t* in);

struct PackedMsgHeader {
  uint16_t type = 2;
  uint16_t origNode = 0;
  uint16_t destNode = 0;
  uint16_t origNet = 0;
  uint16_t destNet = 0;
  uint16_t attr = 0;
  uint16_t cost = 0;
  char date[20] = {};  // 19 characters and a NUL
};

// The attribute bits a packed message carries: Private, Crash, FileAttached,
// the unused bit 10, ReturnReceiptRequest, IsReturnReceipt and AuditRequest.
// The others (Local, Sent, KillSent, Hold and the rest) are the sending
// system's own business and are zeroed before packing.
inline constexpr uint16_t kPackedAttrKept = 0x0001 | 0x0002 | 0x0010 | 0x0400 | 0x1000 | 0x2000 | 0x4000;

void EncodePackedMsgHeader(const PackedMsgHeader& h, uint8_t* out);
PackedMsgHeader DecodePackedMsgHeader(const uint8_t* in);

// Appends a packed message: the 34-byte header, recipient, sender and
// subject (each cut to its longest length, then a NUL) and the text, which
// the caller passes with its closing NUL.
void AppendPackedMsg(std::string& out, const PackedMsgHeader& h, std::string_view toName, std::string_view fromName,
                     std::string_view subject, std::string_view text);

// One message of a packet in memory, as found by NextPackedMsg.
struct PackedMsgView {
  PackedMsgHeader header;
  std::string_view toName;
  std::string_view fromName;
  std::string_view subject;
  std::string_view text;  // without its NUL
};

enum class WalkStep {
  Message,    // a message was read; pos stands behind it
  End,        // a message type 0 (the terminator) stands at pos
  Bad,        // a message type other than 2 or 0 stands at pos
  Truncated,  // the data ends inside a message or before a type word
};

// Reads the message at pos (normally 58 for the first one).
WalkStep NextPackedMsg(std::string_view data, size_t& pos, PackedMsgView& out);

// Walks the messages from offset 58 to the terminator. True and the
// terminator's offset when the packet is well formed up to it (bytes behind
// the terminator are ignored); false otherwise.
bool FindPacketEnd(std::string_view data, size_t& terminator);

#endif  // BRAVIK_BASES_PKT_FORMAT_H_
