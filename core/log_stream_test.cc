#include "core/log_stream.h"

#include "core/platform.h"
#include "core/settings.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::BravikTest;
using testutil::LogCapture;

class LogStreamTest : public BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    // 14.03.2024 09:05:07 local time.
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    // With -1 mktime works out daylight saving itself, so the stamp reads 09:05:07 in the local
    // zone.
    t.tm_isdst = -1;
    time_t fixed = mktime(&t);
    platform::SetClock([fixed] { return fixed; });
  }
  LogCapture log;
};

TEST_F(LogStreamTest, VisibilityByLevelAndThreshold) {
  struct Case {
    unsigned threshold;
    unsigned level;
    bool console;
    bool file;
  } cases[] = {
      {0, 100, true, true},  {2, 102, true, true},   {2, 103, false, false},   {2, 105, false, false},
      {5, 105, true, true},  {2, 2, false, true},    {2, 3, false, false},     {0, 200, true, false},
      {2, 202, true, false}, {2, 203, false, false}, {65535, 99, false, true},
  };
  for (const Case& c : cases) {
    // Captured text accumulates across messages, so each case must start empty.
    log.console.clear();
    log.file.clear();
    Log().SetLogLevel(c.threshold);
    Log().Level(c.level) << "text" << '\n';
    EXPECT_EQ(!log.console.empty(), c.console) << "level " << c.level << " threshold " << c.threshold;
    EXPECT_EQ(!log.file.empty(), c.file) << "level " << c.level << " threshold " << c.threshold;
  }
}

TEST_F(LogStreamTest, OneTimeStampPerLineBeforeTheFirstVisiblePiece) {
  Log().SetLogLevel(2);
  // 105 - 100 = 5 exceeds the threshold 2, so no piece is collected and no stamp is made; the next
  // message still begins a line.
  Log().Level(105) << "hidden" << '\n';
  Log().Level(100) << "Moved " << 3 << " of " << 7u << " (" << -2L << ")" << '\n';
  Log().Level(102) << "100% done" << '\n';
  EXPECT_EQ(log.file, "14.03.2024 09:05:07 Moved 3 of 7 (-2)\n14.03.2024 09:05:07 100% done\n");
  EXPECT_EQ(log.console, "Moved 3 of 7 (-2)\n100% done\n");
}

// Each output gets a line whole, in one write: a line of many pieces costs
// one system call per output, and a message without its line end is
// written out when the next one begins (which goes on in that line, as it
// always did) or when the log is closed.
TEST_F(LogStreamTest, LinesReachEachOutputWhole) {
  std::vector<std::string> fileWrites, consoleWrites;
  Log().SetFileSink([&](std::string_view s) { fileWrites.emplace_back(s); });
  Log().SetConsoleSink([&](std::string_view s) { consoleWrites.emplace_back(s); });
  Log().SetLogLevel(2);
  Log().Level(102) << "Route message from "
                   << "2:5020/1"
                   << " to " << 3 << '\n';
  Log().Level(100) << "no line end";
  EXPECT_EQ(fileWrites.size(), 1u);
  // Level() flushes "no line end" first. No line feed has passed, so "next" gets no stamp.
  Log().Level(100) << "next" << '\n';
  // Level 2 is below 100, hence four file writes but three console writes.
  Log().Level(2) << "file only, cut";
  Log().Close();
  EXPECT_EQ(fileWrites, (std::vector<std::string>{"14.03.2024 09:05:07 Route message from 2:5020/1 to 3\n",
                                                  "14.03.2024 09:05:07 no line end", "next\n",
                                                  "14.03.2024 09:05:07 file only, cut"}));
  EXPECT_EQ(consoleWrites, (std::vector<std::string>{"Route message from 2:5020/1 to 3\n", "no line end", "next\n"}));
}

// While lines are gathered, each write holds whole lines only: a line cut
// short waits for its end, lines of a later second send the earlier ones,
// a few KB are sent at once, and the end of gathering sends what is left.
TEST_F(LogStreamTest, GatheredLinesAreWrittenWholeAndAtMostASecondLate) {
  std::vector<std::string> fileWrites, consoleWrites;
  Log().SetFileSink([&](std::string_view s) { fileWrites.emplace_back(s); });
  Log().SetConsoleSink([&](std::string_view s) { consoleWrites.emplace_back(s); });
  Log().SetLogLevel(2);
  time_t now = platform::Now();
  platform::SetClock([&now] { return now; });
  EXPECT_FALSE(Log().SetBatching(true));
  Log().Level(100) << "one" << '\n';
  Log().Level(100) << "two, ";
  Log().Level(100) << "cut" << '\n';
  Log().Level(100) << "three, ";
  EXPECT_TRUE(fileWrites.empty());
  EXPECT_TRUE(consoleWrites.empty());
  Log().FlushLines();  // the line cut short stays
  ASSERT_EQ(fileWrites.size(), 1u);
  EXPECT_EQ(fileWrites[0], "14.03.2024 09:05:07 one\n14.03.2024 09:05:07 two, cut\n");
  EXPECT_EQ(consoleWrites, (std::vector<std::string>{"one\ntwo, cut\n"}));
  Log().Level(100) << "ends" << '\n';
  ++now;
  Log().Level(100) << "later" << '\n';
  ASSERT_EQ(fileWrites.size(), 2u);
  EXPECT_EQ(fileWrites[1], "14.03.2024 09:05:07 three, ends\n");
  const std::string line(100, 'x');
  for (int i = 0; i < 60; ++i) Log().Level(2) << line << '\n';
  ASSERT_EQ(fileWrites.size(), 3u);
  EXPECT_GE(fileWrites[2].size(), 4096u);
  EXPECT_EQ(fileWrites[2].back(), '\n');
  Log().Level(100) << "last";
  EXPECT_TRUE(Log().SetBatching(false));
  EXPECT_EQ(fileWrites.size(), 4u);
  EXPECT_TRUE(fileWrites.back().ends_with("x\n14.03.2024 09:05:08 last")) << fileWrites.back();
  EXPECT_EQ(consoleWrites.back(), "last");
}

TEST_F(LogStreamTest, RealFileIsAppendedAndReportedWhenItCannotBeOpened) {
  // Flush() prefers a file sink to the open file, so the sink must go before anything can reach
  // the disk.
  Log().SetFileSink(nullptr);
  std::string name = tmp.Path("bravik.log");
  testutil::WriteFile(name, "old line\n");
  Log().Open(name);
  Log().Level(100) << "new" << '\n';
  Log().Close();
  EXPECT_EQ(testutil::ReadFile(name), "old line\n14.03.2024 09:05:07 new\n");

  // Append mode creates a missing file but not a missing directory, so fopen fails.
  Log().Open(tmp.Path("no/such/dir.log"));
  EXPECT_EQ(log.error, "Unable to open log file '" + tmp.Path("no/such/dir.log") + "': No such file or directory\n");
  EXPECT_FALSE(Log().IsOpen());
  log.error.clear();
  Log().Open("");
  EXPECT_EQ(log.error, "Log file is not specified\n");
}

}  // namespace
