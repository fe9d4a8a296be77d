#include "bases/squish_base.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "address/own_addresses.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "message/kludges.h"

namespace {

using msgapi::AreaMode;
using msgapi::MsgMode;
using msgapi::Xmsg;

constexpr uint32_t kScannedBit = 0x00010000;  // attribute bit 16
constexpr uint32_t kLockedBit = 0x40000000;   // attribute bit 30

void LogReadCheckPoint() { Log().Level(105) << "MSGAPI::ReadMsg CHP == " << static_cast<unsigned>(CheckPoint) << '\n'; }

// Seconds of a local wall-clock time (the zone's daylight-saving rules
// decide, as mktime does).
uint32_t LocalSeconds(const msgapi::CivilTime& c) {
  int64_t wall = msgapi::SecondsFromCivil(c);
  int64_t t = wall - platform::LocalTime(static_cast<time_t>(wall)).tm_gmtoff;
  t = wall - platform::LocalTime(static_cast<time_t>(t)).tm_gmtoff;
  return t <= 0 || t > 0xFFFFFFFFLL ? 0 : static_cast<uint32_t>(t);
}

msgapi::DosStamp LocalStamp(uint32_t seconds) {
  struct tm t = platform::LocalTime(static_cast<time_t>(seconds));
  return msgapi::ToDosStamp(
      msgapi::CivilTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec});
}

uint32_t DateOfStamp(msgapi::DosStamp s) {
  if (s.date == 0 && s.time == 0) return 0;
  return LocalSeconds(msgapi::FromDosStamp(s));
}

FTNAddr AddrOf(const msgapi::NetAddr& a) { return FTNAddr::Make(a.zone, a.net, a.node, a.point); }

msgapi::NetAddr NetAddrOf(const FTNAddr& a) {
  return msgapi::NetAddr{static_cast<uint16_t>(a.zone), static_cast<uint16_t>(a.net), static_cast<uint16_t>(a.node),
                         static_cast<uint16_t>(a.point)};
}

// The record's fields from a library header (after the INTL/FMPT/TOPT
// conversion).
void FillRecord(const Xmsg& x, cMSG& msg) {
  msg.SetFromName(msgapi::FieldOf(x.from));
  msg.SetToName(msgapi::FieldOf(x.to));
  msg.SetSubject(msgapi::FieldOf(x.subj));
  msg.from = AddrOf(x.orig);
  if (x.orig.zone == 0 && Cfg().useOwnZone) msg.from.zone = PartNumber(MainAddress().zone);
  msg.to = AddrOf(x.dest);
  if (x.dest.net == 0 && x.dest.node == 0) msg.to = OwnAkaFor(msg.from);
  msg.date = DateOfStamp(x.dateWritten);
  if (msg.date != 0) msg.date += static_cast<uint32_t>(msgapi::OddSecondOf(x));  // the second the date text keeps
  msg.FromFtsAttr(static_cast<uint16_t>(x.attr & 0xFFFF));
  if (x.attr & kScannedBit) msg.flags.Set(MsgFlag::Scanned);
  if (x.attr & kLockedBit) msg.flags.Set(MsgFlag::Locked);
  msg.replyTo = x.replyTo;
}

// The mapped header fields from the record; everything else in *x stays.
void FillHeader(const cMSG& msg, uint32_t now, bool newMessage, Xmsg* x) {
  msgapi::SetField(x->from, msg.fromName);
  msgapi::SetField(x->to, msg.toName);
  msgapi::SetField(x->subj, msg.subject);
  x->orig = NetAddrOf(msg.from);
  x->dest = NetAddrOf(msg.to);
  x->dateWritten = LocalStamp(msg.date);
  if (newMessage) x->dateArrived = LocalStamp(now);
  msgapi::SetField(x->ftscDate, MsgDateText(msg));
  // Bits 0-15, 16 and 30 come from the record; other bits stay as they were.
  x->attr &= ~(0xFFFFu | kScannedBit | kLockedBit);
  x->attr |= msg.ToFtsAttr();
  if (msg.flags.Has(MsgFlag::Scanned)) x->attr |= kScannedBit;
  if (msg.flags.Has(MsgFlag::Locked)) x->attr |= kLockedBit;
  x->replyTo = msg.replyTo;
}

