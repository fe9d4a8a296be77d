// Start-up through the program: the last-run record that the schedules
// read, and the name of the configuration file.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/platform.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::Exists;
using testutil::RunBravik;
using testutil::WriteFile;

class StartUpTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    WriteFile(tmp.Path("net/.keep"), "");
    WriteFile(tmp.Path("bravik.cfg"), testutil::BaseConfig() + "LogFile: run.log\nScanDir: net Daily 00:00\n");
  }
  std::string Record() const { return tmp.Path("run.log.lastrun"); }
  static bool Due(const testutil::RunResult& r) {
    return r.out.find("It's not time yet for this base.") == std::string::npos;
  }
};

constexpr time_t kNone = -1;

// Which time the schedule takes as the last run: the record, else (once)
// the log file's time; -t forgets both.
TEST_F(StartUpTest, TheScheduleReadsTheLastRunRecord) {
  const time_t now = time(nullptr);
  const time_t yesterday = now - 2 * 86400;  // before today's 00:00
  struct Case {
    const char* what;
    time_t record, log;
    bool forget;
    bool due;
  } cases[] = {
      {"first run after an upgrade, last run yesterday", kNone, yesterday, false, true},
      {"first run after an upgrade, last run today", kNone, now, false, false},
      {"a log rotated today does not hide yesterday's run", yesterday, now, false, true},
      {"ran today, old log", now, yesterday, false, false},
      {"-t forgets the record", now, now, true, true},
      {"no log, no record", kNone, kNone, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::RemoveFile(Record());
    platform::RemoveFile(tmp.Path("run.log"));
    if (c.record != kNone) {
      WriteFile(Record(), "");
      platform::SetFileTimes(Record(), c.record, c.record);
    }
    if (c.log != kNone) {
      WriteFile(tmp.Path("run.log"), "");
      platform::SetFileTimes(tmp.Path("run.log"), c.log, c.log);
    }
    const time_t before = time(nullptr);
    testutil::RunResult r =
        RunBravik(c.forget ? std::vector<std::string>{"-t"} : std::vector<std::string>{}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Due(r), c.due) << r.out;
    // The run's start time is the record now; the log keeps its own time.
    EXPECT_GE(platform::Stat(Record()).mtime, before);
    EXPECT_LE(platform::Stat(Record()).mtime, time(nullptr));
  }
  // After a complete run the next one today is not due.
  EXPECT_FALSE(Due(RunBravik({}, tmp.path())));
}

// A start-up that fails leaves the record as it is, so one typo does not make
// every scheduled ScanDir due at the next run.
TEST_F(StartUpTest, AFailedStartUpLeavesTheRecord) {
  ASSERT_EQ(RunBravik({}, tmp.path()).status, 0);
  const time_t recorded = platform::Stat(Record()).mtime;
  WriteFile(tmp.Path("broken.cfg"), testutil::BaseConfig() + "LogFile: run.log\nScanDir: net Daily 0:00\n");
  testutil::RunResult r = RunBravik({"-c", "broken.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("^ Invalid time format"), std::string::npos) << r.out;
  EXPECT_EQ(platform::Stat(Record()).mtime, recorded);
  EXPECT_NE(platform::Stat(tmp.Path("run.log")).mtime, 0);
  EXPECT_FALSE(Due(RunBravik({}, tmp.path())));
}

// `-c ""` (a variable left unset in a script) names no file: it is not the
// default configuration.
TEST_F(StartUpTest, AnEmptyConfigurationNameCannotBeOpened) {
  testutil::RunResult r = RunBravik({"-c", ""}, tmp.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "Unable to open configuration file '': No such file or directory\nbravik: status 255: Unable to open "
            "configuration file '': No such file or directory\n");
  EXPECT_FALSE(Exists(tmp.Path("run.log")));
  EXPECT_EQ(RunBravik({}, tmp.path()).status, 0);  // the default is still bravik.cfg
}

}  // namespace
