/*
 * Checks the parsing of schedule words and the decision of ScanDir::IsTime against fixed moments
 * in Europe/Berlin. Entries hold absolute moments worked out from the clock when a word is added,
 * so the zone and the clock must be set before that. IsTime reads the clock again, together with
 * the time of the last run, which lets a test add an entry at one moment and ask about it at
 * another.
 */
#include "scan/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "scan/scan_dir.h"
#include "tests/helpers/test_util.h"

namespace {

// Moments in Europe/Berlin, seconds since the epoch.
constexpr time_t kWed13Mar_1500 = 1710338400;  // Wednesday 2024-03-13 15:00 CET
// Midnight is 15 * 3600 = 54000 seconds before 15:00; the other moments of this day are counted
// from it in the same way.
constexpr time_t kWed13Mar_0000 = 1710284400;
constexpr time_t kWed13Mar_0200 = 1710291600;
constexpr time_t kWed13Mar_0900 = 1710316800;
constexpr time_t kWed13Mar_1000 = 1710320400;
constexpr time_t kWed13Mar_1005 = 1710320700;
constexpr time_t kWed13Mar_1100 = 1710324000;
constexpr time_t kWed13Mar_2200 = 1710363600;
constexpr time_t kWed13Mar_235959 = 1710370799;
constexpr time_t kSun10Mar_0000 = 1710025200;
constexpr time_t kMon11Mar_0000 = 1710111600;
constexpr time_t kFri15Mar_0000 = 1710457200;
constexpr time_t kSat16Mar_235959 = 1710629999;
// The clocks go forward at 02:00 on Sunday 2024-03-31.
constexpr time_t kSun31Mar_0000 = 1711839600;  // still CET
// Only nine hours (32400 seconds) after midnight, because the hour from 02:00 to 03:00 is skipped.
constexpr time_t kSun31Mar_1000 = 1711872000;  // CEST
constexpr time_t kSun31Mar_1200 = 1711879200;
constexpr time_t kWed3Apr_1200 = 1712138400;
constexpr time_t kSat6Apr_235959 = 1712440799;

class ScheduleTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    const char* tz = getenv("TZ");
    // Copied, because the setenv below may invalidate the pointer; hadTz keeps an unset TZ apart
    // from an empty one, so that TearDown can restore either.
    if (tz != nullptr) oldTz = tz, hadTz = true;
    setenv("TZ", "Europe/Berlin", 1);
    // The C library keeps the zone it has read, and not every conversion looks at TZ again by
    // itself.
    tzset();
  }
  void TearDown() override {
    // The clock belongs to the process, not to the test, so one left in place would carry over
    // into later tests.
    platform::SetClock(nullptr);
    if (hadTz)
      setenv("TZ", oldTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    BravikTest::TearDown();
  }
  // Makes time stand still at t until the next call.
  void At(time_t t) {
    platform::SetClock([t] { return t; });
  }
  std::string oldTz;
  bool hadTz = false;
};

TEST_F(ScheduleTest, DayStartIsLocalMidnightOfTodayOrOfTheWeek) {
  At(kWed13Mar_1500);
  EXPECT_EQ(DayStart(-1), kWed13Mar_0000);
  EXPECT_EQ(DayStart(0), kSun10Mar_0000);
  EXPECT_EQ(DayStart(1), kMon11Mar_0000);
  EXPECT_EQ(DayStart(5), kFri15Mar_0000);
}

TEST_F(ScheduleTest, ParseHHMM) {
  EXPECT_EQ(ParseHHMM("00:00"), 0);
  // Text after the fifth character is ignored, which lets AddDailyTime pass a whole window word to
  // get its start.
  EXPECT_EQ(ParseHHMM("23:59-"), 23 * 3600 + 59 * 60);
  EXPECT_EQ(ParseHHMM("24:00"), -1);
  EXPECT_EQ(ParseHHMM("10:60"), -1);
  EXPECT_EQ(ParseHHMM("7:30"), -1);
}

TEST_F(ScheduleTest, DailyTimesAndWindows) {
  At(kWed13Mar_1500);
  std::vector<tTimes> t;
  ASSERT_TRUE(AddDailyTime("10:00", t));
  ASSERT_TRUE(AddDailyTime("22:00-", t));
  ASSERT_TRUE(AddDailyTime("22:00-02:00", t));  // over midnight: two windows of the same day
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].start, kWed13Mar_1000);
  EXPECT_EQ(t[0].end, 0u);
  EXPECT_EQ(t[1].start, kWed13Mar_2200);
  EXPECT_EQ(t[1].end, kWed13Mar_235959);
  EXPECT_EQ(t[2].start, kWed13Mar_2200);
  EXPECT_EQ(t[2].end, kWed13Mar_235959);
  EXPECT_EQ(t[3].start, kWed13Mar_0000);
  EXPECT_EQ(t[3].end, kWed13Mar_0200);

  for (const char* bad : {"24:00", "7:30", "10:00x", "10:00-2", "10-00", "", "aa:bb"}) {
    EXPECT_FALSE(AddDailyTime(bad, t)) << bad;
  }
  // A refused word appends nothing, even when its start was valid.
  EXPECT_EQ(t.size(), 4u);
}

