// Move records: a message moved from one base into another (the Move
// action, the bad-message MOVE) is first written into the target and then
// deleted from its source. Before the write, the source base's record
// ("<*.MSG directory>/.bravik-move.bvj", or the Squish or JAM base's path
// plus ".bvj") names the message (its name and a checksum of its header, or
// of its stored bytes for a bad message), the target and the number of
// messages the target held. The record is cleared once the source is
// deleted. A record a killed run left is settled at start-up: when the
// target holds the message behind that number, the source is deleted;
// otherwise the message stays in its source, to be moved again.
//
// A packet base deletes when it closes a packet, so its record
// ("<packet>.bvm") names every message moved out of the open packet: the
// size of the packet, the offset and a checksum of the packed bytes of each
// message whose target write finished, and of the one being written with its
// target and the target's count. The close that applies the deletions
// removes it. Settling cuts the finished messages, and the one being written
// when the target holds it, out of the packet, provided the packet is still
// the one the record was written for and each message is still at its
// offset; otherwise the packet is left as it is (logged).
#ifndef BRAVIK_OUTBOUND_MOVE_RECORD_H_
#define BRAVIK_OUTBOUND_MOVE_RECORD_H_

#include <string>

class MsgBase;
struct cMSG;
struct RawMsg;

// The record path of a source base; empty for a packet base, whose records
// lie beside its packets.
std::string MoveRecordPath(MsgBase& source);

// Writes the record of moving the current message of source into target:
// the message as read (msg) or as stored (raw). A record that cannot be
// written (a full disk) is logged at level 105 and the move goes on; true.
bool BeginMove(MsgBase& source, MsgBase& target, const cMSG* msg, const RawMsg* raw);
// The move is done (moved: written and deleted from its source) or failed
// without a trace: the record announces nothing more of it.
void EndMove(MsgBase& source, bool moved);

// Forgets the counted targets and closes the records (the end of a
// ScanDir, ResetAllState); a record of a step that failed halfway stays.
void ForgetMoves();

// Settles the record beside the base, if there is one (start-up), and the
// records beside the packets of a packet base.
void SettleMoveRecord(MsgBase& source);
// Settles the record of a packet's moves; false when the packet could not
// be cut (the record stays). Installed as the packet bases' settler.
bool SettlePacketMoves(const std::string& recordPath);

#endif  // BRAVIK_OUTBOUND_MOVE_RECORD_H_
