// Control information: the kludge lines of a message stored one after the
// other, each beginning with 0x01 and without line ends, usually followed by
// a NUL. Both kinds of base hand it over in this form.
#ifndef BRAVIK_MSGAPI_CONTROL_INFO_H_
#define BRAVIK_MSGAPI_CONTROL_INFO_H_

#include <string>
#include <string_view>
#include <vector>

#include "msgapi/xmsg.h"

namespace msgapi {

// The longest control line a base stores: for JAM the data of one subfield,
// for Squish one line of control information without its 0x01. Readers that
// follow the common JAM library refuse a subfield of 64 KB or more (its
// 8-byte head included), and Squish readers read control information into
// buffers of that order; a longer line is cut to this length (with a log
// line), so that the message stays readable everywhere.
inline constexpr size_t kMaxControlLine = 0xFFFF - 8 - 1;

// Cuts every control line of ctrl longer than kMaxControlLine (bytes after
// its 0x01, up to the next 0x01 or NUL) to that length; the number cut.
size_t CutLongControlLines(std::string* ctrl);

// The kludges of control information, each without its 0x01, in order;
// the block ends at the first NUL; empty pieces are left out.
std::vector<std::string_view> SplitControlInfo(std::string_view ctrl);

// Parses "zone:net/node[.point]", "net/node[.point]" or "node[.point]" at the
// start of text, overwriting only the parts present. Returns false (and
// leaves *addr as it was) when no address stands there.
bool ParseAddressInto(std::string_view text, NetAddr* addr);

// Takes the zones and points of a message's addresses from its INTL, FMPT and
// TOPT kludges. INTL "dest orig" is used only when its net/node pairs agree
// with the header's (otherwise the message was routed through a gate and the
// INTL line names other systems); FMPT sets the originating point and TOPT
// the destination point. The control information is not changed.
void ConvertControlInfo(std::string_view ctrl, NetAddr* orig, NetAddr* dest);

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_CONTROL_INFO_H_