TEST_F(ScheduleTest, WeeklyDaysAndRanges) {
  At(kWed13Mar_1500);
  std::vector<tTimes> t;
  ASSERT_TRUE(AddWeeklyDay("1-5", t));
  ASSERT_TRUE(AddWeeklyDay("5-", t));
  ASSERT_TRUE(AddWeeklyDay("0", t));
  ASSERT_TRUE(AddWeeklyDay("5-1", t));  // kept as written; never matches
  EXPECT_EQ(t[0].start, kMon11Mar_0000);
  // The end is the midnight at which Friday begins, so the rest of Friday lies outside "1-5".
  EXPECT_EQ(t[0].end, kFri15Mar_0000);
  EXPECT_EQ(t[1].start, kFri15Mar_0000);
  EXPECT_EQ(t[1].end, kSat16Mar_235959);
  EXPECT_EQ(t[2].start, kSun10Mar_0000);
  EXPECT_EQ(t[2].end, 0u);
  EXPECT_EQ(t[3].start, kFri15Mar_0000);
  EXPECT_EQ(t[3].end, kMon11Mar_0000);
  for (const char* bad : {"7", "1-7", "12", "1--", "x"}) EXPECT_FALSE(AddWeeklyDay(bad, t)) << bad;
}

TEST_F(ScheduleTest, MomentsKeepTheirWallClockTimeOverAClockChange) {
  At(kSun31Mar_1200);  // the day the clocks go forward
  EXPECT_EQ(DayStart(-1), kSun31Mar_0000);
  std::vector<tTimes> t;
  ASSERT_TRUE(AddDailyTime("10:00", t));
  // Adding ten hours of seconds to midnight would give 11:00 on this day.
  EXPECT_EQ(t[0].start, kSun31Mar_1000);

  At(kWed3Apr_1200);  // a week day after the change: Sunday was still CET
  EXPECT_EQ(DayStart(0), kSun31Mar_0000);
  t.clear();
  ASSERT_TRUE(AddWeeklyDay("0-", t));
  EXPECT_EQ(t[0].start, kSun31Mar_0000);
  EXPECT_EQ(t[0].end, kSat6Apr_235959);
}

TEST_F(ScheduleTest, DueByTheLastRunTime) {
  At(kWed13Mar_0900);
  ScanDir sd;
  // Without an end, the entry is due when last run <= 10:00 <= now. A last run at 10:05 therefore
  // rules it out for 11:00, while a last run of 0 leaves only the clock to decide.
  ASSERT_TRUE(AddDailyTime("10:00", sd.times));
  struct Case {
    time_t now, lastRun;
    int due;
  } cases[] = {
      {kWed13Mar_1005, kWed13Mar_0900, 1},  // first run after 10:00
      {kWed13Mar_1100, kWed13Mar_1005, 0},  // already scanned since 10:00
      {kWed13Mar_1100, 0, 1},               // -t, or the first run of all
      {kWed13Mar_0900, 0, 0},               // not yet 10:00
  };
  for (const Case& c : cases) {
    // Moving the clock does not move the entry, whose start stays at 10:00. The global Run is
    // called with a leading :: because plain Run would name the member of testing::Test here.
    At(c.now);
    ::Run().lastRunTime = c.lastRun;
    EXPECT_EQ(sd.IsTime(), c.due) << c.now << " " << c.lastRun;
  }

  ScanDir window;
  At(kWed13Mar_0900);
  ASSERT_TRUE(AddDailyTime("22:00-02:00", window.times));
  ::Run().lastRunTime = kWed13Mar_0000;
  // 01:59 falls in the morning part, 00:00 to 02:00, of the split window. The last run plays no
  // part for entries with an end.
  At(kWed13Mar_0200 - 60);
  EXPECT_EQ(window.IsTime(), 1);
  At(kWed13Mar_1100);
  EXPECT_EQ(window.IsTime(), 0);
  At(kWed13Mar_2200 + 60);
  EXPECT_EQ(window.IsTime(), 1);

  ScanDir always;
  EXPECT_EQ(always.IsTime(), 1);
}

TEST_F(ScheduleTest, IsTimeLogsEachEntry) {
  At(kWed13Mar_0900);
  ScanDir sd;
  ASSERT_TRUE(AddDailyTime("10:00-11:00", sd.times));
  Log().SetLogLevel(5);
  ::Run().lastRunTime = 5;
  testutil::LogCapture log;
  EXPECT_EQ(sd.IsTime(), 0);
  // The line is logged before the entry is tested, so an entry that is not due shows up as well.
  EXPECT_EQ(log.console, "CTime == 1710316800 STime == 1710320400 ETime == 1710324000 LastTime == 5\n");
}

}  // namespace
