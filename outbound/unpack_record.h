// Unpack records. A packet is claimed before it is unpacked: renamed, under
// its node's busy flag, to a private name beside it ("<packet>.bvu", which
// no mailer sends), and its record ("<packet>.bvj") says, before each
// message is written into the target base, which message comes next and how
// many messages the target held before it. A killed unpack is resumed from
// its record: the message it was writing is looked for among the target's
// messages behind that count, so that it is written once; the claimed packet
// is deleted only when all of it is unpacked.
#ifndef BRAVIK_OUTBOUND_UNPACK_RECORD_H_
#define BRAVIK_OUTBOUND_UNPACK_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "outbound/record_file.h"

class MsgBase;
struct cMSG;

inline constexpr std::string_view kClaimedExt = ".bvu";

// The claimed name and the record path of a packet.
std::string ClaimedName(const std::string& packet);
std::string UnpackRecordPath(const std::string& packet);

struct UnpackProgress {
  std::string node;    // the node base whose flag covers the packet
  std::string packet;  // the packet's own name
  std::string target;  // the target base (as MakeBase takes it)
  std::string loList;  // for an APKT packet: the file list that names it
  uint64_t next = 0;   // offset of the message about to be written
  uint64_t count = 0;  // messages in the target before it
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

// Settles the doubt of the record: whether the message at `next` of the
// packet's data is in the target already. When it is, `next` moves behind
// it. `count` becomes the target's count; false when nothing was in doubt.
bool DecideWritten(MsgBase& target, std::string_view data, UnpackProgress& p);

// The messages of the base, counted by walking it.
size_t CountMessages(MsgBase& base);
// Whether a message behind the first `from` messages of the base is the
// message (header, date and text); `count` becomes the number of messages.
bool BaseHoldsMessage(MsgBase& base, size_t from, const cMSG& m, size_t& count);

#endif  // BRAVIK_OUTBOUND_UNPACK_RECORD_H_
