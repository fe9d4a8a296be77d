/*
 * Turns macro names in a template into text at the end of the template's output.
 * Template::ExpandLine looks a name up with FindMacro and calls the function found, which draws on
 * the message, the outgoing message, the ScanDir limits and the global settings. The first three
 * may be null, and each macro has a fallback for that. Free text from a message goes through
 * PutField or PutQuoted, which replace control characters, while Put appends its text unchanged.
 */
#include "templates/macros.h"

#include <strings.h>

#include <string>

#include "address/ftn_addr.h"
#include "address/nodelist.h"
#include "address/own_addresses.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "message/via.h"
#include "outbound/attached_files.h"
#include "templates/template.h"

namespace {

constexpr const char* kUnknown = "Unknown";
constexpr const char* kNoValue = "NA";
constexpr std::string_view kOriginPrefix = "* Origin:";

// Reads up to the terminating NUL, so s must not be null.
std::string_view Field(const char* s) { return s; }

// The test is on the value, whatever the keyword; the value begins at the asterisk, without the
// blank that PutOriginLine writes before it.
bool IsOrigin(const Kludge& k) { return k.HasValue() && std::string_view(*k.value).starts_with(kOriginPrefix); }
bool IsTear(const Kludge& k) { return k.HasKeyword() && *k.keyword == "---"; }

// The first line of `kludges`, then of `vias`, that passes the test.
template <typename Test>
const Kludge* FirstTailLine(const cMSG& m, Test test) {
  // The result points into the message's own lists and holds only as long as they are not changed.
  for (const Kludge& k : m.kludges)
    if (test(k)) return &k;
  for (const Kludge& k : m.vias)
    if (test(k)) return &k;
  return nullptr;
}

void PutNumber(Template& t, long long v) { t.Put(std::to_string(v)); }
void PutUnsigned(Template& t, unsigned long long v) { t.Put(std::to_string(v)); }

// Runs fn on the message, or writes "Unknown" without one.
template <typename Fn>
void WithMsg(Template& t, Fn fn) {
  if (t.msg)
    fn(*t.msg);
  else
    t.Put(kUnknown);
}

// The values in force: the ScanDir's own when set, else the global ones.
unsigned MaxAgeOf(const Template& t) { return t.limits && t.limits->maxAge ? t.limits->maxAge : Cfg().maxAge; }
// As with the age, 0 means "not set", so a ScanDir cannot lift a global limit by setting its own
// to 0.
uint64_t MaxAttachSizeOf(const Template& t) {
  return t.limits && t.limits->maxAttachSize ? t.limits->maxAttachSize : Cfg().maxAttachSize;
}
// Returns a reference into the limits or the settings, not a copy; neither may change while it is
// in use.
const std::string& LoopStrOf(const Template& t) {
  return t.limits && !t.limits->loopStr.empty() ? t.limits->loopStr : Cfg().loopStr;
}

// The origin line quoted (" + Origin:") or plain (" * Origin:").
bool PutOriginLine(Template& t, const cMSG& m, char mark) {
  const Kludge* k = FirstTailLine(m, IsOrigin);
  if (!k) return false;
  t.PutChar(' ');
  t.PutChar(mark);
  t.Put(" Origin:");
  // The blank after the colon comes from the value: "* Origin: Home" with the mark '+' becomes " +
  // Origin: Home".
  t.PutField(std::string_view(*k->value).substr(kOriginPrefix.size()));
  return true;
}

bool PutTearLine(Template& t, const cMSG& m, std::string_view dashes) {
  const Kludge* k = FirstTailLine(m, IsTear);
  // Nothing has been written yet when this returns false, so the caller can put a default line in
  // its place.
  if (!k) return false;
  t.Put(dashes);
  if (k->HasValue()) {
    t.PutChar(' ');
    t.PutField(*k->value);
  }
  return true;
}

// ---- The macros, in table order ----

void Nodelists(Template& t) { t.Put(NodeListSet().NodelistNames()); }
void ToName(Template& t) {
  WithMsg(t, [&](cMSG& m) { t.PutField(Field(m.toName)); });
}
void FromName(Template& t) {
  WithMsg(t, [&](cMSG& m) { t.PutField(Field(m.fromName)); });
}
void Subject(Template& t) {
  WithMsg(t, [&](cMSG& m) { t.PutField(Field(m.subject)); });
}
void FromAddr(Template& t) {
  WithMsg(t, [&](cMSG& m) { t.PutField(FormatAddr(m.from)); });
}
void ToAddr(Template& t) {
  WithMsg(t, [&](cMSG& m) { t.PutField(FormatAddr(m.to)); });
}
void MsgDate(Template& t) {
  WithMsg(t, [&](cMSG& m) { t.PutField(FtsDateText(m.date)); });
}
void MsgAttr(Template& t) {
  WithMsg(t, [&](cMSG& m) { t.PutField(m.AttrNames()); });
}

// Built from the single macros, so without a message the labels remain and each field reads
// "Unknown".
void MsgHeader(Template& t) {
  t.Put("From: ");
  FromName(t);
  t.Put(" (");
  FromAddr(t);
  t.Put(")\nTo  : ");
  ToName(t);
  t.Put(" (");
  ToAddr(t);
  t.Put(")\nSubj: ");
  Subject(t);
  t.Put("\nDate: ");
  MsgDate(t);
  t.Put("\nAttr: ");
  MsgAttr(t);
}

void MsgKludges(Template& t) {
  WithMsg(t, [&](cMSG& m) { PutLineList(t, m.kludges); });
}
void MsgVias(Template& t) {
  WithMsg(t, [&](cMSG& m) { PutLineList(t, m.vias); });
}

void Sysop(Template& t) {
  const std::string& name = Cfg().sysopName;
  t.Put(name.empty() ? kNoValue : name.c_str());
}

// With an outgoing message, the own address is picked to suit its recipient; Origin instead takes
// the sender address already set in that message.
void MyAddr(Template& t) { t.Put(FormatAddr(t.outMsg ? OwnAkaFor(t.outMsg->to) : MainAddress())); }

void MsgBody(Template& t) {
  WithMsg(t, [&](cMSG& m) {
    if (!m.flags.Has(MsgFlag::Empty)) PutBody(t, m.body);
  });
}

void Date(Template& t) { t.Put(FtsDateText(static_cast<uint32_t>(platform::Now()))); }
void MsgAge(Template& t) {
  WithMsg(t, [&](cMSG& m) { PutNumber(t, m.AgeDays()); });
}

void MaxAge(Template& t) {
  unsigned v = MaxAgeOf(t);
  if (v)
    PutUnsigned(t, v);
  else
    t.Put(kNoValue);
}

void MsgOrigin(Template& t) {
  WithMsg(t, [&](cMSG& m) { PutOriginLine(t, m, '+'); });
}
// The changed dashes keep the quoted line from passing for the tear line of the message that
// carries it; the '+' in MsgOrigin does the same for the origin.
void MsgTearline(Template& t) {
  WithMsg(t, [&](cMSG& m) { PutTearLine(t, m, "-+-"); });
}

void MsgNOrigin(Template& t) {
  WithMsg(t, [&](cMSG& m) {
    if (PutOriginLine(t, m, '*')) return;
    t.Put(" * Origin: Default Bravik origin. (");
    t.Put(FormatAddr(m.from));
    t.PutChar(')');
  });
}

void MsgNTearline(Template& t) {
  WithMsg(t, [&](cMSG& m) {
    if (!PutTearLine(t, m, "---")) t.Put("--- Bravik 2.05.b4/OS2");
  });
}

void MsgAttachSize(Template& t) {
  WithMsg(t, [&](cMSG& m) { PutNumber(t, static_cast<int32_t>(AttachSize(m))); });
}

void MaxAttachSize(Template& t) {
  uint64_t v = MaxAttachSizeOf(t);
  if (v)
    PutUnsigned(t, v);
  else
    t.Put(kNoValue);
}

void Origin(Template& t) {
  t.Put(" * Origin: ");
  t.Put(Cfg().origin);
  t.Put(" (");
  t.Put(FormatAddr(t.outMsg ? t.outMsg->from : MainAddress()));
  t.PutChar(')');
}

void Tearline(Template& t) {
  t.Put("--- ");
  // Goes by the flag, not by the text, so a tearline that was set to nothing is used as such and
  // does not bring back the default.
  t.Put(Cfg().tearlineSet ? Cfg().tearline : std::string("Bravik ") + kVersion);
}

void MsgLoops(Template& t) {
  WithMsg(t, [&](cMSG& m) {
    // An empty loop string means there is nothing to look for, so the count is 0 without a search.
    const std::string& loop = LoopStrOf(t);
    PutNumber(t, loop.empty() ? 0 : LoopCount(m, loop));
  });
}

void MsgAreaName(Template& t) {
  if (t.msg && t.msg->flags.Has(MsgFlag::Echo))
    t.PutField(Field(t.msg->area));
  else
    t.Put(kUnknown);
}

// This and MsgLines give 0 without a message, not "Unknown", so their output is always a number.
void MsgSize(Template& t) { PutNumber(t, t.msg ? static_cast<long long>(t.msg->Bytes()) : 0); }
void MsgLines(Template& t) { PutNumber(t, t.msg ? static_cast<long long>(t.msg->Lines()) : 0); }
void MsgRoutedVia(Template& t) {
  WithMsg(t, [&](cMSG& m) { t.PutField(Field(m.routedVia)); });
}

// ExpandLine collects letters only, so a name with a digit or a hyphen in it could not be reached
// from a template.
constexpr MacroRow kMacros[] = {
    {"Nodelists", Nodelists},
    {"ToName", ToName},
    {"FromName", FromName},
    {"Subject", Subject},
    {"MsgHeader", MsgHeader},
    {"MsgKludges", MsgKludges},
    {"MsgVias", MsgVias},
    {"MsgAttr", MsgAttr},
    {"Sysop", Sysop},
    {"FromAddr", FromAddr},
    {"ToAddr", ToAddr},
    {"MyAddr", MyAddr},
    {"MsgBody", MsgBody},
    {"MsgDate", MsgDate},
    {"Date", Date},
    {"MsgAge", MsgAge},
    {"MaxAge", MaxAge},
    {"MsgOrigin", MsgOrigin},
    {"MsgTearline", MsgTearline},
    {"MsgNOrigin", MsgNOrigin},
    {"MsgNTearline", MsgNTearline},
    {"MsgAttachSize", MsgAttachSize},
    {"MaxAttachSize", MaxAttachSize},
    {"Origin", Origin},
    {"Tearline", Tearline},
    {"MsgLoops", MsgLoops},
    {"MsgAreaName", MsgAreaName},
    {"MsgSize", MsgSize},
    {"MsgLines", MsgLines},
    {"MsgRoutedVia", MsgRoutedVia},
};
static_assert(std::size(kMacros) == 30);

}  // namespace

