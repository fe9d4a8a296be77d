// A message base over FTS type 2 packets: a directory of *.pkt files (or one
// packet file) read message by message, so that mail still waiting in
// packets, typically in an inbound directory, can be tracked like any other
// base. The name is
//
//   #<directory or file>[!<sender mask>]    packets whose sender matches the
//                                            mask and whose password is the
//                                            one configured for the sender
//   ##<directory or file>[!<sender mask>]   the same without the password test
//
// Messages can be read and deleted, nothing can be written. Deletions are
// applied when the packet is closed (at the end of its walk, when the next
// packet is opened, at Rewind and at Reset): the packet is written anew
// without the deleted messages under a temporary name in its directory and
// put in place with one replacing rename, so that it is always either the
// old packet or the new one. A packet is deleted only when its walk reached
// its terminator and every message in it was deleted. A damaged packet of a
// directory is renamed to <name>.bad when it is closed (see MarkDamaged).
//
// A message moved out of an open packet is a step of the run's step log
// (outbound/move_record.h); a run that settles a killed run's log cuts the
// messages it moved out of the packet, if the packet is still the same
// file. Move records of an older version ("<packet>.bvm") are settled at
// start-up.
#ifndef BRAVIK_BASES_PKT_BASE_H_
#define BRAVIK_BASES_PKT_BASE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "address/ftn_addr.h"
#include "bases/msg_base.h"
#include "bases/pkt_reader.h"
#include "core/platform.h"

// The move record beside a packet: "<packet>.bvm".
std::string PktMoveRecordPath(const std::string& pktPath);

// A message of a packet known by its offset and a checksum of its packed
// bytes.
struct PackedRef {
  uint64_t offset = 0;
  uint64_t sum = 0;
};

class PktBase : public MsgBase {
 public:
  enum class Cut { Done, Changed, Failed };
  // Cuts the messages out of the packet at path (the packet deleted when
  // nothing else is left before its terminator). Changed, with the packet
  // untouched, when a message is not at its offset or its bytes differ;
  // Failed when the packet could not be read or written (logged).
  static Cut CutMessages(const std::string& path, const std::vector<PackedRef>& cuts);

  PktBase() = default;
  ~PktBase() override { Reset(); }

  int Rewind() override;
  int Set(const std::string& name, int mode) override;
  int Next() override;
  int ReadMsg(cMSG& msg) override;
  int RewriteMsg(cMSG&) override { return 0; }
  int DeleteMsg() override;
  int WriteNewMsg(cMSG&) override { return 0; }
  void Reset() override;
  std::unique_ptr<RawMsg> ReadRawMsg() override { return nullptr; }
  int WriteRawMsg(const RawMsg&) override { return 0; }
  // "#<packet>:<index>".
  const std::string& MsgName() override;
  uint64_t MsgMark() override { return curStart_; }
  // "#" (or "##"), the directory pattern or the packet, "!" and the mask.
  const std::string& BaseName() override;
  int Renumber() override { return 1; }
  // Reports "You can't save to or rewrite in *.PKT base." as a configuration
  // error; always 0.
  int CanWrite() override;
  int CanScan() override { return 1; }
  int Open() override { return 1; }
  int Close() override { return 1; }

  // Opens the packet at pktPath_ after closing the previous one. 1 also when
  // the packet was skipped (bad header, foreign sender, wrong password: no
  // packet is open then); 0 when it cannot be opened or its header read.
  int OpenPkt();
  // Closes the current packet and applies its deletions. 1, or 0 when the
  // deletions could not be applied (the packet then stays as it was).
  int ClosePkt();

  // Position of the current message in the current packet (1 = first) and
  // the number of messages whose extent is known.
  uint32_t index() const { return index_; }
  bool PacketOpen() const { return pktFile_.IsOpen(); }
  const std::string& pktPath() const { return pktPath_; }
  // The current message as a PackedRef; false when there is none or it
  // cannot be read.
  bool CurrentPacked(PackedRef& out);
  // The move records left beside the packets of the base.
  std::vector<std::string> LeftMoveRecords() const;

 private:
  // A message of the current packet whose extent is known.
  struct Slot {
    uint64_t start = 0;  // offset of its type word
    uint64_t end = 0;    // offset behind its text's NUL
    bool keep = true;
  };
  enum class At { Message, End, Bad, Truncated, Damaged, IoError };

  // Reads the whole packed message at off into raw and parses it (the views
  // of out point into raw). The reads stop at the end of the file.
  At ReadMessageAt(uint64_t off, std::string& raw, PktMsg& out, PktField& field);
  // Makes the extent of message `index_` known (reading it when it is not);
  // false when it cannot be read (logged).
  bool KnowCurrent();
  // Copies the message at *pos to target (none: it is only passed over) and
  // moves *pos behind it; false after logging when it cannot be read or
  // written.
  bool CopyPackedMsg(platform::File* target, uint64_t& pos);
  // Writes the packet without its deleted messages (and with everything
  // after the last known message byte for byte) and renames it over the
  // packet. False after logging; the packet is then unchanged.
  bool Compact();
  bool CopyRest(platform::File& target, uint64_t from);
  // Takes the next packet of the listing into pktPath_; false when there is
  // none.
  bool NextListed(const char* noneText);
  void ClosePacketFile();
  void LogKeep() const;
  // The deletions of the closing packet; ClosePkt's result.
  int ApplyDeletions();
  // A damaged packet (a message that cannot be read or passed over, a
  // wrong type word, no terminator) is renamed to <name>.bad when it is
  // closed, with a log line naming the damage, so that it stops no later
  // run; its bytes are kept as they are.
  void MarkDamaged(const std::string& what);
  void NoteDamage(At r, PktField field);
  void SetAside(const std::string& what);
  // What a dry run says instead of SetAside.
  void SayWouldSetAside(const std::string& what) const;
  // Removes the temporary files of compactions that killed runs left in
  // the packets' directory (those no run holds).
  void RemoveLeftTemps() const;
  // Reads the messages of the open packet into slots_ up to its terminator
  // or the first that cannot be read.
  void ReadAllSlots();

  FTNAddr mask_ = FTNAddr::Invalid();
  std::string maskText_;
  std::string dir_;         // the directory of a directory base (no trailing '/')
  std::string dirPattern_;  // "<dir>/*.pkt"; empty for a single-file base
  std::string pktPath_;
  bool noPassword_ = false;
  bool bound_ = false;

  std::vector<platform::DirEntry> listing_;
  size_t listPos_ = 0;
  bool listingOpen_ = false;

  platform::File pktFile_;
  uint32_t index_ = 0;
  uint64_t curStart_ = 0;    // type word of the current message
  std::vector<Slot> slots_;  // messages 1..slots_.size()
  bool reachedEnd_ = false;  // the walk read the packet's terminator
  std::string damage_;       // what is wrong with it; empty: nothing found

  std::string nameBuf_;
};

#endif  // BRAVIK_BASES_PKT_BASE_H_
