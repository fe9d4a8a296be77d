// The nodes this run holds. Routing takes a node's busy flag the first time
// a message goes to it and keeps the flag and the node's open packets
// until the end of the ScanDir (ReleaseHeldNodes), so that a
// scan pays for the flag and for walking a packet once per node, not once
// per message. Other programs see the flag the whole time: the node is ours
// while we work on it, which is what the flag is for. The signal handlers
// and the exit handler delete the flags as before (they are registered).
#ifndef BRAVIK_OUTBOUND_NODE_HOLD_H_
#define BRAVIK_OUTBOUND_NODE_HOLD_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "bases/pkt_format.h"
#include "core/platform.h"
#include "recovery/busy_flag.h"

// A node's packet this run has open: where its terminator stands and the
// size this run left it with.
struct HeldPacket {
  platform::File file;
  std::string path;
  // Its directory (PacketDirectory) and its name there, for looking at it
  // without walking the whole path; null dir: path is used.
  const platform::File* dir = nullptr;
  std::string name;
  uint64_t terminator = 0;
  uint64_t size = 0;
  uint64_t dev = 0, ino = 0;
  uint8_t header[kPktHeaderSize] = {};
  bool headerDue = false;  // the header is to be written when the node is released
};

struct NodeHold {
  std::string base;  // the node's outbound base (no extension)
  BusyFlag flag;
  std::unordered_map<std::string, HeldPacket> packets;
};

// Takes the node's busy flag unless this run holds the node already; *out
// is the hold when Taken. What interrupted runs left undecided on the node
// (their step logs, a route record of an older version) is settled before
// anything of the node is touched.
TakeResult HoldNode(const std::string& base, NodeHold** out);
// The hold of the node, or null.
NodeHold* FindHold(const std::string& base);
// Closes the packets and deletes the flags of every held node (the end of a ScanDir, of the run, ResetAllState).
void ReleaseHeldNodes();
// The number of held nodes (tests).
size_t HeldNodeCount();
// The directory of a held packet, opened once for all the packets in it
// until the nodes are released; null when it cannot be opened.
const platform::File* PacketDirectory(const std::string& packetPath);

// The route record path of a node base.
std::string RouteRecordPath(const std::string& base);

#endif  // BRAVIK_OUTBOUND_NODE_HOLD_H_