std::span<const MacroRow> MacroTable() { return kMacros; }

MacroFn FindMacro(std::string_view name) {
  for (const MacroRow& row : kMacros) {
    std::string_view n = row.name;
    // Comparing the lengths first makes this a match of whole names: "MsgOriginal" does not find
    // MsgOrigin. It also keeps the comparison inside name, which is a piece of a template line and
    // has no NUL at its end.
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return row.fn;
  }
  return nullptr;
}

void PutLineList(Template& t, const Kludges& list) {
  std::string out;
  for (size_t i = 0; i < list.lines.size(); ++i) {
    const Kludge& k = list.lines[i];
    // Tear and origin lines have macros of their own and are left out here.
    if (IsTear(k) || IsOrigin(k)) continue;
    if (k.HasKeyword()) {
      std::string_view kw = *k.keyword;
      // The control character becomes visible: a keyword "\x01PID:" with the value "x" is written
      // as "@PID: x".
      if (kw.starts_with('\x01')) {
        out += '@';
        out += kw.substr(1);
      } else if (kw.starts_with("SEEN-BY:")) {
        // Changed so that the quoted line is no longer a SEEN-BY line in the message it ends up
        // in.
        out += "SEEN+BY:";
      } else {
        out += kw;
      }
    }
    if (k.HasValue()) {
      out += ' ';
      out += *k.value;
    }
    if (i + 1 < list.lines.size()) out += '\n';
  }
  t.PutQuoted(out);
}

void PutBody(Template& t, std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // Drops a CR that touches an LF on either side, so that the pair counts as one line end:
    // "a\r\nb" becomes "a\nb". A CR standing alone is kept, and Template::Build turns it into an
    // LF at the end.
    if (c == '\r' && ((i > 0 && body[i - 1] == '\n') || (i + 1 < body.size() && body[i + 1] == '\n'))) continue;
    out += c;
  }
  t.PutQuoted(out);
  std::string_view all = t.view();
  // Takes off one line end, since the template line holding the macro brings its own: the body
  // "Hi\r" adds just "Hi". The view is not used after DropLast, which changes the text behind it.
  if (!all.empty() && (all.back() == '\n' || all.back() == '\r')) t.DropLast();
}
