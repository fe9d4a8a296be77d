// Route records of an older version, settled once by this one. Before a
// message was appended to a node's packet, the
// node's record ("<node base>.bvj" beside the packet) says which message of
// which base goes into which packet at which offset, how long it is and its
// checksum, and which file-list lines go with it. The record is cleared once
// the message has been deleted from its base. A record a killed run left is
// settled before the node is used again (and at start-up): when the packet
// holds the whole message at the offset, the step is finished (the file
// list completed, the message deleted from its base); otherwise the packet
// is cut back to the offset and its terminator, and the message stays in
// its base to be routed again.
#ifndef BRAVIK_OUTBOUND_ROUTE_RECORD_H_
#define BRAVIK_OUTBOUND_ROUTE_RECORD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/record_file.h"

class MsgBase;
struct cMSG;

// A checksum of a message's header, as records of an older version name
// messages by it.
uint64_t HeaderSum(const cMSG& msg);

// Settles the record file (the node's flag is held); the file is removed.
void SettleRouteRecordFile(const std::string& path);

// Makes the message whose key (MsgKey) this is the current one of the base
// and reads it; false when it is not there.
bool PositionOnMessage(MsgBase& base, const std::string& key, cMSG& msg);

// Deletes the named message from its base when its header still has the
// checksum; false when it is not there (or not the same message).
bool DeleteSourceMessage(const std::string& base, const std::string& name, uint64_t sum);

#endif  // BRAVIK_OUTBOUND_ROUTE_RECORD_H_
