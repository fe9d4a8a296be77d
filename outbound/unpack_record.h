// Unpack records of an older version, settled once by this one (the step
// log has taken their place: outbound/unpack.h). A packet was claimed before
// it was unpacked: renamed, under
// its node's busy flag, to a private name beside it ("<packet>.bvu", which
// no mailer sends), and its record ("<packet>.bvj") says, before each batch
// of messages is written into the target base, where the batch begins and
// ends in the packet and how many messages the target held before it. A
// killed unpack is resumed from its record: the batch's messages are looked
// for, in order, among the target's messages behind that count, and the
// unpack goes on behind the last one found, so that each is written once
// (a batch into a Squish or JAM base is there whole or not at all; into
// *.MSG files, a kill may leave its first messages written). The claimed
// packet is deleted only when all of it is unpacked.
#ifndef BRAVIK_OUTBOUND_UNPACK_RECORD_H_
#define BRAVIK_OUTBOUND_UNPACK_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "recovery/record_file.h"
#include "recovery/recovery.h"

class MsgBase;
struct cMSG;
struct PktMsg;

// The claimed name and the record path of a packet.
std::string ClaimedName(const std::string& packet);
std::string UnpackRecordPath(const std::string& packet);

struct UnpackProgress {
  std::string node;    // the node base whose flag covers the packet
  std::string packet;  // the packet's own name
  std::string target;  // the target base (as MakeBase takes it)
  std::string loList;  // for an APKT packet: the file list that names it
  uint64_t next = 0;   // offset of the first message about to be written
  uint64_t count = 0;  // messages in the target before it
  // The end of the batch that begins at `next` (behind its last message);
  // 0: the batch is the one message at `next`.
  uint64_t upto = 0;
  // Whether the message at `next` may be in the target already (a run was
  // killed while writing it); false once that has been decided.
  bool check = true;
  // A message found in the target whose attached files must still leave
  // the file list (its offset), or 0.
  uint64_t loRedo = 0;
};
Record MakeUnpackRecord(const UnpackProgress& p);
bool ReadUnpackRecord(const Record& r, UnpackProgress& out);

// The message of the packet data at pos as unpacking writes it (without
// this system's Via line); pos moves behind it. False when none is there.
bool UnpackedMessageAt(std::string_view data, size_t& pos, cMSG& msg);
// The packed message as unpacking writes it into the target.
void ToUnpacked(const PktMsg& packed, cMSG& msg);

// Settles the doubt of the record: which messages of the batch at `next` of
// the packet's data are in the target already. `next` moves behind the last
// of them found behind `count` (every message before it was written, a
// batch being written in order). `count` becomes the target's count; false
// when nothing was in doubt.
bool DecideWritten(MsgBase& target, std::string_view data, UnpackProgress& p);

// The messages of the base, counted by walking it.
size_t CountMessages(MsgBase& base);
// Whether a message behind the first `from` messages of the base is the
// message (header, date and text); `count` becomes the number of messages.
bool BaseHoldsMessage(MsgBase& base, size_t from, const cMSG& m, size_t& count);
// The same for messages written in this order: how many of them, up to the
// last one found behind the first `from` (those before it were written
// first); 0 when none is there.
size_t BaseHoldsInOrder(MsgBase& base, size_t from, std::span<const cMSG> msgs, size_t& count);

#endif  // BRAVIK_OUTBOUND_UNPACK_RECORD_H_