// The control information: the regenerated control lines one after the
// other, each beginning with 0x01, without their CRs.
std::string ControlInfo(cMSG& msg) {
  RebuildKludges(msg);
  std::string lines;
  KludgeText(msg, lines);
  std::string ctrl;
  ctrl.reserve(lines.size());
  for (char c : lines) {
    if (c != '\r') ctrl.push_back(c);
  }
  return ctrl;
}

// The text: the body closed by a CR, then the tail lines.
std::string MessageText(const cMSG& msg) {
  std::string text;
  if (!msg.flags.Has(MsgFlag::Empty) && !msg.body.empty()) {
    text = msg.body;
    char last = text.back();
    if (last != '\r' && last != '\n') {
      Log().Level(105) << "MSGAPI::WriteOneMsg: last char == '" << static_cast<int>(static_cast<unsigned char>(last))
                       << "'(" << last << ") " << '\n';
      Log().Level(105) << "MSGAPI::WriteOneMsg: Add tail newline. " << '\n';
      text.push_back('\r');
    }
  }
  for (const Kludge& k : msg.vias) {
    if (!k.HasKeyword()) continue;
    text += *k.keyword;
    if (k.HasValue() && !k.value->empty()) {
      text.push_back(' ');
      text += *k.value;
    }
    text.push_back('\r');
  }
  return text;
}

}  // namespace

std::string SquishBase::Path() const { return platform::NormalizePath(std::string_view(name).substr(1)); }

void SquishBase::Reset() {
  name.clear();
  ReleaseHold();
  areaHandle.reset();
  number = 0;
  ordinal = 0;
  deletedCurrent = false;
  currentGone_ = false;
  currentId_ = msgapi::MsgId();
  nextId_ = msgapi::MsgId();
}

int SquishBase::HoldForMessage() {
  if (areaHandle->Hold()) return 1;
  if (msgapi::LastError() == msgapi::kErrAccess) return 1;  // a read-only base: nobody changes it through us
  errno = EACCES;
  return 0;
}

void SquishBase::ReleaseHold() {
  if (areaHandle) areaHandle->Release();
  currentId_ = msgapi::MsgId();
}

int SquishBase::Set(const std::string& baseName, int /*mode*/) {
  Reset();
  if (baseName.empty() || (baseName[0] != '$' && baseName[0] != '@')) return 0;
  // Shown with '/' as every other base name; also for Path(), and cleared
  // again on failure.
  name = platform::NormalizePath(baseName);
  std::string path = Path();
  msgapi::ClearError();
  bool create = Cfg().createMissingBase;
  auto area = msgapi::Area::Open(path, create && !Run().dryRun ? AreaMode::CreateIfMissing : AreaMode::Normal, Type());
  if (!area && create && Run().dryRun) {
    Log().Level(200) << "would create message base " << baseName << '\n';
    return 1;
  }
  if (!area) {
    int err = errno;
    Log().Level(105) << (create ? "SQUISH.Set: Unable to create message base '"
                                : "SQUISH.Set: Unable to open message base '")
                     << name << "', code: " << msgapi::LastError() << ", errno: " << ErrnoText(err) << '\n';
    name.clear();
    return 0;
  }
  area->Close();
  area.reset();
  if (!msgapi::Validate(Type(), path)) {
    name.clear();
    return 0;
  }
  return 1;
}

int SquishBase::Open() {
  areaHandle.reset();
  if (name.empty()) return 0;
  areaHandle = msgapi::Area::Open(Path(), AreaMode::Normal, Type());
  if (!areaHandle) {
    int err = errno;
    Log().Level(100) << "SQUISH.Open: Unable to open message base '" << name << "', code: " << msgapi::LastError()
                     << ", errno: " << ErrnoText(err) << '\n';
    return 0;
  }
  return 1;
}

