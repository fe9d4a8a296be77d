/*
 * Stamps a message with this system's trace line, takes an earlier stamp away and counts the lines
 * that hold a loop string. AddVia first clears an own stamp from the end of both lists, then
 * formats a new line in one of two forms and passes it to SplitVia, as SplitBody does with tail
 * lines. Removal and counting work on the keyword and value of stored entries, not on raw text.
 */
#include "message/via.h"

#include <cstdio>
#include <string>

#include "address/own_addresses.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "message/kludge_text.h"

using namespace kludge_text;

namespace {

constexpr std::string_view kVia = "\x01VIA";
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 99 stands for "no offset configured"; other values are taken as hours east of UTC.
bool UtcSet() { return Cfg().utcOffset != 99; }

// "2:222/1 Bravik 2.05.b4/OS2 05 Jan 1999 13:45:07 UTC+0300"
std::string OldViaLine(const char* ourAddr, time_t now) {
  const struct tm t = platform::LocalTime(now);
  char buf[160];
  int n = std::snprintf(buf, sizeof buf, "\x01Via %s %s %s %02d %s %04d %02d:%02d:%02d", ourAddr, kProgramName,
                        kVersion, t.tm_mday, kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  // snprintf returns the length it wanted to write, so the suffix is added only when the first
  // part fitted. The sign and two digits come from %+03d: 3 gives UTC+0300, -5 gives UTC-0500.
  if (UtcSet() && n > 0 && static_cast<size_t>(n) < sizeof buf) {
    std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " UTC%+03d00", Cfg().utcOffset);
  }
  return buf;
}

// "2:222/1 @19990105.104507.UTC Bravik 2.05.b4/OS2": the time is UTC when
// the offset of local time is configured, else local time.
std::string NewViaLine(const char* ourAddr, time_t now) {
  // Taking the offset off first makes LocalTime yield UTC fields, provided the offset matches the
  // local zone: 13:45:07 with offset 3 prints as 104507.
  if (UtcSet()) now -= static_cast<time_t>(Cfg().utcOffset) * 3600;
  const struct tm t = platform::LocalTime(now);
  char buf[160];
  std::snprintf(buf, sizeof buf, "\x01Via %s @%04d%02d%02d.%02d%02d%02d%s %s %s", ourAddr, t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, UtcSet() ? ".UTC" : "", kProgramName, kVersion);
  return buf;
}

int CountLoops(const Kludges& list, std::string_view loopStr) {
  int n = 0;
  // An entry counts once however often its value holds the string. Entries without a value are
  // passed over before the dereference.
  for (const Kludge& k : list) {
    if (KeywordIs(k, kVia) && k.value && k.value->find(loopStr) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace

void AddVia(cMSG& msg) {
  DeleteOurVia(msg, msg.vias);
  DeleteOurVia(msg, msg.kludges);
  char ourAddr[kAddrTextSize];
  FormatAddr(OwnAkaFor(msg.to), ourAddr);
  const time_t now = platform::Now();
  const std::string line = Cfg().useNewVia ? NewViaLine(ourAddr, now) : OldViaLine(ourAddr, now);
  const char* cursor = line.c_str();
  SplitVia(msg, cursor);
}

void DeleteOurVia(cMSG& msg, Kludges& list) {
  if (list.empty()) return;
  const Kludge& last = list.back();
  // The closing blank keeps 2:222/1 from matching a line that starts with 2:222/10. The address
  // depends on msg.to, so a stamp made toward another destination may not be recognised.
  const std::string ours = std::string(FormatAddr(OwnAkaFor(msg.to))) + " ";
  if (!last.keyword || !last.value || !EqualNoCase(*last.keyword, kVia) || !StartsWith(*last.value, ours) ||
      last.value->find(std::string(" ") + kProgramName + " ") == std::string::npos) {
    return;
  }
  if (DetailLog()) {
    Log().Level(105) << "Delete our via. Via is '" << ours << "'" << '\n';
    Log().Level(105) << " Via (or Klu) in msg: " << *last.keyword << " '--' " << *last.value << '\n';
  }
  // `last` refers into the list, so it must not be used after this.
  list.pop_back();
}

int LoopCount(const cMSG& msg, std::string_view loopStr) {
  // Without this check an empty string would be found in every value and each Via line would
  // count.
  if (loopStr.empty()) return 0;
  return CountLoops(msg.vias, loopStr) + CountLoops(msg.kludges, loopStr);
}
