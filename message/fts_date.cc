// The date text of FTS-0001 message headers and packets.
#include <cstdio>

#include "core/platform.h"
#include "message/cmsg.h"

namespace {

// The order matters: the index is the zero-based month, the same as tm_mon, for both writing and
// reading.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Changes only ASCII letters, so matching does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord3(std::string_view a, const char* b) {
  // The length test comes first because a word from the scanner may be shorter than three
  // characters.
  if (a.size() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A small scanner over the header field; the field need not be
// NUL-terminated.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  // One or two digits after optional blanks.
  bool Number2(int& v) {
    SkipSpace();
    int digits = 0;
    v = 0;
    // Stopping at two digits keeps v within 0..99. Further digits stay for the next read: "1999"
    // gives 19 and leaves "99".
    while (digits < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      v = v * 10 + (s_[pos_++] - '0');
      ++digits;
    }
    return digits > 0;
  }
  // A word of up to three non-blank characters after optional blanks.
  bool Word3(std::string_view& w) {
    SkipSpace();
    size_t start = pos_;
    // A longer word is split, not refused: "January" gives "Jan", and the "uary" left over makes
    // the following number fail.
    while (pos_ < s_.size() && pos_ - start < 3 && s_[pos_] != ' ' && s_[pos_] != '\t' && s_[pos_] != '\0') {
      ++pos_;
    }
    w = s_.substr(start, pos_ - start);
    return !w.empty();
  }
  // Unlike the other reads this skips no blanks, so the colon must directly follow the number.
  bool Char(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool AtDigit() {
    SkipSpace();
    return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9';
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

int MonthIndex(std::string_view w) {
  for (int i = 0; i < 12; ++i) {
    if (SameWord3(w, kMonths[i])) return i;
  }
  return -1;
}

bool IsWeekDay(std::string_view w) {
  for (const char* d : kWeekDays) {
    if (SameWord3(w, d)) return true;
  }
  return false;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month is zero-based, so 1 is February. It must be within 0..11, as it indexes the table
  // unchecked.
  return month == 1 && IsLeap(year) ? 29 : kDays[month];
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last. For
  // 5 January 1999, y becomes 1998, era 4, yoe 398, doy 310 and doe 145676, giving day 10596.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The time value of a local wall-clock time, the daylight-saving state
// left to the zone rules (as mktime with tm_isdst -1).
int64_t LocalToTime(int year, int month, int day, int hour, int min, int sec) {
  // The wall time is first taken as if it were UTC; month is zero-based here, hence the + 1.
  const int64_t wall = DaysFromCivil(year, month + 1, day) * 86400 + hour * 3600 + min * 60 + sec;
  int64_t t = wall - platform::LocalTime(static_cast<time_t>(wall)).tm_gmtoff;
  // The first offset was looked up at the wrong instant, so it is looked up again at the corrected
  // one; near a daylight-saving change the two can differ. With a fixed +3 hours both passes
  // agree: 915543907 - 10800 = 915533107.
  t = wall - platform::LocalTime(static_cast<time_t>(t)).tm_gmtoff;
  return t;
}

}  // namespace

std::string FtsDateText(uint32_t date) {
  const struct tm t = platform::LocalTime(static_cast<time_t>(date));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02u %3.3s %02u  %02u:%02u:%02u", static_cast<unsigned>(t.tm_mday),
                kMonths[t.tm_mon % 12], static_cast<unsigned>(t.tm_year % 100), static_cast<unsigned>(t.tm_hour),
                static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
  return buf;
}

uint32_t ParseFtsDate(std::string_view text) {
  Scanner in(text);
  int day = 0, year = 0, hour = 0, min = 0, sec = 0;
  std::string_view word;
  // The first non-blank character picks the form: a digit starts the day, anything else must be a
  // weekday name.
  if (in.AtDigit()) {
    // "05 Jan 99  13:45:07"
    if (!in.Number2(day) || !in.Word3(word) || !in.Number2(year) || !in.Number2(hour) || !in.Char(':') ||
        !in.Number2(min) || !in.Char(':') || !in.Number2(sec)) {
      return 0;
    }
  } else {
    // The other FTS-0001 form: "Wed 13 Jan 86 02:34"
    std::string_view weekDay;
    if (!in.Word3(weekDay) || !IsWeekDay(weekDay) || !in.Number2(day) || !in.Word3(word) || !in.Number2(year) ||
        !in.Number2(hour) || !in.Char(':') || !in.Number2(min)) {
      return 0;
    }
  }
  const int month = MonthIndex(word);
  // 69 becomes 2069 and 70 becomes 1970.
  year += year < 70 ? 2000 : 1900;
  // The month test must stay ahead of DaysInMonth, which would otherwise index its table with -1.
  if (month < 0 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || min > 59 || sec > 59) {
    return 0;
  }
  const int64_t t = LocalToTime(year, month, day, hour, min, sec);
  // Zero already means unreadable, so the epoch itself is refused along with earlier times.
  if (t <= 0 || t > static_cast<int64_t>(UINT32_MAX)) return 0;
  return static_cast<uint32_t>(t);
}

void SetDateFromText(cMSG& msg, std::string_view text) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));
  msg.date = ParseFtsDate(text);
  msg.dateUnread = msg.date == 0;
  msg.unreadDate = msg.dateUnread ? std::string(text) : std::string();
}

std::string MsgDateText(const cMSG& msg) {
  // Testing the date as well lets a date assigned later win over the kept text, even if dateUnread
  // is still set.
  if (msg.dateUnread && msg.date == 0) return msg.unreadDate;
  return FtsDateText(msg.date);
}
