// Unpacking the outbound: netmail already routed is taken out of the
// outbound again, so that it is tracked under the current rules. Every ?UT
// packet of every node, and every packet of the APKT directory that a ?LO
// list names, is read message by message; each message is written as a new
// message into a target base (the TempMail base with -u, a ScanDir's own
// base with its `Unpack` option), without this system's Via line, and its
// attached files are taken out of the node's file list.
//
// Each file is unpacked under the busy flag of its node. A packet is deleted
// only when its walk reached its terminator; a packet that could not be
// unpacked to its end stays, without the messages already written into the
// target, so that no message is lost and none is unpacked twice.
#ifndef BRAVIK_OUTBOUND_UNPACK_H_
#define BRAVIK_OUTBOUND_UNPACK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recovery/busy_flag.h"

class MappedFile;
class MsgBase;
class LoList;
struct PktMsg;
struct UnpackProgress;

// The outbound directory and its zone directories (the outbound's name, a
// dot and three hexadecimal digits: out.002) are unpacked into the target,
// which is rewound first. Unpacking never stops the program: always 1.
int UnpackOutbound(MsgBase& target);
// The outbound directory and its zone directories.
std::vector<std::string> OutboundDirs();

// One unpacking: the target base and, while the APKT packets of a file list
// are unpacked, that list (their attached files are taken out of it).
struct UnpackJob {
  MsgBase& target;
  LoList* apktList = nullptr;
  // The target's mark: the messages written from here on come behind it
  // (asked once, and again after each batch into Squish or JAM).
  uint64_t mark = 0;
  bool markKnown = false;
  // The outbound's unpack (UnpackOutbound): the claims of packets unpacked
  // whole wait, with their nodes' flags held, for one group commit of many
  // packets (FinishUnpacked) instead of one each; the nodes stay ours until
  // their claims are gone.
  bool commitTogether = false;
  std::vector<std::pair<std::string, uint64_t>> doneClaims = {};              // claimed name, step
  std::unordered_map<std::string, std::unique_ptr<BusyFlag>> heldFlags = {};  // by node base
};

// The group commit of the waiting claims, then the claims deleted, their
// steps done and the nodes' flags released.
void FinishUnpacked(UnpackJob& job);

// An outbound or zone directory: its point directories (*.pnt), then its
// ?UT packets and, with an APKT directory, its ?LO lists.
void UnpackDir(UnpackJob& job, const std::string& dir);
// One ?UT packet or ?LO list under the busy flag of its node.
void DoRepackBundle(UnpackJob& job, const std::string& path);

enum class UnpackResult {
  Unpacked,  // every message was written into the target and the packet deleted
  Kept,      // the packet stays (empty, too short, damaged, partly unpacked)
};
// Claims the packet and unpacks it, as one step of the run's step log: its
// intent, then the claim (the packet renamed, under its node's flag, to a
// private name beside it, "<packet>.bvu", which no mailer sends); before
// each batch of messages goes into the target, where it begins and ends in
// the packet and the target's mark; after it, "written"; the claim is
// deleted when all of it is in the target, or the rest given back under the
// packet's name. A claim an interrupted run left is settled by the step log
// before the node is used (recovery/recovery.h).
UnpackResult UnpackPacket(UnpackJob& job, const std::string& path);
// Unpacks the packet claimed by the step; data: its bytes, mapped before
// the claim.
UnpackResult UnpackClaimed(UnpackJob& job, const std::string& packet, uint64_t step, MappedFile& data);

enum class MessageResult {
  Written,        // in the target, its attached files out of the file list
  NotWritten,     // nothing happened: the message stays in its packet
  WrittenFailed,  // in the target, but its file list could not be saved
};
MessageResult UnpackMessage(UnpackJob& job, const PktMsg& packed);

// Settles the unpack record of an older version (start-up): what its
// target holds of the batch in doubt is decided, and the rest of the
// claimed packet goes back under the packet's name.
void SettleOldUnpack(UnpackProgress p);

// The APKT packets named by the file list of a ?LO (or ?UT) path.
void UnpackApkt(UnpackJob& job, const std::string& path);
// Whether a file-list entry (without prefix) is a packet in the APKT
// directory. (Logged as "_FileInAPKT".)
bool FileInAPKT(std::string_view entry);

#endif  // BRAVIK_OUTBOUND_UNPACK_H_
