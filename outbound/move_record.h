// Moves: a message moved from one base into another (the Move action, the
// bad-mail MOVE, a move out of a packet base) is a step of the run's step
// log (recovery/recovery.h): its intent names the message (its key and
// fingerprint), the target and the target's mark (messages written later
// come behind it); "written" follows the write into the target, and the
// step is done once the source has let the message go. A packet base lets
// go of its messages when it closes the packet: its steps are done at the
// end of the ScanDir, when the packet is no longer the one they were moved
// out of.
//
// Records of an older version ("<*.MSG directory>/.bravik-move.bvj", the
// Squish or JAM base's path plus ".bvj", "<packet>.bvm") are settled once
// at start-up (SettleMoveRecord).
#ifndef BRAVIK_OUTBOUND_MOVE_RECORD_H_
#define BRAVIK_OUTBOUND_MOVE_RECORD_H_

#include <cstdint>
#include <string>

class MsgBase;
struct cMSG;
struct RawMsg;

// Logs the step of moving the current message of source into target: the
// message as read (msg) or as stored (raw). 0 when the run keeps no log;
// MoveRefused when the step could not be logged (logged): the move must not
// begin.
uint64_t BeginMove(MsgBase& source, MsgBase& target, const cMSG* msg, const RawMsg* raw);
bool MoveRefused(uint64_t step);
// The message is in the target.
void MoveWritten(uint64_t step);
// The move is over: written and deleted from its source, or not written
// at all (released). A move whose source could not let go of the message
// (released false) stays for the next run, which deletes it then.
void EndMove(MsgBase& source, uint64_t step, bool released);

// The end of a ScanDir (and ResetAllState): the moves out of packets that
// have been closed since are done; the targets' marks are forgotten.
void ForgetMoves();

// The record path of a source base (older version).
std::string MoveRecordPath(MsgBase& source);
// Settles the record beside the base, if there is one (start-up), and the
// records beside the packets of a packet base.
void SettleMoveRecord(MsgBase& source);
// Settles the record of a packet's moves; false when the packet could not
// be cut (the record stays).
bool SettlePacketMoves(const std::string& recordPath);
// What the read-only modes say instead of SettleMoveRecord: one line per
// record left beside the base (SayLeftRecord).
void SayMoveRecords(MsgBase& source);
void SayLeftRecord(const std::string& path);

#endif  // BRAVIK_OUTBOUND_MOVE_RECORD_H_
