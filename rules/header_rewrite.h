// The new header that the Rewrite and NewMsg actions give a message. It is
// described by a header mask read in action mode, whose special values stand
// for parts of the source message:
//   names    "*" keeps the field, "$" takes the sender name, "%" the recipient's
//   subject  "*" keeps it; any other text (also an empty one) replaces it
//   address  "*" parts keep that part; a zone "$" is the sender address, "%"
//            the recipient address, "@" our address toward the other side
//   letters  "+x" sets, "-x" clears; an unnamed attribute stays for Rewrite
//            and is off on a NewMsg
#ifndef BRAVIK_RULES_HEADER_REWRITE_H_
#define BRAVIK_RULES_HEADER_REWRITE_H_

#include <string>
#include <string_view>

#include "address/ftn_addr.h"

struct Mask;
struct cMSG;

// The new sender and recipient names of the table above.
std::string NewFromName(const cMSG& src, std::string_view field);
std::string NewToName(const cMSG& src, std::string_view field);
// The new sender and recipient addresses.
FTNAddr NewFromAddr(const cMSG& src, const FTNAddr& mask);
FTNAddr NewToAddr(const cMSG& src, const FTNAddr& mask);

// Gives dst the header that the mask describes, from src. dst may be src (a
// rewrite in place: sender and recipient can be exchanged). Sets NewMsgId on
// dst when the sender address changes. Dumps both messages at LogLevel 5.
void BuildHeader(const cMSG& src, cMSG& dst, const Mask& header);

#endif  // BRAVIK_RULES_HEADER_REWRITE_H_
