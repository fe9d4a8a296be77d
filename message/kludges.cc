// Kludge lines: parsing lines into lists, writing them back.
#include "message/kludges.h"

#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "message/kludge_text.h"
#include "message/serial_file.h"

using namespace kludge_text;

namespace {

// Trailing spaces go; the first character always stays.
std::string_view TrimTrailingSpaces(std::string_view s) {
  while (s.size() > 1 && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// keyword: the text before the first space; value: what follows the run
// of spaces behind it. hasSpace tells whether there was a space at all.
void SplitWords(std::string_view line, std::string_view& keyword, std::string_view& value, bool& hasSpace) {
  const size_t space = line.find(' ');
  hasSpace = space != std::string_view::npos;
  if (!hasSpace) {
    keyword = line;
    value = {};
    return;
  }
  keyword = line.substr(0, space);
  size_t start = space;
  while (start < line.size() && line[start] == ' ') ++start;
  value = line.substr(start);
}

uint32_t gSerialCounter = 0;

// The serials handed out and reserved in this run (see UseSerialFile).
struct SerialRun {
  std::string file;  // empty: no file, the serials of this run only
  bool any = false;  // `last` is one handed out
  uint32_t last = 0;
  bool reserved = false;
  uint32_t end = 0;  // the reservation ends before this one
  bool complained = false;
};
SerialRun& gSerialRun() {
  static SerialRun* run = new SerialRun;  // the exit handler gives back the reservation: never destroyed
  return *run;
}

// Serials are reserved in blocks: one write of the file per block.
constexpr uint32_t kSerialBlock = 256;

}  // namespace

void Kludge::Assign(std::optional<std::string_view> k, std::optional<std::string_view> v) {
  keyword = k ? std::optional<std::string>(std::string(*k)) : std::nullopt;
  value = v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

int Kludge::Save(platform::File& f) const {
  if (keyword && !keyword->empty() && !f.Write(*keyword)) {
    Log().Level(105) << "Kludge::Save!--1>" << '\n';
    return 0;
  }
  if (value && !value->empty()) {
    if (!f.Write(" ")) {
      Log().Level(105) << "Kludge::Save!--2>" << '\n';
      return 0;
    }
    if (!f.Write(*value)) {
      Log().Level(105) << "Kludge::Save!--3>" << '\n';
      return 0;
    }
  }
  if (!f.Write("\r")) {
    Log().Level(105) << "Kludge::Save!--4>" << '\n';
    return 0;
  }
  return 1;
}

void Kludge::Print() const {
  LogStream& log = Log().Level(105);
  if (keyword) log << "'" << *keyword << "'";
  if (value) log << " --- '" << *value << "'";
  log << '\n';
}

void Kludges::Add(std::string_view text) {
  if (text.empty()) return;
  const std::string_view line = TrimTrailingSpaces(text);
  std::string_view keyword, value;
  bool hasSpace = false;
  SplitWords(line, keyword, value, hasSpace);
  if (hasSpace) {
    lines.emplace_back(std::string(keyword), std::string(value));
  } else {
    lines.emplace_back(std::string(keyword), std::nullopt);
  }
}

void Kludges::Print() const {
  for (const Kludge& k : lines) k.Print();
}

void KludgeText(const cMSG& msg, std::string& text) {
  for (const Kludge& k : msg.kludges) {
    if (!k.keyword) continue;
    text += *k.keyword;
    if (k.value) {
      text += ' ';
      text += *k.value;
    }
    text += '\r';
  }
}

namespace {

// The body (unless Empty), closed by a CR when it does not end with one.
void AppendBody(const cMSG& msg, std::string& text) {
  if (msg.flags.Has(MsgFlag::Empty)) return;
  text += msg.body;
  if (msg.body.empty() || msg.body.back() != '\r') text += '\r';
}

}  // namespace

void BodyAndTailText(const cMSG& msg, std::string& text) {
  AppendBody(msg, text);
  for (const Kludge& k : msg.vias) {
    if (k.keyword) text += *k.keyword;
    if (k.value && !k.value->empty()) {
      text += ' ';
      text += *k.value;
    }
    text += '\r';
  }
}

void MessageText(cMSG& msg, std::string& text) {
  RebuildKludges(msg);
  KludgeText(msg, text);
  BodyAndTailText(msg, text);
  text += '\0';
}

int WriteText(cMSG& msg, platform::File& f) {
  RebuildKludges(msg);
  std::string text;
  KludgeText(msg, text);
  AppendBody(msg, text);
  bool ok = f.Write(text);
  for (const Kludge& k : msg.vias) {
    if (!ok) break;
    ok = k.Save(f) == 1;
  }
  if (ok) ok = f.Write("\0", 1);
  if (!ok) {
    f.Close();
    return 0;
  }
  return 1;
}

std::string FlagsText(const cMSG& msg) {
  static constexpr MsgFlag kWritten[] = {MsgFlag::Direct,        MsgFlag::Immediate,    MsgFlag::Confirm,
                                         MsgFlag::TruncFileSent, MsgFlag::KillFileSent, MsgFlag::Locked,
                                         MsgFlag::ArchiveSent};
  std::string out;
  for (MsgFlag f : kWritten) {
    if (!msg.flags.Has(f)) continue;
    if (!out.empty()) out += ' ';
    out += FlagInfo(f).flagsWrite;
  }
  return out;
}

void ResetMsgSerial() {
  gSerialCounter = 0;
  gSerialRun() = SerialRun();
}

void UseSerialFile(const std::string& path) {
  FinishMsgSerial();
  gSerialRun().file = path;
}

void FinishMsgSerial() {
  SerialRun& r = gSerialRun();
  if (r.reserved && r.any) GiveBackSerials(r.file, r.end, r.last + 1);
  r.reserved = false;
}

uint32_t MsgSerial() {
  SerialRun& r = gSerialRun();
  uint32_t s = static_cast<uint32_t>(platform::Now()) * 8u + gSerialCounter++;
  // Never one at or below the last: a fast run outgrows the clock.
  if (r.any && !SerialAfter(s, r.last)) s = r.last + 1;
  if (!r.file.empty() && (!r.reserved || !SerialAfter(r.end, s))) {
    uint32_t first = 0;
    if (ReserveSerials(r.file, s, kSerialBlock, first)) {
      s = first;
      r.reserved = true;
      r.end = first + kSerialBlock;
    } else if (!r.complained) {
      Log().Level(100) << "Unable to keep the MSGID serials in " << r.file << Because(errno)
                       << ": MSGIDs of other runs may repeat." << '\n';
      r.complained = true;
      r.file.clear();
    }
  }
  r.any = true;
  r.last = s;
  return s;
}

// ---- Reading a text ----------------------------------------------------------

namespace {

// One line at the cursor, up to the next CR; the cursor then skips every CR
// and LF behind it. Trailing spaces are removed. False for an empty line.
bool TakeLine(const char*& cursor, std::string_view& line) {
  const char* start = cursor;
  const char* end = start;
  while (*end && *end != '\r') ++end;
  cursor = end;
  while (*cursor == '\r' || *cursor == '\n') ++cursor;
  if (end == start) return false;
  line = TrimTrailingSpaces(std::string_view(start, static_cast<size_t>(end - start)));
  return true;
}

// FMPT / TOPT: a decimal number after optional white space and sign. A
// value outside 0..65535 would put flag bits into the point: ignored.
void ReadPointNumber(std::string_view value, uint32_t& point) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  uint32_t n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint32_t>(value[i] - '0');
    if (n > FTNAddr::kNumberMask) return;
  }
  if (negative && n != 0) return;
  point = n;
}

// One INTL address; when it parses, its zone, net and node replace those of
// the header address (the point stays, it comes from FMPT/TOPT).
void ReadIntlAddr(const char*& p, const char* label, FTNAddr& target) {
  FTNAddr a;
  const bool ok = ParsePlainAddr(a, p);
  if (Log().Visible(105)) Log().Level(105) << "Parse INTL: " << label << " == '" << a << "'" << '\n';
  if (!ok) return;
  target.zone = a.zone;
  target.net = a.net;
  target.node = a.node;
}

void ReadIntl(cMSG& msg, const std::string& value) {
  const char* p = value.c_str();
  ReadIntlAddr(p, "ToAddr  ", msg.to);
  ReadIntlAddr(p, "FromAddr", msg.from);
}

void ReadFlags(cMSG& msg, std::string_view value) {
  while (!value.empty()) {
    const size_t space = value.find(' ');
    const std::string_view word = value.substr(0, space);
    for (const MsgFlagInfo& info : kMsgFlagInfo) {
      if (info.flagsRead && EqualNoCase(word, info.flagsRead)) msg.flags.Set(info.flag);
    }
    if (space == std::string_view::npos) break;
    value.remove_prefix(space + 1);
  }
}

void ReadMsgId(cMSG& msg, const std::string& value) {
  FTNAddr a;
  if (!ParsePlainAddr(a, value)) return;
  for (int i = 0; i < 4; ++i) {
    if (PartUndefined(msg.from.part(i))) msg.from.part(i) = a.part(i);
  }
}

// The origin address is the text between the last "(" and the last ")".
void ReadOrigin(cMSG& msg, std::string_view value) {
  const size_t open = value.rfind('(');
  const size_t close = value.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
  FTNAddr a;
  if (ParsePlainAddr(a, std::string(value.substr(open + 1, close - open - 1)))) msg.from = a;
}

}  // namespace

void SplitKludge(cMSG& msg, const char*& cursor) {
  std::string_view line;
  if (!TakeLine(cursor, line)) return;
  std::string_view keyword, value;
  bool hasSpace = false;
  SplitWords(line, keyword, value, hasSpace);
  if (Log().Visible(105))  // built for every line of every message: only when it is shown
    Log().Level(105) << "Split kludge. p == '" << keyword << "', p2 == '" << value << "'" << '\n';
  if (EqualNoCase(keyword, "\x01VIA")) {
    msg.vias.Add(line);
    return;
  }
  if (EqualNoCase(keyword,
                  "\x01"
                  "FMPT")) {
    ReadPointNumber(value, msg.from.point);
  } else if (EqualNoCase(keyword, "\x01TOPT")) {
    ReadPointNumber(value, msg.to.point);
  } else if (EqualNoCase(keyword, "\x01INTL")) {
    ReadIntl(msg, std::string(value));
  } else if (EqualNoCase(keyword,
                         "\x01"
                         "FLAGS")) {
    ReadFlags(msg, value);
  } else if (EqualNoCase(keyword, "\x01MSGID:")) {
    ReadMsgId(msg, std::string(value));
  }
  msg.kludges.Add(line);
}

void SplitVia(cMSG& msg, const char*& cursor) {
  // A tail may begin on the LF of a CR LF pair.
  while (*cursor == '\r' || *cursor == '\n') ++cursor;
  std::string_view line;
  if (!TakeLine(cursor, line)) return;
  std::string_view keyword, value;
  bool hasSpace = false;
  SplitWords(line, keyword, value, hasSpace);
  if (Log().Visible(105)) Log().Level(105) << "Split Via. p == '" << keyword << "', p2 == '" << value << "'" << '\n';
  if (keyword.empty() && StartsWith(value, kOrigin)) ReadOrigin(msg, value);
  msg.vias.Add(line);
}
