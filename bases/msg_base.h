// One interface over every kind of message base, and the factory that picks
// the kind from the first character of a base name:
//
//   $path          Squish base
//   @path          JAM base
//   #path[!mask]   directory of *.pkt packets (or one packet), read as a base
//   ##path[!mask]  the same without the packet password check
//   anything else  directory of *.MSG files
//
// Every base has a current message, made current by Rewind and moved by
// Next; ReadMsg, RewriteMsg, DeleteMsg, ReadRawMsg and MsgName act on it.
// After DeleteMsg the current message stays deleted: a second DeleteMsg does
// nothing and gives 1, RewriteMsg gives 0, and the next Next yields the
// message that followed it.
//
// Results are 1 for success (or yes) and 0 for failure (or no) unless said
// otherwise; every failure has been logged by the base.
#ifndef BRAVIK_BASES_MSG_BASE_H_
#define BRAVIK_BASES_MSG_BASE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct cMSG;

// The stored form of a message as one block, exchanged by ReadRawMsg and
// WriteRawMsg (for a *.MSG base: the whole file). The producer allocates it,
// the consumer owns and frees it.
struct RawMsg {
  std::string bytes;
  uint32_t count() const { return static_cast<uint32_t>(bytes.size()); }
};

// Modes of Set.
inline constexpr int kBaseScan = 1;    // the base of a `ScanDir:` line
inline constexpr int kBaseTarget = 2;  // a base messages are written into

// How the scan treats a ReadMsg that gave 0, by the errno it left.
enum class ReadFailure {
  Bad,        // the stored message is malformed: the bad-message policy decides
  Locked,     // EACCES: another process holds it (or is still writing it)
  Transient,  // EMFILE, ENFILE, EIO, ENOMEM, EAGAIN: try again next run
  Vanished,   // ENOENT: another program removed it
};
ReadFailure ClassifyReadFailure(int err);

class MsgBase {
 public:
  virtual ~MsgBase() = default;

  // The operations in the order of their slots (slot 8 holds none).
  virtual int Rewind() = 0;                                // 0: 1 when there is a first message
  virtual int Set(const std::string& name, int mode) = 0;  // 1: bind and check (or create)
  virtual int Next() = 0;                                  // 2: 1 when there is a next message
  virtual int ReadMsg(cMSG& msg) = 0;                      // 3: errno tells why it gave 0
  virtual int RewriteMsg(cMSG& msg) = 0;                   // 4
  virtual int DeleteMsg() = 0;                             // 5
  virtual int WriteNewMsg(cMSG& msg) = 0;                  // 6: the current message stays
  virtual void Reset() = 0;                                // 7: unbind, release everything
  virtual std::unique_ptr<RawMsg> ReadRawMsg() = 0;        // 9: null when not available
  virtual int WriteRawMsg(const RawMsg& raw) = 0;          // 10: store as a new message
  // 11: printable name of the current message; the text is valid until the
  // next call.
  virtual const std::string& MsgName() = 0;
  // The identity of the current message that stays when other messages are
  // deleted or added (a Squish UMSGID, a JAM header): what the program's
  // records name a message by. Valid after ReadMsg; the name by default.
  virtual std::string MsgKey() { return MsgName(); }
  // Where the current message stands in the order the base gives new
  // messages: a message written later has a higher mark (*.MSG: its number;
  // Squish: its UMSGID; JAM: its number; a packet: its offset). 0 when the
  // base cannot tell.
  virtual uint64_t MsgMark() { return 0; }
  // The highest mark of the base's messages now (0: empty). The walk of
  // every message by default; the current message is not kept.
  virtual uint64_t HighMark();
  virtual const std::string& BaseName() = 0;  // 12
  virtual int Renumber() = 0;                 // 13
  virtual int CanWrite() = 0;                 // 14 (may report a configuration error)
  virtual int CanScan() = 0;                  // 15
  virtual int Open() = 0;                     // 16: prepare a scan
  virtual int Close() = 0;                    // 17: end a scan
  // New messages written between BeginBatch and EndBatch form one change of
  // the base where its kind has them (Squish, JAM): a process killed before
  // EndBatch returned 1 leaves none of them in the base. EndBatch 0: none of
  // them is there (logged by the caller). BeginBatch 0: no batch, each
  // message is its own change. Other kinds write each message at once.
  virtual int BeginBatch() { return 0; }
  virtual int EndBatch() { return 1; }
  // The identities (platform::FileIdentity) of the files the batch's
  // messages will be once EndBatch names them, in order; empty where a
  // batch is one change of the base's own files (Squish, JAM).
  virtual std::vector<std::string> BatchIdentities() { return {}; }
  // Ends a batch of such files without naming any of them.
  virtual void DropBatch() {}
};

// A new, unbound base object for the name (Set not yet called), or null
// after a configuration error.
std::unique_ptr<MsgBase> MakeBase(std::string_view name);

// The files or the directory behind a base name as a ScanDir: line writes
// it: "$p" p.sqd and p.sqi, "@p" p.jhr, p.jdt and p.jdx, "#p!mask" and
// "##p" p (a pattern's directory), anything else the directory.
std::vector<std::string> BaseFiles(const std::string& name);
// Why the base cannot be opened as its files stand, in the system's words
// ("No such file or directory"), or "" when nothing is seen wrong.
std::string BaseProblem(const std::string& name);

#endif  // BRAVIK_BASES_MSG_BASE_H_
