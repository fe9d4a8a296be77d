// One message in memory, whatever base it came from and wherever it goes.
#ifndef BRAVIK_MESSAGE_CMSG_H_
#define BRAVIK_MESSAGE_CMSG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "address/ftn_addr.h"
#include "message/kludges.h"

// The message flags in their fixed order.
enum class MsgFlag : uint8_t {
  Echo,
  NewMsgId,
  Private,
  Crash,
  Received,
  Sent,
  FileAttached,
  InTransit,
  Orphan,
  KillSent,
  Local,
  Hold,
  FileRequest,
  ReturnReceiptRequest,
  IsReturnReceipt,
  AuditRequest,
  FileUpdateRequest,
  Direct,
  Immediate,
  Confirm,
  Empty,
  TruncFileSent,
  KillFileSent,
  Scanned,
  Locked,
  ArchiveSent,
};
inline constexpr int kMsgFlagCount = 26;

// The three spellings of a flag. Null where a flag has no such spelling.
struct MsgFlagInfo {
  MsgFlag flag;
  const char* name;        // "Private"
  const char* attrName;    // AttrNames text, "Pvt "
  uint16_t ftsBit;         // FTS-0001 attribute word bit, 0 when none
  const char* flagsRead;   // word of a FLAGS line that sets it, "PVT"
  const char* flagsWrite;  // word written into a FLAGS line, "DIR"
};
// Indexed by the flag's order.
extern const MsgFlagInfo kMsgFlagInfo[kMsgFlagCount];
inline const MsgFlagInfo& FlagInfo(MsgFlag f) { return kMsgFlagInfo[static_cast<int>(f)]; }

class MsgFlags {
 public:
  bool Has(MsgFlag f) const { return (bits_ & Bit(f)) != 0; }
  void Set(MsgFlag f) { bits_ |= Bit(f); }
  void Set(MsgFlag f, bool on) { on ? Set(f) : Reset(f); }
  void Reset(MsgFlag f) { bits_ &= ~Bit(f); }
  void ClearAll() { bits_ = 0; }
  uint32_t bits() const { return bits_; }
  friend bool operator==(const MsgFlags&, const MsgFlags&) = default;

 private:
  static constexpr uint32_t Bit(MsgFlag f) { return 1u << static_cast<int>(f); }
  uint32_t bits_ = 0;
};

// Field widths of the FTS message header. The arrays hold one byte more so
// that a full field is always NUL-terminated.
inline constexpr size_t kSubjectLen = 72;
inline constexpr size_t kNameLen = 36;
inline constexpr size_t kAreaLen = 127;

struct cMSG {
  // The text between the control lines and the tail; lines end with CR.
  // Empty when the message has no body (then the Empty flag is set).
  std::string body;
  FTNAddr from = FTNAddr::Invalid();
  FTNAddr to = FTNAddr::Invalid();
  char subject[kSubjectLen + 1];
  char fromName[kNameLen + 1];
  char toName[kNameLen + 1];
  Kludges kludges;    // leading control lines (and the AREA: line) in text order
  Kludges vias;       // tail lines: Via, tear, origin, SEEN-BY, trailing controls
  uint32_t date = 0;  // seconds since the epoch; text forms are local time
  uint32_t cost = 0;
  uint32_t timesRead = 0;
  uint32_t replyTo = 0;
  uint32_t nextReply = 0;
  uint8_t stamps[8];        // the two *.MSG date stamps, written back unchanged
  char area[kAreaLen + 1];  // echomail area name (meaningful with Echo)
  char routedVia[128];      // route target while a Before/AfterRoute ScanDir runs
  MsgFlags flags;
  // The header's date text when it could not be read (date is then 0): a
  // copy, a move or a packet carries it as it was written (MsgDateText).
  bool dateUnread = false;
  std::string unreadDate;
  // Set once an action has deleted the message from the base it was read
  // from (Delete, Move, Split, a Route that killed it): the later mask
  // groups are not tried for it.
  bool goneFromBase = false;

  cMSG() { Clear(); }

  // Empties the record (date stays, the kept date text goes): no body,
  // addresses undefined, fields zeroed, lists cleared, all flags off except
  // Empty, goneFromBase off.
  void Clear();
  // The body becomes a copy of the first n bytes of the text (up to a NUL
  // among them); clears Empty.
  void SetBody(const char* text, size_t n);
  void SetBody(std::string_view text) { SetBody(text.data(), text.size()); }

  // Copy a text into a fixed field, cut to its width, NUL-padded.
  void SetSubject(std::string_view s);
  void SetFromName(std::string_view s);
  void SetToName(std::string_view s);
  void SetArea(std::string_view s);
  void SetRoutedVia(std::string_view s);

  size_t Bytes() const { return body.size(); }
  // CRs in the body, plus one when it does not end with CR; 0 without body.
  unsigned Lines() const;
  // Whole days from `date` to now; 0 when date is 0 or in the future.
  long AgeDays() const;
  // "Pvt K/S": the AttrNames texts of the set flags, in order.
  std::string AttrNames() const;
  uint16_t ToFtsAttr() const;
  // Sets the flags of the attribute word's bits; never clears one.
  void FromFtsAttr(uint16_t attr);
  // Logs the message description at level 105.
  void Dump() const;
};

// "05 Jan 99  13:45:07": the local time of a date, exactly 19 characters.
std::string FtsDateText(uint32_t date);
// Reads a header date in either FTS-0001 form, "05 Jan 99  13:45:07" or
// "Wed 13 Jan 86 02:34", as local time (two-digit years below 70 are 20xx).
// Anything else, or a field out of range, gives 0.
uint32_t ParseFtsDate(std::string_view text);
// Sets the message's date from a header's date text (up to its first NUL):
// a text that cannot be read gives date 0 and is kept as written.
void SetDateFromText(cMSG& msg, std::string_view text);
// The date text a writer stores for the message: the kept text of a date
// that could not be read, else FtsDateText(date).
std::string MsgDateText(const cMSG& msg);

#endif  // BRAVIK_MESSAGE_CMSG_H_
