#include "msgapi/xmsg.h"

#include <cstdio>

#include "msgapi/char_fields.h"

namespace msgapi {

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Month lengths from March follow (153 * mp + 2) / 5: 0, 31, 61, ... days before each month. 15
  // March gives doy 14.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 1 March of year 0 to 1970-01-01. 2024-03-15 has era 5 and doe
  // 8780, so 730485 + 8780 - 719468 = 19797.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365; otherwise the last days of the era would fall
  // into a later year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

void PutAddr(std::string& out, size_t at, const NetAddr& a) {
  PutLe16(out, at, a.zone);
  PutLe16(out, at + 2, a.net);
  PutLe16(out, at + 4, a.node);
  PutLe16(out, at + 6, a.point);
}

NetAddr GetAddr(std::string_view in, size_t at) {
  return NetAddr{GetLe16(in, at), GetLe16(in, at + 2), GetLe16(in, at + 4), GetLe16(in, at + 6)};
}

}  // namespace

DosStamp ToDosStamp(const CivilTime& t) {
  // The year has seven bits, so 1980 + 127 = 2107 is the last one; a year outside the range is
  // clamped while month and day stay.
  int year = t.year < 1980 ? 1980 : (t.year > 2107 ? 2107 : t.year);
  DosStamp s;
  s.date = static_cast<uint16_t>((t.day & 0x1F) | (t.month & 0x0F) << 5 | (year - 1980) << 9);
  s.time = static_cast<uint16_t>(((t.second / 2) & 0x1F) | (t.minute & 0x3F) << 5 | (t.hour & 0x1F) << 11);
  return s;
}

// Checks no ranges: a damaged stamp can give month 0 or 15, day 0, hour 31 or second 62, which the
// callers here have to cope with.
CivilTime FromDosStamp(DosStamp s) {
  CivilTime t;
  t.day = s.date & 0x1F;
  t.month = (s.date >> 5) & 0x0F;
  t.year = 1980 + (s.date >> 9);
  t.second = (s.time & 0x1F) * 2;
  t.minute = (s.time >> 5) & 0x3F;
  t.hour = s.time >> 11;
  return t;
}

uint32_t SecondsFromCivil(const CivilTime& t) {
  // Damaged fields (month 0 or 13-15, day 0) are pulled into range so that
  // the result stays a plain date; hour and minute overflow simply carries.
  unsigned month = t.month < 1 ? 1 : (t.month > 12 ? 12 : static_cast<unsigned>(t.month));
  unsigned day = t.day < 1 ? 1 : static_cast<unsigned>(t.day);
  // The day is added to the first of the month, so 31 April runs on to 1 May.
  int64_t days = DaysFromCivil(t.year, month, 1) + (day - 1);
  int64_t secs = days * 86400 + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
  if (secs < 0) return 0;
  if (secs > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(secs);
}

CivilTime CivilFromSeconds(uint32_t seconds) {
  CivilTime t;
  CivilFromDays(seconds / 86400, &t.year, &t.month, &t.day);
  uint32_t rest = seconds % 86400;
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

uint32_t JamTimeFromDos(DosStamp s) {
  // Without this test a zero stamp would be read as 1 January 1980, 315532800 seconds.
  if (s.date == 0 && s.time == 0) return 0;
  return SecondsFromCivil(FromDosStamp(s));
}

DosStamp DosFromJamTime(uint32_t seconds) {
  if (seconds == 0) return DosStamp{};
  CivilTime t = CivilFromSeconds(seconds);
  if (t.year < 1980) return DosStamp{};
  return ToDosStamp(t);
}

std::string FtscDateOf(DosStamp s) { return FtscDateOf(FromDosStamp(s)); }

std::string FtscDateOf(const CivilTime& t) {
  const char* mon = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "Jan";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %02d  %02d:%02d:%02d", t.day % 100, mon, t.year % 100, t.hour % 100,
                t.minute % 100, t.second % 100);
  return buf;
}

namespace {

int TwoDigits(std::string_view s, size_t at) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

// The date text "DD Mon YY  HH:MM:SS" carries the odd second that the DOS
// stamp cannot; it counts only when day, hour and minute agree with the
// stamp and its second is the stamp's plus one.
int OddSecondOf(const Xmsg& x) {
  const std::string_view text = FieldOf(x.ftscDate);
  if (text.size() != 19 || text[13] != ':' || text[16] != ':') return 0;
  const CivilTime t = FromDosStamp(x.dateWritten);
  const bool same = TwoDigits(text, 0) == t.day && TwoDigits(text, 11) == t.hour && TwoDigits(text, 14) == t.minute;
  return same && TwoDigits(text, 17) == t.second + 1 ? 1 : 0;
}

uint32_t WrittenSeconds(const Xmsg& x) {
  const uint32_t t = JamTimeFromDos(x.dateWritten);
  return t == 0 ? 0 : t + static_cast<uint32_t>(OddSecondOf(x));
}

std::string EncodeXmsg(const Xmsg& m) {
  std::string out(kXmsgSize, '\0');
  PutLe32(out, 0, m.attr);
  PutChars(out, 4, m.from);
  PutChars(out, 40, m.to);
  PutChars(out, 76, m.subj);
  PutAddr(out, 148, m.orig);
  PutAddr(out, 156, m.dest);
  PutLe16(out, 164, m.dateWritten.date);
  PutLe16(out, 166, m.dateWritten.time);
  PutLe16(out, 168, m.dateArrived.date);
  PutLe16(out, 170, m.dateArrived.time);
  // A negative offset is stored as two's complement, -60 as 0xFFC4; the cast to int16_t in
  // DecodeXmsg restores the sign.
  PutLe16(out, 172, static_cast<uint16_t>(m.utcOfs));
  PutLe32(out, 174, m.replyTo);
  for (size_t i = 0; i < m.replies.size(); ++i) PutLe32(out, 178 + 4 * i, m.replies[i]);
  PutLe32(out, 214, m.umsgid);
  PutChars(out, 218, m.ftscDate);
  return out;
}

bool DecodeXmsg(std::string_view in, Xmsg* m) {
  // Checked before any read, so a short input leaves *m as it was; bytes past the header are
  // ignored.
  if (in.size() < kXmsgSize) return false;
  m->attr = GetLe32(in, 0);
  GetChars(in, 4, m->from);
  GetChars(in, 40, m->to);
  GetChars(in, 76, m->subj);
  m->orig = GetAddr(in, 148);
  m->dest = GetAddr(in, 156);
  m->dateWritten = DosStamp{GetLe16(in, 164), GetLe16(in, 166)};
  m->dateArrived = DosStamp{GetLe16(in, 168), GetLe16(in, 170)};
  m->utcOfs = static_cast<int16_t>(GetLe16(in, 172));
  m->replyTo = GetLe32(in, 174);
  for (size_t i = 0; i < m->replies.size(); ++i) m->replies[i] = GetLe32(in, 178 + 4 * i);
  m->umsgid = GetLe32(in, 214);
  GetChars(in, 218, m->ftscDate);
  return true;
}

}  // namespace msgapi