int SquishBase::Close() {
  ReleaseHold();
  if (areaHandle) areaHandle->Close();
  areaHandle.reset();
  return 1;
}

int SquishBase::Rewind() {
  if (!areaHandle) return 0;
  ReleaseHold();
  uint32_t high = areaHandle->HighMsg();
  Log().Level(105) << "-------- Rewind base --------" << '\n'
                   << "Base name: " << name << '\n'
                   << "High message number: " << high << '\n';
  if (high == 0) return 0;
  number = 0;
  ordinal = 0;
  deletedCurrent = false;
  return Next();
}

int SquishBase::Next() {
  Log().Level(105) << "(1) SQUISH.Next: MsgNum == " << number << " tMsgNum == " << ordinal << '\n';
  if (!areaHandle) return 0;
  ReleaseHold();
  nextId_ = msgapi::MsgId();
  if (deletedCurrent) {
    deletedCurrent = false;  // the library moved the following messages down by one
  } else {
    ++number;
  }
  ++ordinal;
  currentGone_ = false;
  // A packed JAM base has no numbers below its first one: trying each of
  // them would take as long as the base number is large.
  uint32_t low = areaHandle->LowMsg();
  if (number < low) number = low;
  while (number <= areaHandle->HighMsg()) {
    Log().Level(105) << "(W) SQUISH.Next: MsgNum == " << number << " tMsgNum == " << ordinal << '\n';
    if (std::unique_ptr<msgapi::Message> m = areaHandle->OpenMsg(MsgMode::Read, number)) {
      nextId_ = m->data().id;
      return 1;
    }
    int code = msgapi::LastError();
    if (code != msgapi::kErrNone && code != msgapi::kErrNoEntry) return 1;  // ReadMsg reports it
    ++number;
  }
  return 0;
}

const std::string& SquishBase::MsgName() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "#%u(%u)", ordinal, number);
  msgName_ = name + buf;
  return msgName_;
}

