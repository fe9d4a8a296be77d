// What recovery asks of a packet: whether it still is the file a step
// recorded and holds a message whole at an offset, cutting back the bytes
// a killed append left behind its terminator, the messages of a packet as
// unpacking writes them, and giving back the rest of a claimed packet under
// its own name.
#ifndef BRAVIK_RECOVERY_PACKET_PROBE_H_
#define BRAVIK_RECOVERY_PACKET_PROBE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bases/pkt_base.h"

struct cMSG;
struct PktMsg;

namespace recovery {

// A packed message from its type word to the terminator behind it: the
// checksum of the bytes between them (the terminator becomes the next
// message's type word, so it is not the message's).
uint64_t PackedSum(std::string_view bytes);

// Whether the file at path is the one of that device and inode (0, 0: any).
bool IsFile(const std::string& path, uint64_t dev, uint64_t ino);

// Whether the packet holds the message whole at the offset: its type word
// written (the last write of an append) and the bytes of that checksum.
bool PacketHolds(const std::string& path, uint64_t offset, uint64_t size, uint64_t sum);
// Cuts what a killed append left behind the terminator at the offset;
// only while the terminator still stands there.
void CutBack(const std::string& path, uint64_t offset);

// Cuts the messages an interrupted run moved out of the packet (sorted by
// offset), with a line saying what was done; false when the packet could
// not be read or written (it stays as it is).
bool CutMovedOut(const std::string& packet, std::vector<PackedRef> cuts);

// The packed message as unpacking writes it into a base (without this
// system's Via line).
void ToUnpacked(const PktMsg& packed, cMSG& msg);
// The message of the packet data at pos; pos moves behind it. False when
// none is there.
bool UnpackedAt(std::string_view data, size_t& pos, cMSG& msg);

// The private temporary file that a give-back fills: ".bravik-back-XXXXXXXX.tmp"
// beside the packet.
std::string GiveBackTempDir(const std::string& packet);
inline constexpr std::string_view kGiveBackPrefix = ".bravik-back-";

}  // namespace recovery

#endif  // BRAVIK_RECOVERY_PACKET_PROBE_H_
