// Bravik's library for Squish and JAM message bases: open the library, open,
// validate and close areas, open messages for reading or writing, read
// header, text and control information, write, kill, the area's highest
// number, and one error code for the last failure.
//
// Message numbers:
//  * Squish numbers are positions, 1..count without gaps: a kill moves every
//    later message down by one (NumberingOf(AreaType::Squish) is
//    Numbering::ShiftsAfterKill).
//  * JAM numbers are the base's own: BaseMsgNum plus the index position. A
//    kill marks the header deleted and nothing moves; opening a killed or
//    emptied number fails with kErrNoEntry (Numbering::StableAfterKill).
//    HighMsg is the number of the last index record, NumMsg the header's
//    count of live messages.
//
// One area, one state: every handle of one base in this process shares one
// set of open files, and every operation takes the base's lock and re-reads
// the base header and index from disk before it relies on them, so two
// handles of one base (or another program) never overwrite each other's
// changes. Locks are POSIX record locks on byte 0 of the .sqd / .jhr file,
// as the Linux Squish and JAM programs take them. A message is found again
// by its id (Squish: UMSGID; JAM: its number) under the lock, so a kill or
// rewrite never hits the message that moved into the place of one another
// program removed.
//
// Every change is journalled (msgapi/undo_journal.h): a writer killed in the
// middle of one leaves a journal that the next writer plays back under the
// lock when the base is still as the change left it, so the base is as it
// was before the change; when another program has written the base since,
// its writes are kept. New messages are written before they are made
// visible, so a reader finds the base whole between a kill and the next run.
#ifndef BRAVIK_MSGAPI_MSGAPI_H_
#define BRAVIK_MSGAPI_MSGAPI_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgapi/control_info.h"
#include "msgapi/xmsg.h"

namespace msgapi {

// Error codes (LastError).
inline constexpr int kErrNone = 0;
inline constexpr int kErrBadHandle = 1;
inline constexpr int kErrBadFile = 2;  // damaged header, frame or index
inline constexpr int kErrNoMemory = 3;
inline constexpr int kErrNoDiskSpace = 4;  // a write failed
inline constexpr int kErrNoEntry = 5;      // no such file or message
inline constexpr int kErrBadArg = 6;
inline constexpr int kErrNoLock = 8;
inline constexpr int kErrShare = 9;    // lock not obtained; message being rewritten elsewhere
inline constexpr int kErrAccess = 10;  // message opened in the other mode
inline constexpr int kErrBadMsg = 11;  // Squish frame on the free chain
inline constexpr int kErrBadName = 13;
inline constexpr int kErrLimit = 14;  // the base cannot grow further
inline constexpr int kErrInternal = 15;

// Base types, by the numbers callers pass.
enum class AreaType : int { Squish = 2, Jam = 8 };

enum class AreaMode : int {
  Normal = 0,           // the base must exist
  Create = 1,           // make a new base; fails when one is there
  CreateIfMissing = 2,  // open, or make it when its files are missing
};

enum class MsgMode : int {
  Create = 0,  // number 0: a new message; otherwise a replacement of that number
  Read = 1,
};

enum class Numbering { ShiftsAfterKill, StableAfterKill };
Numbering NumberingOf(AreaType type);

// Opens the library (version 1, the default zone for addresses without one).
// Returns false for an unknown version.
bool OpenApi(int version, uint16_t defaultZone);
// Forgets every open area and error (ResetAllState).
void ResetApiState();
void CloseApi();
// Whether the library is open (between OpenApi and CloseApi).
bool ApiIsOpen();

// The code of the last failure; every call sets it (0 when it succeeds).
int LastError();
void ClearError();

// How long a writer waits for a base's lock: 5 s for Squish and 10 s for JAM,
// as the programs that share these bases do. Tests shorten them.
struct LockWaits {
  int squishMs = 5000;
  int jamMs = 10000;
};
LockWaits& LockWaitTimes();

// Whether the files of a base of that type are there (as regular files):
// .sqd and .sqi, or .jhr, .jdt and .jdx. Nothing is opened.
bool Validate(AreaType type, const std::string& path);

class AreaStore;
class Message;

// Identifies a message for a kill or a rewrite, so that it is found even when
// other writers renumbered the base in between.
struct MsgId {
  uint32_t number = 0;
  // Squish: the UMSGID (0: not known, the number decides); JAM: the header's
  // offset in .jhr, for telling messages apart (the number decides).
  uint32_t key = 0;
};

// An open area. Handles of one base share its state (see above).
class Area {
 public:
  // Opens the base whose files are path + extension. Null on failure, with
  // LastError: 5 when the files are missing, 2 when they are damaged.
  static std::unique_ptr<Area> Open(const std::string& path, AreaMode mode, AreaType type);
  ~Area();
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  AreaType type() const { return type_; }
  const std::string& path() const { return path_; }

