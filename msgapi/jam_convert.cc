#include "msgapi/jam_convert.h"

#include <cstdio>
#include <utility>

#include "msgapi/control_info.h"

namespace msgapi {

namespace {

// One row serves both directions. No bit appears twice on either side, so a mapped bit comes back
// unchanged after a round trip.
struct AttrPair {
  uint32_t xmsg;
  uint32_t jam;
};

// XMSG attribute bits and the JAM bits that carry them. The audit and update
// requests, "scanned" and the UMSGID bit have no JAM bit.
constexpr AttrPair kAttrMap[] = {
    {kAttrPrivate, kJamPrivate},
    {kAttrCrash, kJamCrash},
    {kAttrRead, kJamRead},
    {kAttrSent, kJamSent},
    {kAttrFile, kJamFileAttach},
    {kAttrForward, kJamInTransit},
    {kAttrOrphan, kJamOrphan},
    {kAttrKill, kJamKillSent},
    {kAttrLocal, kJamLocal},
    {kAttrHold, kJamHold},
    {kAttrDirect, kJamDirect},
    {kAttrFileRequest, kJamFileRequest},
    {kAttrReturnReceiptReq, kJamReceiptReq},
    {kAttrIsReturnReceipt, kJamConfirmReq},
    {kAttrImmediate, kJamImmediate},
    {kAttrLocked, kJamLocked},
};

// The bits that the XMSG header decides. KeepUnmappedJamFields takes the complement, so a row
// added to the table also stops the old message's bit from being carried over.
uint32_t MappedJamBits() {
  uint32_t bits = 0;
  for (const AttrPair& p : kAttrMap) bits |= p.jam;
  return bits;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A prefix counts only when at least one character follows it.
bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.size() > prefix.size() && StartsWith(s, prefix);
}

// Folds ASCII letters only, whatever the locale is.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The prefix includes its separator, so the subfield data begins right after it.
struct KludgeRule {
  std::string_view prefix;
  uint16_t loId;
};

constexpr KludgeRule kKludgeRules[] = {
    {"MSGID: ", kJamMsgId},     {"REPLY: ", kJamReplyId}, {"PID: ", kJamPid},          {"FLAGS ", kJamFlags},
    {"TZUTC: ", kJamTzUtcInfo}, {"PATH: ", kJamPath2d},   {"SEEN-BY: ", kJamSeenBy2d},
};

// The data of a subfield, cut to the longest that readers take.
std::string SubfieldData(std::string_view data, JamMessageParts* parts) {
  if (data.size() > kMaxControlLine) {
    data = data.substr(0, kMaxControlLine);
    ++parts->cutLines;
  }
  return std::string(data);
}

std::string FtsKludgeData(std::string_view data, JamMessageParts* parts) {
  if (data.size() > kMaxFtsKludge) {
    data = data.substr(0, kMaxFtsKludge);
    ++parts->cutKludges;
  }
  return std::string(data);
}

struct FlagWord {
  std::string_view word;
  uint32_t jam;
  bool carried;  // turned back into a word on reading
};

// FLAGS words that JAM has an attribute bit for. CFM has none of its own:
// the bit of that name carries the "is a return receipt" attribute.
constexpr FlagWord kFlagWords[] = {
    {"DIR", kJamDirect, true},    {"IMM", kJamImmediate, true},    {"TFS", kJamTruncFile, true},
    {"KFS", kJamKillFile, true},  {"A/S", kJamArchiveSent, true},  {"LOK", kJamLocked, false},
    {"PVT", kJamPrivate, false},  {"CRA", kJamCrash, false},       {"HLD", kJamHold, false},
    {"K/S", kJamKillSent, false}, {"FRQ", kJamFileRequest, false}, {"RRQ", kJamReceiptReq, false},
};

bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// Calls fn with every blank-separated word of a text.
template <typename Fn>
void ForEachWord(std::string_view text, Fn fn) {
  size_t pos = text.find_first_not_of(' ');
  while (pos != std::string_view::npos) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    fn(text.substr(pos, end - pos));
    pos = text.find_first_not_of(' ', end);
  }
}

uint32_t BitsOfFlags(std::string_view words) {
  uint32_t bits = 0;
  ForEachWord(words, [&bits](std::string_view w) {
    for (const FlagWord& f : kFlagWords) {
      if (EqualNoCase(w, f.word)) bits |= f.jam;
    }
  });
  return bits;
}

uint32_t FlagWordBits() {
  uint32_t bits = 0;
  for (const FlagWord& f : kFlagWords) bits |= f.jam;
  return bits;
}

// Adds the subfield for one kludge (without its 0x01); INTL/FMPT/TOPT give none.
void AddKludge(std::string_view k, JamMessageParts* parts) {
  while (!k.empty() && k.back() == '\r') k.remove_suffix(1);
  if (k.empty()) return;
  if (StartsWith(k, "INTL") || HasPrefix(k, "FMPT ") || HasPrefix(k, "TOPT ")) return;
  for (const KludgeRule& r : kKludgeRules) {
    if (r.prefix[0] != k[0] || !HasPrefix(k, r.prefix)) continue;
    std::string data = SubfieldData(k.substr(r.prefix.size()), parts);
    if (r.loId == kJamFlags) parts->header.attribute |= BitsOfFlags(data);
    if (r.loId == kJamMsgId && parts->header.msgIdCrc == kJamNone) parts->header.msgIdCrc = JamCrc32(data);
    if (r.loId == kJamReplyId && parts->header.replyCrc == kJamNone) parts->header.replyCrc = JamCrc32(data);
    parts->subfields.push_back(JamSubfield{r.loId, 0, std::move(data)});
    return;
  }
  parts->subfields.push_back(JamSubfield{kJamFtsKludge, 0, FtsKludgeData(k, parts)});
}

// Text lines split at CR: kludge and SEEN-BY lines become subfields, the
// others go to .jdt with a CR each.
void SplitText(std::string_view text, JamMessageParts* parts) {
  parts->text.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t cr = text.find('\r', pos);
    size_t end = cr == std::string_view::npos ? text.size() : cr;
    std::string_view line = text.substr(pos, end - pos);
    pos = cr == std::string_view::npos ? text.size() : cr + 1;
    if (!line.empty() && line[0] == '\x01') {
      AddKludge(line.substr(1), parts);
    } else if (!line.empty() && line[0] == 'S' && HasPrefix(line, "SEEN-BY: ")) {
      AddKludge(line, parts);
    } else {
      parts->text.append(line);
      parts->text.push_back('\r');
    }
  }
}

