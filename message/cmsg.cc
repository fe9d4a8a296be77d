/*
 * Holds the flag table and the member functions that fill, clear, measure and describe one message
 * record. The setters cut text to the fixed fields, while SetBody also turns the Empty flag off.
 * AttrNames, ToFtsAttr and FromFtsAttr all walk kMsgFlagInfo, so a change to a row reaches the log
 * text and the attribute word together. Dump calls the measuring and naming functions to log the
 * whole record.
 */
#include "message/cmsg.h"

#include <algorithm>
#include <cstring>

#include "core/ascii.h"
#include "core/log_stream.h"
#include "core/platform.h"

// Order, AttrNames text, FTS-0001 attribute bit, FLAGS word read, FLAGS word
// written. The attribute bit 0x0400 has no flag: ignored when read, never
// written.
const MsgFlagInfo kMsgFlagInfo[kMsgFlagCount] = {
    {MsgFlag::Echo, "Echo", nullptr, 0, nullptr, nullptr},
    {MsgFlag::NewMsgId, "NewMsgId", nullptr, 0, nullptr, nullptr},
    {MsgFlag::Private, "Private", "Pvt ", 0x0001, "PVT", nullptr},
    {MsgFlag::Crash, "Crash", "Cra ", 0x0002, "CRA", nullptr},
    {MsgFlag::Received, "Received", "Rcv ", 0x0004, "RCV", nullptr},
    {MsgFlag::Sent, "Sent", "Snt ", 0x0008, "SNT", nullptr},
    {MsgFlag::FileAttached, "FileAttached", "Att ", 0x0010, "FIL", nullptr},
    {MsgFlag::InTransit, "InTransit", "Trn ", 0x0020, nullptr, nullptr},
    {MsgFlag::Orphan, "Orphan", "Orp ", 0x0040, nullptr, nullptr},
    {MsgFlag::KillSent, "KillSent", "K/S ", 0x0080, "K/S", nullptr},
    {MsgFlag::Local, "Local", "Loc ", 0x0100, nullptr, nullptr},
    {MsgFlag::Hold, "Hold", "Hld ", 0x0200, "HLD", nullptr},
    {MsgFlag::FileRequest, "FileRequest", "FRQ ", 0x0800, "FRQ", nullptr},
    {MsgFlag::ReturnReceiptRequest, "ReturnReceiptRequest", "RRQ ", 0x1000, "RRQ", nullptr},
    {MsgFlag::IsReturnReceipt, "IsReturnReceipt", "IRR ", 0x2000, nullptr, nullptr},
    {MsgFlag::AuditRequest, "AuditRequest", "ARQ ", 0x4000, nullptr, nullptr},
    {MsgFlag::FileUpdateRequest, "FileUpdateRequest", "FURQ ", 0x8000, nullptr, nullptr},
    {MsgFlag::Direct, "Direct", "Dir ", 0, "DIR", "DIR"},
    {MsgFlag::Immediate, "Immediate", "Imm ", 0, "IMM", "IMM"},
    {MsgFlag::Confirm, "Confirm", "Cfm ", 0, "CFM", "CFM"},
    {MsgFlag::Empty, "Empty", nullptr, 0, nullptr, nullptr},
    {MsgFlag::TruncFileSent, "TruncFileSent", "TFS ", 0, "TFS", "TFS"},
    {MsgFlag::KillFileSent, "KillFileSent", "KFS ", 0, "KFS", "KFS"},
    {MsgFlag::Scanned, "Scanned", "Scn ", 0, nullptr, nullptr},
    {MsgFlag::Locked, "Locked", "Lok ", 0, "LOK", "LOK"},
    {MsgFlag::ArchiveSent, "ArchiveSent", "A/S ", 0, "A/S", "A/S"},
};

namespace {

// N comes from the array itself, so the bound follows the field's declared size. At most N - 1
// bytes are copied and the rest stay zero: an 80-byte subject in the 73-byte field keeps 72 bytes
// and its NUL. The field is wiped before the copy, so the text must not point into that same
// field.
template <size_t N>
void CopyField(char (&field)[N], std::string_view s) {
  std::memset(field, 0, N);
  std::memcpy(field, s.data(), std::min(s.size(), N - 1));
}

}  // namespace

// The constructor relies on this to give the character arrays defined contents, as they have no
// initializers of their own. A new array field must be zeroed here too.
void cMSG::Clear() {
  body.clear();
  // clear() alone keeps the capacity, so a record reused after a large message could go on holding
  // that memory.
  body.shrink_to_fit();
  std::memset(subject, 0, sizeof subject);
  std::memset(fromName, 0, sizeof fromName);
  std::memset(toName, 0, sizeof toName);
  std::memset(stamps, 0, sizeof stamps);
  std::memset(area, 0, sizeof area);
  std::memset(routedVia, 0, sizeof routedVia);
  from = FTNAddr::Invalid();
  to = FTNAddr::Invalid();
  cost = timesRead = replyTo = nextReply = 0;
  flags.ClearAll();
  flags.Set(MsgFlag::Empty);
  kludges.Clear();
  vias.Clear();
  dateUnread = false;
  unreadDate.clear();
  goneFromBase = false;
}

