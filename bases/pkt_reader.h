// Reading FTS type 2 packets (and their type 2+ variants) that other
// systems wrote: the header tests, the sender, and the packed messages with
// one rule for their names. Pure functions over bytes; every read stops at
// the end of the data it is given, whatever the bytes say.
//
// The byte layout itself (header fields, the 34-byte packed message header)
// is bases/pkt_format.h.
#ifndef BRAVIK_BASES_PKT_READER_H_
#define BRAVIK_BASES_PKT_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "address/ftn_addr.h"
#include "bases/pkt_format.h"

struct cMSG;

// Field sizes of a packed message's names, with their NUL. A name that does
// not end within its size is a damaged message; a name read is therefore at
// most 35 (subject 71) characters long.
inline constexpr size_t kPktNameField = 36;
inline constexpr size_t kPktSubjectField = 72;
// The header and the three names at their longest.
inline constexpr size_t kPackedHeadMax = kPackedMsgHeaderSize + 2 * kPktNameField + kPktSubjectField;

// A type 2+ header: capability word 1 and its byte-swapped copy 0x0100.
bool IsPkt2Plus(const PktHeader& h);
// The format test: version 2, and the capability word and its copy either
// not both set or one of them saying type 2+.
bool PktFormatAccepted(const PktHeader& h);
// The sender of a packet. Net from offset 20, or from the auxiliary net when
// it holds 0xFFFF; node from offset 0. A type 2+ packet takes its zone from
// offset 46 (from offset 34 when that is 0) and its point from offset 50; a
// plain type 2 packet has the zone of offset 34 and point 0.
FTNAddr PktSender(const PktHeader& h);
// The password field as text: up to 8 characters, ending at a NUL.
std::string_view PktPassword(const PktHeader& h);

// Where a packed message stops being readable.
enum class PktField { None, Type, Header, ToName, FromName, Subject, Text };

enum class PktRead {
  Message,    // a whole message was read; pos stands behind its text's NUL
  End,        // a type word 0 (the terminator) stands at pos
  Bad,        // a type word other than 2 and 0 stands at pos
  Truncated,  // the data ends inside the message (or inside its type word)
  Damaged,    // a name does not end within its field
};

// One packed message in the data, as ReadPackedMsg found it. The views point
// into the data.
struct PktMsg {
  PackedMsgHeader header;
  std::string_view toName;
  std::string_view fromName;
  std::string_view subject;
  std::string_view text;  // without its NUL
  size_t start = 0;       // offset of the type word
  size_t end = 0;         // offset behind the text's NUL
};

// Reads the message whose type word stands at pos. On Message, out is
// filled and pos moves behind it; otherwise pos stays and `field` (when
// given) says where the message stopped being readable.
PktRead ReadPackedMsg(std::string_view data, size_t& pos, PktMsg& out, PktField* field = nullptr);
// The same for the type word, header and names only (the text is not looked
// at): on Message, pos stands at the first byte of the text.
PktRead ReadPackedHead(std::string_view data, size_t& pos, PktMsg& out, PktField* field = nullptr);

// The field's name as a damage report gives it ("text", "ToName").
const char* PktFieldName(PktField f);
// What is wrong with a whole packet file, as a damage report says it ("it
// ends inside the text of message 2"), or "" when it reads to its
// terminator.
std::string PacketDamage(std::string_view data);

// Fills a cleared record from a packed message: the header fields, the
// names, and the text split into control lines, body and tail (zones and
// points come from the control lines).
void PackedToMsg(const PktMsg& packed, cMSG& msg);

#endif  // BRAVIK_BASES_PKT_READER_H_
