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
#include <string>
#include <string_view>
#include <vector>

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
  size_t targetCount = 0;  // messages in the target, counted once
  bool countKnown = false;
  bool resumeOnly = false;  // only packets a killed run claimed
};

// An outbound or zone directory: its point directories (*.pnt), then its
// ?UT packets and, with an APKT directory, its ?LO lists.
void UnpackDir(UnpackJob& job, const std::string& dir);
// One ?UT packet or ?LO list under the busy flag of its node.
void DoRepackBundle(UnpackJob& job, const std::string& path);

enum class UnpackResult {
  Unpacked,  // every message was written into the target and the packet deleted
  Kept,      // the packet stays (empty, too short, damaged, partly unpacked)
};
// Claims the packet (see outbound/unpack_record.h) and unpacks it; a claim
// a killed run left is resumed first.
UnpackResult UnpackPacket(UnpackJob& job, const std::string& path);
// Unpacks the claimed packet from where its record stands.
// With data, the packet's bytes as mapped before the claim.
UnpackResult UnpackClaimed(UnpackJob& job, const std::string& packet, bool resumed, MappedFile* data = nullptr);

enum class MessageResult {
  Written,        // in the target, its attached files out of the file list
  NotWritten,     // nothing happened: the message stays in its packet
  WrittenFailed,  // in the target, but its file list could not be saved
};
MessageResult UnpackMessage(UnpackJob& job, const PktMsg& packed);

// Finishes the unpack a killed run left (start-up): the claimed packet is
// unpacked into the base it was being unpacked into, under its node's flag.
void ResumeUnpack(UnpackProgress p);

// The APKT packets named by the file list of a ?LO (or ?UT) path.
void UnpackApkt(UnpackJob& job, const std::string& path);
// Whether a file-list entry (without prefix) is a packet in the APKT
// directory. (Logged as "_FileInAPKT".)
bool FileInAPKT(std::string_view entry);

#endif  // BRAVIK_OUTBOUND_UNPACK_H_
