// Regenerating the control lines of a message before it is written.
#include <cstdio>

#include "core/settings.h"
#include "message/cmsg.h"
#include "message/kludge_text.h"
#include "message/kludges.h"

using namespace kludge_text;

namespace {

constexpr std::string_view kIntl = "\x01INTL";
constexpr std::string_view kMsgId = "\x01MSGID:";
constexpr std::string_view kFmpt =
    "\x01"
    "FMPT";
constexpr std::string_view kTopt = "\x01TOPT";
constexpr std::string_view kFlags =
    "\x01"
    "FLAGS";

// An address as the addressing lines carry it: a part that is not known
// (a netmail without INTL, UseOwnZone off) is written as 0, never as the
// '?' of the log form, which no tosser could parse.
FTNAddr Written(const FTNAddr& a) {
  return FTNAddr::Make(GivenNumber(a.zone), GivenNumber(a.net), GivenNumber(a.node), GivenNumber(a.point));
}

// INTL names zone:net/node of both ends, never a point (FTS-4001).
std::string IntlValue(const cMSG& msg) {
  FTNAddr to = Written(msg.to), from = Written(msg.from);
  to.point = from.point = 0;
  char toText[kAddrTextSize], fromText[kAddrTextSize];
  FormatAddr(to, toText);
  FormatAddr(from, fromText);
  return std::string(toText) + " " + fromText;
}

std::string MsgIdValue(const cMSG& msg) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08x", MsgSerial());
  return std::string(FormatAddr(Written(msg.from))) + " " + serial;
}

// An origin line: it began with a space, so its keyword is empty. A control
// line whose value happens to begin like an origin line is not one.
bool IsOriginLine(const Kludge& k) { return k.keyword && k.keyword->empty() && ValueStartsWith(k, kOrigin); }

// The origin line names the from-address in its last parentheses. A line
// without "(" is left as it is.
void RewriteOrigin(Kludge& k, const FTNAddr& from) {
  const size_t open = k.value->rfind('(');
  if (open == std::string::npos) return;
  k.value->resize(open);
  *k.value += '(';
  *k.value += FormatAddr(Written(from));
  *k.value += ')';
  k.keyword = std::string();
}

// FMPT / TOPT carry the point number; a line for point 0 is emptied.
void SetPointLine(Kludge& k, uint32_t point) {
  if (GivenNumber(point) != 0) {
    k.value = std::to_string(GivenNumber(point));
  } else {
    k.Assign(std::nullopt, std::nullopt);
  }
}

struct Seen {
  bool intl = false, msgId = false, fmpt = false, topt = false, flags = false;
};

void RegenerateLine(cMSG& msg, Kludge& k, const std::string& flagsText, Seen& seen) {
  if (KeywordIs(k, kIntl)) {
    seen.intl = true;
    k.value = IntlValue(msg);
  } else if (KeywordIs(k, kMsgId)) {
    seen.msgId = true;
    if (msg.flags.Has(MsgFlag::NewMsgId)) k.value = MsgIdValue(msg);
  } else if (KeywordIs(k, kFmpt)) {
    seen.fmpt = true;
    SetPointLine(k, msg.from.point);
  } else if (KeywordIs(k, kTopt)) {
    seen.topt = true;
    SetPointLine(k, msg.to.point);
  } else if (IsOriginLine(k)) {
    RewriteOrigin(k, msg.from);
  } else if (KeywordIs(k, kFlags)) {
    seen.flags = true;
    if (!flagsText.empty()) {
      k.value = flagsText;
    } else {
      k.Assign(std::nullopt, std::nullopt);
    }
  }
}

// A message between two known zones needs INTL: a reader without it takes
// the zones from the packet or the base it finds the message in.
bool CrossesZones(const cMSG& msg) {
  const unsigned from = GivenNumber(msg.from.zone), to = GivenNumber(msg.to.zone);
  return from != 0 && to != 0 && from != to;
}

void AppendMissing(cMSG& msg, const std::string& flagsText, const Seen& seen) {
  auto add = [&msg](std::string_view keyword, const std::string& value) {
    msg.kludges.Add(std::string(keyword) + " " + value);
  };
  if ((Cfg().forceIntl || CrossesZones(msg)) && !seen.intl) add(kIntl, IntlValue(msg));
  if (!seen.msgId) add(kMsgId, MsgIdValue(msg));
  if (GivenNumber(msg.from.point) != 0 && !seen.fmpt) {
    add(kFmpt, std::to_string(GivenNumber(msg.from.point)));
  }
  if (GivenNumber(msg.to.point) != 0 && !seen.topt) {
    add(kTopt, std::to_string(GivenNumber(msg.to.point)));
  }
  if (!flagsText.empty() && !seen.flags) add(kFlags, flagsText);
}

// The tail in its canonical order: the first tear line, the first origin
// line, then every other line. Further tear and origin lines are dropped.
void OrderTail(cMSG& msg) {
  std::vector<Kludge>& lines = msg.vias.lines;
  const Kludge* tear = nullptr;
  const Kludge* origin = nullptr;
  for (const Kludge& k : lines) {
    if (!tear && k.keyword && *k.keyword == "---") tear = &k;
  }
  for (const Kludge& k : lines) {
    if (!origin && &k != tear && IsOriginLine(k)) origin = &k;
  }
  if (!tear && !origin) return;
  Kludges ordered;
  if (tear) ordered.Append(*tear);
  if (origin) ordered.Append(*origin);
  for (Kludge& k : lines) {
    if (!k.keyword || *k.keyword == "---" || IsOriginLine(k)) continue;
    ordered.Append(std::move(k));
  }
  msg.vias = std::move(ordered);
}

}  // namespace

void RebuildKludges(cMSG& msg) {
  const std::string flagsText = FlagsText(msg);
  Seen seen;
  for (Kludge& k : msg.kludges) {
    if (k.keyword) RegenerateLine(msg, k, flagsText, seen);
  }
  for (Kludge& k : msg.vias) {
    if (IsOriginLine(k)) RewriteOrigin(k, msg.from);
  }
  AppendMissing(msg, flagsText, seen);
  OrderTail(msg);
}
