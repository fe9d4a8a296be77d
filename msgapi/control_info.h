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