  // The highest message number (0 when the base is empty or on failure).
  uint32_t HighMsg();
  // The lowest number a message can have: 1 for Squish, BaseMsgNum for JAM
  // (a packed JAM base starts above 1). 0 on failure.
  uint32_t LowMsg();
  // The number of messages in the base.
  uint32_t NumMsg();
  // Opens message number n for reading, or in create mode n = 0 for a new
  // message and n > 0 to replace n. Null on failure (5: no such message).
  std::unique_ptr<Message> OpenMsg(MsgMode mode, uint32_t n);
  // Opens the message with that id for a rewrite (create mode). Null on
  // failure (5: no longer there).
  std::unique_ptr<Message> OpenReplace(const MsgId& id);
  // The number the message with that id has now (after kills by others);
  // 0 when it is gone (kErrNoEntry).
  uint32_t NumberOf(const MsgId& id);
  // Kills message n. False on failure (5: no such message).
  bool KillMsg(uint32_t n);
  // Kills the message with that id, wherever it is now. False on failure
  // (5: another program killed it already).
  bool KillMsg(const MsgId& id);
  // Keeps the base's lock until Release (or the handle's end), across any
  // number of calls of this process: a scan that reads a message, acts on it
  // and deletes it keeps other copies out meanwhile. A change a killed writer
  // left half done is undone first. False after the wait (kErrShare), or for
  // a base opened read-only (kErrAccess).
  bool Hold();
  void Release();
  // A batch of changes, most of all of new messages: from BeginBatch to
  // EndBatch the base's lock is kept and every change is part of one change
  // of the base, with one journal entry for the bytes it overwrites; JAM
  // writes the new messages' parts with one write per file where it can and
  // the base header once, at the end. A writer killed inside a batch leaves
  // the base as it was before it: none of the batch's messages is there
  // until EndBatch returns true. A change that fails inside the batch undoes
  // all of it; every later change of the batch fails, and so does EndBatch.
  // BeginBatch fails as the lock does (kErrShare after the wait).
  bool BeginBatch();
  bool EndBatch();
  // Makes what was written to the base durable (fdatasync of its files), for
  // a caller that commits a group of changes at once. False when a sync
  // fails (kErrNoDiskSpace).
  bool Sync();
  // Releases the handle, ending a batch as EndBatch does: false when the
  // batch was undone.
  bool Close();

 private:
  Area(std::shared_ptr<AreaStore> store, std::string path, AreaType type);
  std::shared_ptr<AreaStore> store_;
  std::string path_;
  AreaType type_;
  bool holding_ = false;
  bool batching_ = false;
};

// Lets go of every base lock this process keeps across calls (Area::Hold)
// for its lifetime and takes them again at its end: around a program the
// run starts and waits for, which may itself want to write into the base
// being scanned (record locks are not inherited, so it would wait for us
// while we wait for it). Deletes and rewrites afterwards still find their
// message by its id.
class HoldsSuspended {
 public:
  HoldsSuspended();
  ~HoldsSuspended();
  HoldsSuspended(const HoldsSuspended&) = delete;
  HoldsSuspended& operator=(const HoldsSuspended&) = delete;

 private:
  std::vector<std::shared_ptr<AreaStore>> suspended_;
};

// What a reading open found: the header, control information and text as
// the base kind hands them over.
struct StoredMessage {
  MsgId id;
  Xmsg header;
  std::string ctrl;
  std::string text;
};

class Message {
 public:
  ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // The number opened; for a new message the number it got once written.
  uint32_t number() const { return number_; }
  MsgMode mode() const { return mode_; }

  // Lengths of control information and text, as stored (read mode).
  uint32_t CtrlLen() const { return static_cast<uint32_t>(data_.ctrl.size()); }
  uint32_t TextLen() const { return static_cast<uint32_t>(data_.text.size()); }

  // Reads the header (when hdr is not null), text from textOffset into text
  // (up to its size) and control information into ctrl (up to its size).
  // Returns the bytes of text read, or -1 (kErrAccess in create mode).
  int64_t Read(Xmsg* hdr, uint32_t textOffset, std::span<char> text, std::span<char> ctrl);
  // The whole message at once.
  const StoredMessage& data() const { return data_; }

  // Writes the message of a create-mode open: header, text and control
  // information exactly as given (the callers pass both with their NUL; JAM
  // bases store neither NUL). A message is written once. False on failure.
  bool Write(const Xmsg& hdr, std::string_view text, std::string_view ctrl);
  // True; a new message that was never written leaves no trace.
  bool Close();

 private:
  friend class Area;
  Message(std::shared_ptr<AreaStore> store, MsgMode mode, uint32_t number);
  std::shared_ptr<AreaStore> store_;
  MsgMode mode_;
  uint32_t number_;
  MsgId target_;
  bool written_ = false;
  StoredMessage data_;
};

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_MSGAPI_H_
