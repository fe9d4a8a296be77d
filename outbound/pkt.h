// The packet writer: packs netmail for one node into its packet in the
// outbound (or a fresh packet in the APKT directory) while it holds the
// node's busy flag, and creates polls. One PKT lives for one route or poll
// and releases the flag on every path.
#ifndef BRAVIK_OUTBOUND_PKT_H_
#define BRAVIK_OUTBOUND_PKT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "address/ftn_addr.h"
#include "bases/pkt_format.h"
#include "core/platform.h"
#include "outbound/busy_flag.h"
#include "outbound/flavour.h"

struct cMSG;

enum class OpenResult : uint8_t {
  Busy = 0,        // the node's busy flag is held by someone else
  NullPacket = 1,  // the node's packet exists with 0 bytes (AddToNullPkt off)
  Failed = 2,
  LoFailed = 3,  // the file list could not be read or written
  Appended = 4,
  Created = 5,
  TooShort = 6,  // the packet is shorter than 60 bytes or cannot be walked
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
  // Takes or releases the node's busy flag.
  TakeResult Lock();
  void Unlock();
  // Opens or creates the packet of the flavour for appending.
  OpenResult OpenPacket(Flavour f);
  // Closes the packet, releases the flag, forgets the address; always 1.
  int ClosePacket();

  // Packs the message into the node's packet and lists its attached files.
  // A failed pack or file list leaves the packet as it was.
  OpenResult RouteMsg(cMSG& msg, Flavour f);
  // Makes sure a file list of the flavour exists for the node.
  OpenResult Poll(Flavour f);

  bool HasAddress() const { return hasAddr_; }
  const FTNAddr& addr() const { return addr_; }
  Flavour flavour = Flavour::Normal;

 private:
  OpenResult OpenExisting(const std::string& path);
  bool CreateTemp(const std::string& dir);
  bool NameNewPacket();
  OpenResult PackInto(Flavour f, cMSG& msg);
  OpenResult RouteViaApkt(cMSG& msg, Flavour f);
  OpenResult RouteIntoPacket(cMSG& msg, Flavour f, bool attach);
  bool PackMessage(cMSG& msg);
  bool WriteMessageAt(cMSG& msg, uint64_t end, uint64_t& newSize);
  void RestorePacket();
  PktHeader MakeHeader() const;

  BusyFlag bsy_;
  FTNAddr addr_ = FTNAddr::Invalid();
  bool hasAddr_ = false;
  platform::File file_;
  // The packet opened by OpenPacket and what it looked like before.
  std::string path_;
  // A new packet is written under this private name beside path_ and gets
  // path_ only when it is whole, so that a run killed meanwhile leaves no
  // empty or headless packet behind.
  std::string tmpPath_;
  bool existed_ = false;  // the file was there before this pack
  uint64_t oldSize_ = 0;
  uint64_t end_ = 0;  // offset of the terminator to write behind
  uint8_t oldHeader_[kPktHeaderSize] = {};
};

// Forgets the packet ends and the current packet (ResetAllState).
void ResetPktState();

#endif  // BRAVIK_OUTBOUND_PKT_H_
