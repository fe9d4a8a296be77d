// Conversion between the library's message form (XMSG header, control
// information, text with CR line ends) and a JAM message (fixed header,
// subfields, the text kept in .jdt). Areas are netmail areas: addresses go
// into OADDRESS/DADDRESS and INTL/FMPT/TOPT are made from them on reading.
#ifndef BRAVIK_MSGAPI_JAM_CONVERT_H_
#define BRAVIK_MSGAPI_JAM_CONVERT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgapi/jam_format.h"
#include "msgapi/xmsg.h"

namespace msgapi {

struct JamMessageParts {
  JamMsgHeader header;  // subfieldLen, txtLen set; number and offsets left to the writer
  std::vector<JamSubfield> subfields;
  std::string text;       // what goes into .jdt
  size_t cutLines = 0;    // control lines cut to kMaxControlLine (control_info.h)
  size_t cutKludges = 0;  // FTSKLUDGE lines cut to kMaxFtsKludge
};

// The longest FTSKLUDGE subfield JAM allows; strict readers refuse a base
// with a longer one.
inline constexpr size_t kMaxFtsKludge = 255;

uint32_t JamAttrFromXmsg(uint32_t attr);
uint32_t XmsgAttrFromJam(uint32_t attribute, uint32_t attribute2);

// "zone:net/node" plus ".point" when the point is not 0.
std::string FormatJamAddress(const NetAddr& a);
// A JAM address subfield "zone:net/node[.point][@domain]"; false unless zone,
// net and node are all there and zone and net lie in 0..32767 (a zone of 0,
// as some writers leave it, is filled in by the caller like any other).
bool ParseJamAddress(std::string_view text, NetAddr* out);

// Builds a message for writing. Kludges of the control information and the
// text lines that begin with 0x01 or "SEEN-BY: " become subfields; the rest
// of the text goes to .jdt, every line ending in CR. INTL, FMPT and TOPT are
// dropped: their data are in the address subfields. Via lines are FTSKLUDGE
// subfields "Via ...", as the tossers write them. FLAGS words with a JAM
// attribute bit set that bit and stay in the FLAGS subfield. A file attach
// gets one ENCLOSEDFILE per name of its subject. A subfield's data is cut to
// kMaxControlLine bytes (counted in cutLines), an FTSKLUDGE's to
// kMaxFtsKludge (cutKludges). Control information and text end at their
// first NUL. The written date is kept to the second its date text gives.
// nowLocal is the arrival time used when the header has none (local time as
// JAM stores it).
JamMessageParts BuildJamMessage(const Xmsg& hdr, std::string_view ctrl, std::string_view text, uint32_t nowLocal);

// For a rewrite: carries over from the message being replaced what the XMSG
// form cannot hold, so that it survives: attribute bits without an XMSG bit
// (the message type bits among them), Attribute2, DateReceived, the message
// password, and the subfields the conversion does not produce (attached file
// lists, extra addresses, unknown types).
void KeepUnmappedJamFields(const JamMsgHeader& old, const std::vector<JamSubfield>& oldFields, JamMessageParts* parts);

struct JamReadResult {
  Xmsg header;
  std::string ctrl;  // control information, without NUL
  std::string text;  // .jdt text, then the Via/PATH/SEEN-BY lines from subfields
};

// Builds the library's form of a stored message; jdtText is its TxtLen bytes.
// Via lines come from FTSKLUDGE "Via ..." and from TRACE subfields (raw text,
// or JAM's own "YYYYMMDDHHMMSS address"); attribute bits that the XMSG form
// does not carry to every reader (direct, immediate, the file bits, archive
// when sent) are added as words of the FLAGS line; a file attach that names
// its files in ENCLOSEDFILE subfields has those names as its subject; the
// date text keeps DateWritten's second.
JamReadResult ReadJamMessage(const JamMsgHeader& hdr, const std::vector<JamSubfield>& fields, std::string_view jdtText);

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_JAM_CONVERT_H_
