// Squish bases (names beginning with '$') and JAM bases ('@') through the
// msgapi library. One class serves both; the kind only picks the library's
// base type and how numbers behave after a kill:
//  * Squish numbers shift: after DeleteMsg the following messages have moved
//    down one, so the next Next stays on the same number (deletedCurrent).
//  * JAM numbers stay: a killed number is simply empty, and Next passes over
//    numbers that do not open with "no such message".
// Two copies of the program (or another tool) may work on one base at once.
// ReadMsg takes the base's lock and keeps it until the scan moves on (Next,
// Rewind, Close): the message read, the actions on it and its delete or
// rewrite happen with no other writer in between, and the delete and the
// rewrite find the message by its id (UMSGID, JAM number), never by a number
// read before. A message another copy removed in the meantime is passed
// over with a log line.
#ifndef BRAVIK_BASES_SQUISH_BASE_H_
#define BRAVIK_BASES_SQUISH_BASE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "bases/msg_base.h"
#include "msgapi/msgapi.h"

class SquishBase : public MsgBase {
 public:
  // kind: '$' (Squish) or '@' (JAM).
  explicit SquishBase(char kind) : kind(kind) {}
  ~SquishBase() override { Reset(); }

  int Rewind() override;
  int Set(const std::string& name, int mode) override;
  int Next() override;
  int ReadMsg(cMSG& msg) override;
  int RewriteMsg(cMSG& msg) override;
  int DeleteMsg() override;
  int WriteNewMsg(cMSG& msg) override { return WriteOneMsg(nullptr, msg); }
  void Reset() override;
  std::unique_ptr<RawMsg> ReadRawMsg() override { return nullptr; }
  int WriteRawMsg(const RawMsg&) override { return 0; }
  const std::string& MsgName() override;
  std::string MsgKey() override {
    return currentId_.number == 0 ? MsgName() : name + "#" + std::to_string(currentId_.key);
  }
  const std::string& BaseName() override { return name; }
  uint64_t MsgMark() override { return kind == '@' ? currentId_.number : currentId_.key; }
  // The mark of the last message: UMSGIDs and JAM numbers only grow.
  uint64_t HighMark() override;
  int Renumber() override { return 1; }
  int CanWrite() override { return 1; }
  int CanScan() override { return 1; }
  int Open() override;
  int Close() override;
  int BeginBatch() override { return areaHandle && areaHandle->BeginBatch() ? 1 : 0; }
  int EndBatch() override { return !areaHandle || areaHandle->EndBatch() ? 1 : 0; }

  // Writes a record as a new message (id null) or as the replacement of the
  // message with that id; 1 or 0.
  int WriteOneMsg(const msgapi::MsgId* id, cMSG& msg);

  uint32_t currentNumber() const { return number; }
  uint32_t walkOrdinal() const { return ordinal; }

 private:
  msgapi::AreaType Type() const { return kind == '@' ? msgapi::AreaType::Jam : msgapi::AreaType::Squish; }
  // The base's path: the name without its prefix, as a Linux path.
  std::string Path() const;
  // Takes the lock for the current message (kept until the scan moves on);
  // 0 with errno EACCES when another process keeps it past the wait.
  int HoldForMessage();
  void ReleaseHold();

  std::unique_ptr<msgapi::Area> areaHandle;
  std::string name;
  uint32_t number = 0;
  uint32_t ordinal = 0;
  // Only for Squish: the current message was deleted and its number now
  // holds the one after it.
  bool deletedCurrent = false;
  // For both kinds: the current message was deleted; it is not read,
  // rewritten or deleted again.
  bool currentGone_ = false;
  // The id of the message ReadMsg read (number 0: none), and of the one Next
  // found.
  msgapi::MsgId currentId_;
  msgapi::MsgId nextId_;
  char kind;
  std::string msgName_;
};

#endif  // BRAVIK_BASES_SQUISH_BASE_H_
