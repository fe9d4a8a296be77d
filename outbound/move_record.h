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
#ifndef BRAVIK_OUTBOUND_MOVE_RECORD_H_
#define BRAVIK_OUTBOUND_MOVE_RECORD_H_

#include <string>

class MsgBase;
struct cMSG;
struct RawMsg;

// The record path of a source base; empty for a base whose moves get no
// record (a packet base applies its deletions when it is closed).
std::string MoveRecordPath(MsgBase& source);

// Writes the record of moving the current message of source into target:
// the message as read (msg) or as stored (raw). A record that cannot be
// written (a full disk) is logged at level 105 and the move goes on; true.
bool BeginMove(MsgBase& source, MsgBase& target, const cMSG* msg, const RawMsg* raw);
// The move is done or failed without a trace: the record announces nothing.
void EndMove(MsgBase& source);

// Forgets the counted targets and closes the records (the end of a
// ScanDir, ResetAllState); a record of a step that failed halfway stays.
void ForgetMoves();

// Settles the record beside the base, if there is one (start-up).
void SettleMoveRecord(MsgBase& source);

#endif  // BRAVIK_OUTBOUND_MOVE_RECORD_H_