// Has to agree with the size of what EncodeJamSubfields writes: 8 bytes plus the data for each
// field, so an empty name still counts 8.
uint32_t SubfieldBytes(const std::vector<JamSubfield>& fields) {
  uint64_t n = 0;
  for (const JamSubfield& f : fields) n += kJamSubfieldHeaderSize + f.data.size();
  return static_cast<uint32_t>(n);
}

bool KnownSubfield(uint16_t id) {
  switch (id) {
    case kJamOAddress:
    case kJamDAddress:
    case kJamSenderName:
    case kJamReceiverName:
    case kJamMsgId:
    case kJamReplyId:
    case kJamSubject:
    case kJamPid:
    case kJamTrace:
    case kJamEnclosedFile:
    case kJamFtsKludge:
    case kJamSeenBy2d:
    case kJamPath2d:
    case kJamFlags:
    case kJamTzUtcInfo: return true;
    default: return false;
  }
}

// Leaves the point out, since FMPT and TOPT carry it.
std::string IntlAddress(const NetAddr& a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u:%u/%u", a.zone, a.net, a.node);
  return buf;
}

// The words of the attribute bits that a reader of the XMSG form may not
// see, unless a FLAGS line of the message has them already.
std::string MissingFlagWords(uint32_t attribute, const std::vector<JamSubfield>& fields) {
  uint32_t present = 0;
  for (const JamSubfield& f : fields) {
    if (f.loId == kJamFlags) present |= BitsOfFlags(f.data);
    if (f.loId == kJamFtsKludge && HasPrefix(f.data, "FLAGS ")) present |= BitsOfFlags(f.data.substr(6));
  }
  std::string words;
  for (const FlagWord& w : kFlagWords) {
    if (!w.carried || !(attribute & w.jam) || (present & w.jam)) continue;
    if (!words.empty()) words += ' ';
    words += w.word;
  }
  return words;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// A TRACE subfield as a Via line: JAM's own form "YYYYMMDDHHMMSS address"
// becomes "Via address @YYYYMMDD.HHMMSS"; anything else is the text that
// followed "Via ", as most writers store it.
std::string ViaOfTrace(std::string_view data) {
  const std::string_view stamp = data.substr(0, 14);
  const size_t at = data.find_first_not_of(' ', 14);
  if (stamp.size() == 14 && AllDigits(stamp) && at != std::string_view::npos && at > 14) {
    return "Via " + std::string(data.substr(at)) + " @" + std::string(stamp.substr(0, 8)) + "." +
           std::string(stamp.substr(8));
  }
  return "Via " + std::string(data);
}

// The names of the ENCLOSEDFILE subfields as the subject, the file list of a
// file attach everywhere else; as many whole names as fit. Nothing changes
// when the message has none.
void SubjectOfEnclosedFiles(const std::vector<JamSubfield>& fields, Xmsg* x) {
  std::string names;
  for (const JamSubfield& f : fields) {
    if (f.loId != kJamEnclosedFile || f.data.empty() || f.data.find(' ') != std::string::npos) continue;
    const size_t size = names.size() + (names.empty() ? 0 : 1) + f.data.size();
    if (size >= kSubjectSize) break;
    names += (names.empty() ? "" : " ") + f.data;
  }
  if (!names.empty()) SetField(x->subj, names);
}

}  // namespace