void cMSG::SetBody(const char* text, size_t n) {
  // The body is a C string: a NUL among the n bytes ends it.
  const void* nul = std::memchr(text, '\0', n);
  // The length shrinks to the bytes before the NUL, so Bytes() and Lines() agree with what a C
  // string reader of the body sees.
  if (nul) n = static_cast<size_t>(static_cast<const char*>(nul) - text);
  body.assign(text, n);
  // This happens for a zero-length text as well, so an empty body does not by itself mean that
  // Empty is set.
  flags.Reset(MsgFlag::Empty);
}

void cMSG::SetSubject(std::string_view s) { CopyField(subject, s); }
void cMSG::SetFromName(std::string_view s) { CopyField(fromName, s); }
void cMSG::SetToName(std::string_view s) { CopyField(toName, s); }
void cMSG::SetArea(std::string_view s) { CopyField(area, s); }
void cMSG::SetRoutedVia(std::string_view s) { CopyField(routedVia, s); }

unsigned cMSG::Lines() const {
  if (body.empty()) return 0;
  // memchr from line end to line end: every body mask with a line limit
  // counts the lines, and a byte-wise count cost more than the match.
  unsigned n = 0;
  // After a final CR, p equals end and memchr searches zero bytes, which finds nothing and ends
  // the loop.
  const char* p = body.data();
  const char* const end = p + body.size();
  while (const void* cr = std::memchr(p, '\r', static_cast<size_t>(end - p))) {
    ++n;
    p = static_cast<const char*>(cr) + 1;
  }
  // An unterminated last line counts too: "a\rb" has one CR and gives 2, and "a\rb\r" also gives
  // 2. The early return for an empty body is what makes back() valid here.
  if (body.back() != '\r') ++n;
  return n;
}

long cMSG::AgeDays() const {
  const time_t now = platform::Now();
  // The future check keeps the result from going negative when a message is dated ahead of the
  // local clock.
  if (date == 0 || static_cast<time_t>(date) > now) return 0;
  // Integer division drops the started day: an age of three days and five seconds gives 3.
  return static_cast<long>((now - static_cast<time_t>(date)) / 86400);
}

std::string cMSG::AttrNames() const {
  std::string out;
  for (const MsgFlagInfo& info : kMsgFlagInfo) {
    // Each text brings its own trailing blank, so the pieces join without a separator. Flags
    // without a text, such as Echo and Empty, are passed over.
    if (info.attrName && flags.Has(info.flag)) out += info.attrName;
  }
  // Only the blank after the last name goes: "Pvt K/S " becomes "Pvt K/S".
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

uint16_t cMSG::ToFtsAttr() const {
  uint16_t attr = 0;
  for (const MsgFlagInfo& info : kMsgFlagInfo) {
    // Private and KillSent give 0x0001 | 0x0080 = 0x0081. Flags with a zero ftsBit, such as
    // Direct, are lost in this form.
    if (info.ftsBit && flags.Has(info.flag)) attr |= info.ftsBit;
  }
  return attr;
}

void cMSG::FromFtsAttr(uint16_t attr) {
  for (const MsgFlagInfo& info : kMsgFlagInfo) {
    // A row with ftsBit 0 can never match, so flags outside the attribute word keep their state.
    if (attr & info.ftsBit) flags.Set(info.flag);
  }
}

void cMSG::Dump() const {
  // Leaving early also saves formatting the lists and counting the lines when the detail log is
  // off.
  if (!DetailLog()) return;
  static constexpr const char* kDashes = "------------------------------------------------------";
  LogStream& log = Log();
  log.Level(105) << kDashes << '\n';
  log.Level(105) << "Message is " << (flags.Has(MsgFlag::Empty) ? "Empty" : "not Empty") << '\n';
  log.Level(105) << "Message is " << (flags.Has(MsgFlag::Echo) ? "Echomail" : "Netmail") << '\n';
  if (flags.Has(MsgFlag::Echo)) log.Level(105) << "Area: " << static_cast<const char*>(area) << '\n';
  log.Level(105) << "Kludges:" << '\n';
  kludges.Print();
  log.Level(105) << "Vias:" << '\n';
  vias.Print();
  log.Level(105) << kDashes << '\n';
  log.Level(105) << "From : " << Printable(fromName) << " (" << from << ")" << '\n';
  log.Level(105) << "To   : " << Printable(toName) << " (" << to << ")" << '\n';
  log.Level(105) << "Attr : " << AttrNames() << '\n';
  log.Level(105) << "Subj : " << Printable(subject) << '\n';
  log.Level(105) << "Time : " << FtsDateText(date) << '\n';
  log.Level(105) << "Age  : " << AgeDays() << '\n';
  log.Level(105) << "Bytes: " << static_cast<unsigned long long>(Bytes()) << '\n';
  log.Level(105) << "Lines: " << Lines() << '\n';
  log.Level(105) << kDashes << '\n';
}
