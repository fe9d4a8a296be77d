#include "scan/schedule.h"

#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "scan/scan_dir.h"

namespace {

constexpr long kLastSecondOfDay = 86399;  // 23:59:59

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `word` has the shape of `form`, where '#' stands for one digit and
// every other character for itself.
bool HasForm(std::string_view word, std::string_view form) {
  if (word.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '#' ? !IsDigit(word[i]) : word[i] != form[i]) return false;
  }
  return true;
}

uint32_t T32(time_t t) { return static_cast<uint32_t>(t); }

}  // namespace

time_t DayMoment(int day, long seconds) {
  struct tm t = platform::LocalTime(platform::Now());
  if (day >= 0) t.tm_mday += day - t.tm_wday;
  t.tm_hour = static_cast<int>(seconds / 3600);
  t.tm_min = static_cast<int>(seconds / 60 % 60);
  t.tm_sec = static_cast<int>(seconds % 60);
  // Let the conversion find out whether daylight saving time is in force on
  // that day; the offset of today may differ from the offset of the moment.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

time_t DayStart(int day) { return DayMoment(day, 0); }

long ParseHHMM(std::string_view text) {
  if (text.size() < 5 || !IsDigit(text[0]) || !IsDigit(text[1]) || text[2] != ':' || !IsDigit(text[3]) ||
      !IsDigit(text[4])) {
    return -1;
  }
  long hours = (text[0] - '0') * 10 + (text[1] - '0');
  long minutes = (text[3] - '0') * 10 + (text[4] - '0');
  if (hours > 23 || minutes > 59) return -1;
  return hours * 3600 + minutes * 60;
}

bool AddDailyTime(std::string_view word, std::vector<tTimes>& out) {
  if (!HasForm(word, "##:##") && !HasForm(word, "##:##-") && !HasForm(word, "##:##-##:##")) {
    return false;
  }
  long t1 = ParseHHMM(word);
  if (t1 < 0) return false;
  tTimes entry{T32(DayMoment(-1, t1)), 0};
  if (word.size() > 5 && word[5] == '-') {
    if (word.size() > 6) {
      long t2 = ParseHHMM(word.substr(6));
      if (t2 < 0) return false;
      entry.end = T32(DayMoment(-1, t2));
    } else {
      entry.end = T32(DayMoment(-1, kLastSecondOfDay));
    }
  }
  if (entry.end != 0 && entry.end < entry.start) {
    // The window passes midnight: the evening part and the morning part of
    // the same day.
    tTimes morning{T32(DayStart(-1)), entry.end};
    entry.end = T32(DayMoment(-1, kLastSecondOfDay));
    out.push_back(entry);
    out.push_back(morning);
    return true;
  }
  out.push_back(entry);
  return true;
}

bool AddWeeklyDay(std::string_view word, std::vector<tTimes>& out) {
  if (!HasForm(word, "#") && !HasForm(word, "#-") && !HasForm(word, "#-#")) return false;
  int d = word[0] - '0';
  if (d > 6) return false;
  tTimes entry{T32(DayStart(d)), 0};
  if (word.size() > 1) {
    if (word.size() > 2) {
      int e = word[2] - '0';
      if (e > 6) return false;
      // The range ends where day e begins; a range ending before it starts
      // is kept as written and never matches.
      entry.end = T32(DayStart(e));
    } else {
      entry.end = T32(DayMoment(6, kLastSecondOfDay));
    }
  }
  out.push_back(entry);
  return true;
}

namespace {

// The common frame of `Daily` and `Weekly`: the log-file check, the default
// entry for a bare word, then one entry per word up to the end of the line.
int ParseTimes(ScanDir& sd, int defaultDay, bool (*add)(std::string_view, std::vector<tTimes>&),
               const char* formatError) {
  ConfigReader& r = Reader();
  if (Cfg().logFileName.empty()) {
    r.ConfigError("You can't set scanning time without Log File.");
    return 0;
  }
  std::string word = r.GetParameter();
  if (word.empty()) {
    sd.times.push_back(tTimes{T32(DayStart(defaultDay)), 0});
    return 1;
  }
  while (!word.empty()) {
    if (!add(word, sd.times)) {
      r.ConfigError(formatError);
      return 0;
    }
    word = r.GetParameter();
  }
  return 1;
}

}  // namespace

int ParseDaily(ScanDir& sd) { return ParseTimes(sd, -1, AddDailyTime, "Invalid time format"); }

int ParseWeekly(ScanDir& sd) { return ParseTimes(sd, 0, AddWeeklyDay, "Invalid day of week format"); }

int ScanDir::IsTime() const {
  if (times.empty()) return 1;
  time_t now = platform::Now();
  time_t last = Run().lastRunTime;
  for (const tTimes& t : times) {
    Log().Level(105) << "CTime == " << static_cast<long long>(now) << " STime == " << static_cast<long long>(t.start)
                     << " ETime == " << static_cast<long long>(t.end) << " LastTime == " << static_cast<long long>(last)
                     << '\n';
    if (t.end == 0) {
      if (t.start >= T32(last) && T32(now) >= t.start) return 1;
    } else if (t.start <= T32(now) && T32(now) <= t.end) {
      return 1;
    }
  }
  return 0;
}