uint32_t JamAttrFromXmsg(uint32_t attr) {
  uint32_t out = 0;
  for (const AttrPair& p : kAttrMap) {
    if (attr & p.xmsg) out |= p.jam;
  }
  return out;
}

uint32_t XmsgAttrFromJam(uint32_t attribute, uint32_t attribute2) {
  uint32_t out = 0;
  for (const AttrPair& p : kAttrMap) {
    if (attribute & p.jam) out |= p.xmsg;
  }
  if (attribute2 & kJamAttr2ReadTimer) out |= kAttrReadTimer;
  return out;
}

namespace {

// A number's decimal digits appended to out.
void AppendNumber(std::string& out, uint32_t v) {
  char digits[10];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < sizeof digits);
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

// zone:net/node[.point], written digit by digit (once per message written).
std::string FormatJamAddress(const NetAddr& a) {
  std::string out;
  AppendNumber(out, a.zone);
  out.push_back(':');
  AppendNumber(out, a.net);
  out.push_back('/');
  AppendNumber(out, a.node);
  if (a.point != 0) {
    out.push_back('.');
    AppendNumber(out, a.point);
  }
  return out;
}

// Requiring both ':' and '/' refuses "5020/1" before the general parser sees it. The result is
// built in a local and copied only on success, so after a failure the caller's address is
// unchanged.
bool ParseJamAddress(std::string_view text, NetAddr* out) {
  text = text.substr(0, text.find('@'));
  if (text.find(':') == std::string_view::npos || text.find('/') == std::string_view::npos) return false;
  NetAddr a;
  if (!ParseAddressInto(text, &a)) return false;
  if (a.zone > 32767 || a.net > 32767) return false;
  *out = a;
  return true;
}

JamMessageParts BuildJamMessage(const Xmsg& x, std::string_view ctrl, std::string_view text, uint32_t nowLocal) {
  JamMessageParts parts;
  JamMsgHeader& h = parts.header;
  h.timesRead = x.replies[7];
  h.replyTo = x.replyTo;
  h.reply1st = x.replies[0];
  h.replyNext = x.replies[8];
  h.cost = x.replies[6];
  h.dateWritten = WrittenSeconds(x);
  // An arrival stamped now (to the stamp's two seconds) is now to the second.
  uint32_t arrived = JamTimeFromDos(x.dateArrived);
  h.dateProcessed = arrived != 0 && x.dateArrived != DosFromJamTime(nowLocal) ? arrived : nowLocal;
  h.attribute = JamAttrFromXmsg(x.attr) | kJamTypeNet;
  h.attribute2 = (x.attr & kAttrReadTimer) ? kJamAttr2ReadTimer : 0;

  parts.subfields.reserve(16);
  parts.subfields.push_back(JamSubfield{kJamSenderName, 0, std::string(FieldOf(x.from))});
  parts.subfields.push_back(JamSubfield{kJamReceiverName, 0, std::string(FieldOf(x.to))});
  parts.subfields.push_back(JamSubfield{kJamSubject, 0, std::string(FieldOf(x.subj))});
  // INTL, FMPT and TOPT are not stored: what they say goes into the
  // address subfields.
  NetAddr orig = x.orig, dest = x.dest;
  ConvertControlInfo(ctrl, &orig, &dest);
  auto known = [](const NetAddr& a) { return a.zone != 0 || a.net != 0 || a.node != 0; };
  if (known(orig)) parts.subfields.push_back(JamSubfield{kJamOAddress, 0, FormatJamAddress(orig)});
  if (known(dest)) parts.subfields.push_back(JamSubfield{kJamDAddress, 0, FormatJamAddress(dest)});
  if (x.attr & kAttrFile) {
    ForEachWord(FieldOf(x.subj), [&parts](std::string_view name) {
      parts.subfields.push_back(JamSubfield{kJamEnclosedFile, 0, std::string(name)});
    });
  }
  for (std::string_view k : SplitControlInfo(ctrl)) AddKludge(k, &parts);
  SplitText(text.substr(0, text.find('\0')), &parts);

  h.subfieldLen = SubfieldBytes(parts.subfields);
  h.txtLen = static_cast<uint32_t>(parts.text.size());
  return parts;
}

void KeepUnmappedJamFields(const JamMsgHeader& old, const std::vector<JamSubfield>& oldFields, JamMessageParts* parts) {
  JamMsgHeader& h = parts->header;
  uint32_t keep = old.attribute & ~(MappedJamBits() | FlagWordBits() | kJamDeleted);
  if (keep & kJamTypeBits) h.attribute &= ~kJamTypeBits;
  h.attribute |= keep;
  h.attribute2 |= old.attribute2 & ~kJamAttr2ReadTimer;
  h.dateReceived = old.dateReceived;
  h.passwordCrc = old.passwordCrc;
  bool seenOrig = false, seenDest = false;
  for (const JamSubfield& f : oldFields) {
    bool extra = !KnownSubfield(f.loId);
    if (f.loId == kJamOAddress) extra = std::exchange(seenOrig, true);
    if (f.loId == kJamDAddress) extra = std::exchange(seenDest, true);
    // A file attach names its files again from its subject.
    if (f.loId == kJamEnclosedFile) extra = !(h.attribute & kJamFileAttach);
    if (extra) parts->subfields.push_back(f);
  }
  h.subfieldLen = SubfieldBytes(parts->subfields);
}

JamReadResult ReadJamMessage(const JamMsgHeader& h, const std::vector<JamSubfield>& fields, std::string_view jdtText) {
  JamReadResult r;
  Xmsg& x = r.header;
  x.attr = XmsgAttrFromJam(h.attribute, h.attribute2);
  const JamSubfield* from = nullptr;
  const JamSubfield* to = nullptr;
  const JamSubfield* subj = nullptr;
  const JamSubfield* oaddr = nullptr;
  const JamSubfield* daddr = nullptr;
  const JamSubfield* msgid = nullptr;
  for (const JamSubfield& f : fields) {
    const JamSubfield** slot = nullptr;
    switch (f.loId) {
      case kJamSenderName: slot = &from; break;
      case kJamReceiverName: slot = &to; break;
      case kJamSubject: slot = &subj; break;
      case kJamOAddress: slot = &oaddr; break;
      case kJamDAddress: slot = &daddr; break;
      case kJamMsgId: slot = &msgid; break;
      default: break;
    }
    if (slot != nullptr && *slot == nullptr) *slot = &f;
  }
  if (from) SetField(x.from, from->data);
  if (to) SetField(x.to, to->data);
  if (subj) SetField(x.subj, subj->data);
  bool origOk = oaddr && ParseJamAddress(oaddr->data, &x.orig);
  bool destOk = daddr && ParseJamAddress(daddr->data, &x.dest);
  // Without an originating address the MSGID names the sender's system.
  if (!origOk && msgid) {
    NetAddr a;
    if (ParseJamAddress(msgid->data.substr(0, msgid->data.find(' ')), &a)) x.orig = a;
  }
  x.dateWritten = DosFromJamTime(h.dateWritten);
  const bool dated = x.dateWritten.date != 0 || x.dateWritten.time != 0;
  std::string fts = dated ? FtscDateOf(CivilFromSeconds(h.dateWritten)) : FtscDateOf(x.dateWritten);
  SetField(x.ftscDate, fts);
  x.dateArrived = DosFromJamTime(h.dateProcessed);
  x.replyTo = h.replyTo;
  x.replies[0] = h.reply1st;
  x.replies[8] = h.replyNext;
  x.replies[7] = h.timesRead;
  x.replies[6] = h.cost;

  if (origOk && destOk) r.ctrl += "\x01INTL " + IntlAddress(x.dest) + " " + IntlAddress(x.orig);
  if (origOk && x.orig.point != 0)
    r.ctrl +=
        "\x01"
        "FMPT " +
        std::to_string(x.orig.point);
  if (destOk && x.dest.point != 0) r.ctrl += "\x01TOPT " + std::to_string(x.dest.point);
  std::string tail;
  // The words of the attribute bits go into the first FLAGS line (a FLAGS
  // subfield, or an FTSKLUDGE as some tossers store it), or into one of
  // their own behind the other control lines.
  std::string flagWords = MissingFlagWords(h.attribute, fields);
  auto flagsLine = [&r, &flagWords](std::string_view words) {
    r.ctrl +=
        "\x01"
        "FLAGS ";
    r.ctrl += words;
    if (!flagWords.empty()) r.ctrl += (words.empty() ? "" : " ") + std::exchange(flagWords, std::string());
  };
  for (const JamSubfield& f : fields) {
    switch (f.loId) {
      case kJamMsgId: r.ctrl += "\x01MSGID: " + f.data; break;
      case kJamReplyId: r.ctrl += "\x01REPLY: " + f.data; break;
      case kJamPid: r.ctrl += "\x01PID: " + f.data; break;
      case kJamFlags: flagsLine(f.data); break;
      case kJamTzUtcInfo: r.ctrl += "\x01TZUTC: " + f.data; break;
      case kJamFtsKludge:
        if (StartsWithNoCase(f.data, "Via") || StartsWithNoCase(f.data, "Recd")) {
          tail += "\x01" + f.data + "\r";
        } else if (HasPrefix(f.data, "FLAGS ")) {
          flagsLine(std::string_view(f.data).substr(6));
        } else {
          r.ctrl += "\x01" + f.data;
        }
        break;
      case kJamTrace: tail += "\x01" + ViaOfTrace(f.data) + "\r"; break;
      case kJamPath2d: tail += "\x01PATH: " + f.data + "\r"; break;
      case kJamSeenBy2d: tail += "SEEN-BY: " + f.data + "\r"; break;
      default: break;
    }
  }
  if (!flagWords.empty()) flagsLine("");
  if (x.attr & kAttrFile) SubjectOfEnclosedFiles(fields, &x);
  r.text.assign(jdtText);
  r.text += tail;
  return r;
}

}  // namespace msgapi