int SquishBase::ReadMsg(cMSG& msg) {
  LogReadCheckPoint();
  if (!areaHandle || currentGone_) {
    errno = ENOENT;
    return 0;
  }
  // 1. Take the base's lock for this message, then find it again by its id
  // and open it: another process may have removed it, or removed others
  // before it, since Next saw it.
  if (!HoldForMessage()) return 0;
  if (nextId_.number != 0) {
    uint32_t now = areaHandle->NumberOf(nextId_);
    if (now != 0) number = now;
  }
  std::unique_ptr<msgapi::Message> m =
      msgapi::LastError() == msgapi::kErrNone ? areaHandle->OpenMsg(MsgMode::Read, number) : nullptr;
  if (!m && msgapi::LastError() == msgapi::kErrNoEntry) {
    Log().Level(102) << "Message " << MsgName() << " was removed by another process, skipped." << '\n';
    errno = ENOENT;
    return 0;
  }
  if (!m) {
    int err = errno;
    Log().Level(105) << "MSGAPI:MsgOpenMsg: Unable to open message '" << MsgName() << "', code: " << msgapi::LastError()
                     << ", errno: " << ErrnoText(err) << '\n';
    errno = 0;  // not a locked message: the bad-message policy decides
    return 0;
  }
  LogReadCheckPoint();
  // 2. Clear the record.
  msg.Clear();
  // 3. Buffers for control information and text, one zero byte more each.
  LogReadCheckPoint();
  std::string ctrl(m->CtrlLen() + 1, '\0');
  std::string text(m->TextLen() + 1, '\0');
  // 4. Header, text from offset 0, control information.
  LogReadCheckPoint();
  Xmsg hdr;
  if (m->Read(&hdr, 0, std::span<char>(text.data(), text.size() - 1), std::span<char>(ctrl.data(), ctrl.size() - 1)) <
      0) {
    errno = 0;
    m->Close();
    return 0;
  }
  // 5. INTL, FMPT and TOPT into the header's addresses.
  LogReadCheckPoint();
  msgapi::ConvertControlInfo(ctrl, &hdr.orig, &hdr.dest);
  // 6. The record from the header.
  LogReadCheckPoint();
  FillRecord(hdr, msg);
  // 7. Each 0x01 piece of the control information (up to its NUL) is one
  // control line.
  std::string_view c(ctrl.c_str());
  for (size_t pos = c.find('\x01'); pos != std::string_view::npos;) {
    size_t next = c.find('\x01', pos + 1);
    std::string line(c.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    const char* cursor = line.c_str();
    SplitKludge(msg, cursor);
    pos = next;
  }
  // 8. The text.
  SplitBody(msg, text.c_str());
  // 9. Done.
  currentId_ = m->data().id;
  m->Close();
  return 1;
}

int SquishBase::WriteOneMsg(const msgapi::MsgId* id, cMSG& msg) {
  if (!areaHandle) return 0;
  // A rewrite keeps what the record does not carry (reply links, arrival
  // date, attribute bits without a flag) as the message has it now.
  Xmsg hdr;
  if (id != nullptr) {
    std::unique_ptr<msgapi::Message> old = areaHandle->OpenMsg(MsgMode::Read, id->number);
    if (old && old->data().id.key == id->key) hdr = old->data().header;
  }
  // 1. Open the message in create mode.
  std::unique_ptr<msgapi::Message> m =
      id != nullptr ? areaHandle->OpenReplace(*id) : areaHandle->OpenMsg(MsgMode::Create, 0);
  if (!m) return 0;
  // 2. The header from the record.
  FillHeader(msg, static_cast<uint32_t>(platform::Now()), id == nullptr, &hdr);
  // 3. Control information.
  std::string ctrl = ControlInfo(msg);
  // 4. The text.
  std::string text = MessageText(msg);
  // 5.
  Log().Level(105) << "BodyLen: " << static_cast<unsigned long>(text.size()) << '\n';
  // 6. Text and control information each with their NUL; no text at all when
  // nothing was assembled.
  if (!text.empty()) text.push_back('\0');
  ctrl.push_back('\0');
  bool ok = m->Write(hdr, text, ctrl);
  // 7.
  m->Close();
  return ok ? 1 : 0;
}

int SquishBase::RewriteMsg(cMSG& msg) {
  if (currentGone_) return 0;  // a deleted message stays deleted
  msgapi::MsgId id = currentId_.number != 0 ? currentId_ : msgapi::MsgId{number, 0};
  return WriteOneMsg(&id, msg);
}

// The message goes by its id. One that another process removed since it was
// read (possible only when the lock could not be kept) is not looked for
// elsewhere: it counts as gone, with a log line.
int SquishBase::DeleteMsg() {
  if (currentGone_) return 1;
  msgapi::MsgId id = currentId_.number != 0 ? currentId_ : msgapi::MsgId{number, 0};
  if (!areaHandle) return 0;
  if (!areaHandle->KillMsg(id)) {
    int err = errno;
    if (msgapi::LastError() != msgapi::kErrNoEntry) {
      Log().Level(105) << "SQUISH.DeleteMsg: Unable to delete message '" << MsgName()
                       << "', code: " << msgapi::LastError() << ", errno: " << ErrnoText(err) << '\n';
      return 0;
    }
    Log().Level(100) << "Message " << MsgName() << " was already deleted by another process." << '\n';
  }
  currentGone_ = true;
  deletedCurrent = msgapi::NumberingOf(Type()) == msgapi::Numbering::ShiftsAfterKill;
  return 1;
}

uint64_t SquishBase::HighMark() {
  if (!areaHandle) return 0;
  const uint32_t high = areaHandle->HighMsg();
  if (high == 0) return 0;
  std::unique_ptr<msgapi::Message> m = areaHandle->OpenMsg(MsgMode::Read, high);
  if (!m) return 0;
  const msgapi::MsgId id = m->data().id;
  m->Close();
  return kind == '@' ? id.number : id.key;
}
