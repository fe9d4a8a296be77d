// The packet writer: packs netmail for one node into its packet in the
// outbound (or a fresh packet in the APKT directory) while the run holds the
// node's busy flag, and creates polls. One PKT lives for one route or poll;
// the node's flag and its open packet stay with the run's hold of the node
// (outbound/node_hold.h) until the end of the ScanDir.
#ifndef BRAVIK_OUTBOUND_PKT_H_
#define BRAVIK_OUTBOUND_PKT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "address/ftn_addr.h"
#include "bases/pkt_format.h"
#include "core/platform.h"
#include "outbound/flavour.h"
#include "outbound/node_hold.h"
#include "recovery/busy_flag.h"

struct cMSG;
class LoList;

// The message a route takes out of its base: the base (as MakeBase takes
// it), the message's key there and its fingerprint.
struct RouteSource {
  std::string base;
  std::string msg;
  uint64_t fp = 0;
};

enum class OpenResult : uint8_t {
  Busy = 0,        // the node's busy flag is held by someone else
  NullPacket = 1,  // the node's packet exists with 0 bytes (AddToNullPkt off)
  Failed = 2,
  LoFailed = 3,  // the file list could not be read or written
  Appended = 4,
  Created = 5,
  TooShort = 6,  // the packet is shorter than 60 bytes or cannot be walked
  SetAside = 7,  // an earlier route of this run met trouble with the node's files
};

// Why a route could not write its node's packet, file list or flag: the
// file and the system's error (0: the file is damaged). `node` says that the
// trouble is the node's own (its files), not the outbound's (the directory
// unwritable, a full disk): the node is then set aside for the rest of the
// run and its mail waits, while the other nodes are routed.
struct NodeTrouble {
  std::string path;
  int err = 0;
  bool node = false;
};

// The path of the packet being written or unpacked.
std::string& CurrentPacket();

// Tests: called when a message's bytes stand behind the old terminator,
// before the packet takes them in (a kill at this moment must leave the old
// packet intact). Null turns it off.
void SetPackInterruptForTest(void (*fn)());

class PKT {
 public:
  PKT();
  ~PKT();
  PKT(const PKT&) = delete;
  PKT& operator=(const PKT&) = delete;

  // Closes the packet, then takes the address when it is usable: 1 taken, 0
  // refused (the object then has no address). Zone, net and node must be
  // plain numbers; an absent point counts as 0.
  int SetAddress(const FTNAddr& a);
  // Takes the node's busy flag (or finds it held by this run); Unlock only
  // lets go of the hold, which keeps the flag until ReleaseHeldNodes.
  TakeResult Lock();
  void Unlock();
  // Opens or creates the packet of the flavour for appending.
  OpenResult OpenPacket(Flavour f);
  // Hands the packet back to the node's hold, forgets the address; always 1.
  int ClosePacket();

  // Packs the message into the node's packet and lists its attached files.
  // A failed pack or file list leaves the packet as it was. The route is a
  // step of the run's step log: its intent before the first byte is
  // written, "written" once the message and its file list are whole; the
  // node's flag is kept through a kill in between. With a source, the
  // message will be deleted from its base afterwards, and the caller ends
  // the step (step()) once it is.
  OpenResult RouteMsg(cMSG& msg, Flavour f, const RouteSource* src = nullptr);
  // The step of the last RouteMsg that packed its message, or 0.
  uint64_t step() const { return step_; }
  // What kept the last RouteMsg from writing the node's files (path empty:
  // nothing known, or the node was set aside earlier).
  const NodeTrouble& trouble() const { return trouble_; }
  // Makes sure a file list of the flavour exists for the node.
  OpenResult Poll(Flavour f);

  bool HasAddress() const { return hasAddr_; }
  const FTNAddr& addr() const { return addr_; }
  Flavour flavour = Flavour::Normal;

 private:
  OpenResult OpenExisting(const std::string& path);
  bool CreateTemp(const std::string& dir);
  bool CreateNodeTemp();
  bool NameNewPacket();
  OpenResult PackInto(Flavour f, cMSG& msg);
  OpenResult RouteViaApkt(cMSG& msg, Flavour f);
  OpenResult RouteIntoPacket(cMSG& msg, Flavour f, bool attach);
  bool PackMessage(cMSG& msg);
  std::string PackedBytes(cMSG& msg) const;
  bool WriteIntent(std::string_view packed, uint64_t end);
  void WriteOutcome(OpenResult r);
  bool TakeHeld();
  void KeepOpen(uint64_t newSize, const uint8_t* header, bool headerDue);
  void NoteLoLines(const std::string& loName, LoList& lo, const cMSG& msg);
  void RestorePacket();
  void NoteTrouble(const std::string& path, int err);
  OpenResult LoTrouble(const std::string& loName);
  PktHeader MakeHeader() const;

  NodeHold* hold_ = nullptr;
  const RouteSource* src_ = nullptr;  // the message goes from its base
  uint64_t step_ = 0;                 // the route's step in the step log
  NodeTrouble trouble_;
  std::string lo_;  // the file list the step names
  std::vector<std::string> loLines_;
  FTNAddr addr_ = FTNAddr::Invalid();
  bool hasAddr_ = false;
  platform::File file_;
  // The packet opened by OpenPacket and what it looked like before.
  std::string path_;
  // A new packet is written under this private name beside path_ and gets
  // path_ only when it is whole, so that a run killed meanwhile leaves no
  // empty or headless packet behind.
  std::string tmpPath_;
  std::string heldName_;                     // the packet's name in the node's hold
  const platform::File* heldDir_ = nullptr;  // the held packet's directory (HeldPacket::dir)
  bool existed_ = false;                     // the file was there before this pack
  uint64_t oldSize_ = 0;
  uint64_t end_ = 0;            // offset of the terminator to write behind
  uint64_t dev_ = 0, ino_ = 0;  // of the existing packet
  uint8_t oldHeader_[kPktHeaderSize] = {};
};

// The private name a node's new packet is written under.
std::string NodeTempPath(const std::string& packet);

// Where a packet this run wrote ends, trusted while its size is unchanged.
void RememberPacketEnd(const std::string& path, uint64_t terminator, uint64_t size);

// Releases the held nodes, forgets the packet ends and the current packet
// (ResetAllState).
void ResetPktState();

#endif  // BRAVIK_OUTBOUND_PKT_H_
