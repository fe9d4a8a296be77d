// Scan schedules of a ScanDir (`Daily`, `Weekly`). The memory of the
// previous run is the last-run record beside the log file (its name plus
// ".lastrun"), whose modification time the exit handler sets to the start
// time of every run that got through start-up and which `LogFile:` reads
// back as Run().lastRunTime (0 with -t).
//
// An entry without an end is due when its start has passed and the previous
// run started no later than that start; an entry with an end is due while
// the current time lies between start and end.
#ifndef BRAVIK_SCAN_SCHEDULE_H_
#define BRAVIK_SCAN_SCHEDULE_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

class ScanDir;

// One scan window: absolute moments computed from the clock while the
// configuration is read.
struct tTimes {
  uint32_t start = 0;
  uint32_t end = 0;  // 0: the entry has no end
};

// Local midnight of today (day -1) or of day 0 (Sunday) .. 6 (Saturday) of
// the current week, which runs from Sunday to Saturday.
time_t DayStart(int day);
// The local moment `seconds` after midnight of the day DayStart(day) names,
// as the wall clock shows it: built from hours, minutes and seconds through
// the local-time conversion, so that 10:00 stays 10:00 on a day with a
// clock change.
time_t DayMoment(int day, long seconds);

// Seconds after midnight for "HH:MM" at the start of the text (hours 0-23,
// minutes 0-59), else -1.
long ParseHHMM(std::string_view text);

// One `Daily` time ("HH:MM", "HH:MM-", "HH:MM-HH:MM") or `Weekly` day ("D",
// "D-", "D-E") appended to `out` as one or two entries; false for a word of
// the wrong form.
bool AddDailyTime(std::string_view word, std::vector<tTimes>& out);
bool AddWeeklyDay(std::string_view word, std::vector<tTimes>& out);

// Read the rest of a `ScanDir:` line after `Daily` / `Weekly` into the
// ScanDir's windows. 1, or 0 after a configuration error.
int ParseDaily(ScanDir& sd);
int ParseWeekly(ScanDir& sd);

#endif  // BRAVIK_SCAN_SCHEDULE_H_
