/*
 * Feeds single ScanDir: lines to the configuration parser and checks what they leave behind. A
 * refused line must print its exact message and leave neither a listed nor a current ScanDir; an
 * accepted one is examined through the current ScanDir and the two special ones. The fixture
 * supplies a real directory, since a path that cannot be opened is refused as a message base.
 */
#include "scan/scan_dir.h"

#include <gtest/gtest.h>

#include "app/state.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "tests/helpers/test_util.h"

namespace {

class ScanDirKeywordTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    dir = tmp.Path("net");
    ASSERT_TRUE(platform::MakeDir(dir));
  }
  int Parse(const std::string& line) { return Reader().ParseLineForTest(line); }
  std::string dir;
};

// ParseTimes takes every word left on the line as a time, so the option in "Daily 10:00 RENUMBER"
// is a format error. By then 10:00 is already among the windows; the checks expect the whole
// ScanDir to be gone, not just the bad word.
TEST_F(ScanDirKeywordTest, ErrorsNameTheFaultyWord) {
  struct Case {
    std::string line;
    const char* message;
    // Set where the case is about a time or day format: without a log file ParseTimes refuses the
    // line before it looks at the first word.
    bool logFile;
  } cases[] = {
      {"ScanDir:", "Missed parameter: Message base name.", false},
      {"ScanDir: " + tmp.Path("missing"), "Unable to open message base.", false},
      {"ScanDir: " + dir + " RENUMBER renumber", "Renumber for this base already set.", false},
      {"ScanDir: @BeforeRoute RENUMBER", "Renumber for this base can not be set.", false},
      {"ScanDir: @afterroute Unpack", "Unpack for this base can not be set.", false},
      {"ScanDir: " + dir + " Unpack", "Outbound directory not specified.", false},
      {"ScanDir: " + dir + " Flag", "Missed flag file name.", false},
      {"ScanDir: @BeforeRoute Daily", "You can not use 'Daily' and 'Weekly' with this type of base.", false},
      {"ScanDir: @AfterRoute Weekly 1", "You can not use 'Daily' and 'Weekly' with this type of base.", false},
      {"ScanDir: " + dir + " Daily", "You can't set scanning time without Log File.", false},
      {"ScanDir: " + dir + " Weekly", "You can't set scanning time without Log File.", false},
      {"ScanDir: " + dir + " Daily 24:00", "Invalid time format", true},
      {"ScanDir: " + dir + " Daily 7:30", "Invalid time format", true},
      {"ScanDir: " + dir + " Daily 10:00 RENUMBER", "Invalid time format", true},
      {"ScanDir: " + dir + " Weekly 7", "Invalid day of week format", true},
      {"ScanDir: " + dir + " Sometimes", "Unknown ScanDir parameter.", false},
  };
  for (const Case& c : cases) {
    // Without a fresh state, a ScanDir left by an earlier case would spoil the checks for an empty
    // list below.
    ResetAllState();
    if (c.logFile) Cfg().logFileName = tmp.Path("bravik.log");
    testutil::LogCapture log;
    EXPECT_EQ(Parse(c.line), -1) << c.line;
    // The caret before and the line end behind make the message match in full, not as the start of
    // a longer one.
    EXPECT_NE(log.console.find("^ " + std::string(c.message) + "\n"), std::string::npos) << c.line << "\n"
                                                                                         << log.console;
    EXPECT_TRUE(ScanDirs().list.empty()) << c.line;
    EXPECT_EQ(CurrentScanDir(), nullptr) << c.line;
  }
}

TEST_F(ScanDirKeywordTest, OptionsAndTheCurrentScanDir) {
  Cfg().logFileName = tmp.Path("bravik.log");
  ASSERT_EQ(Parse("ScanDir: " + dir + " renumber FLAG #first Flag !" + tmp.Path("stop") + " Daily 10:00 22:00-02:00"),
            0);
  ScanDir* sd = CurrentScanDir();
  ASSERT_NE(sd, nullptr);
  EXPECT_TRUE(sd->renumber);
  EXPECT_FALSE(sd->unpack);
  EXPECT_EQ(sd->flagFile, "!" + tmp.Path("stop"));  // the second Flag replaces the first
  // 10:00 gives one entry; 22:00-02:00 passes midnight and gives two.
  EXPECT_EQ(sd->times.size(), 3u);
  ASSERT_NE(sd->base, nullptr);
  EXPECT_EQ(sd->base->BaseName(), dir + "/");

  // The limits of later LoopStr:, MaxAge: and MaxAttachSize: lines are this
  // ScanDir's.
  EXPECT_EQ(CurrentScanDirLimits(), &sd->limits);
  ASSERT_EQ(Parse("MaxAge: 7"), 0);
  EXPECT_EQ(sd->MaxAge(), 7u);
  EXPECT_EQ(Cfg().maxAge, 0u);
}

TEST_F(ScanDirKeywordTest, SpecialScanDirsHaveNoBaseAndReplaceEachOther) {
  ASSERT_EQ(Parse("ScanDir: @BeforeRoute"), 0);
  ScanDir* first = BeforeRouteScanDir();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->base, nullptr);
  EXPECT_EQ(first->special, ScanDir::Special::BeforeRoute);
  ASSERT_EQ(Parse("ScanDir: @AFTERROUTE"), 0);
  EXPECT_EQ(AfterRouteScanDir(), CurrentScanDir());
  EXPECT_EQ(BeforeRouteScanDir(), first);
  ASSERT_EQ(Parse("ScanDir: @BeforeRoute Flag #" + tmp.Path("f")), 0);
  // The list still owns the first ScanDir, so the new one cannot have been given its address and
  // comparing the pointers is sound.
  EXPECT_NE(BeforeRouteScanDir(), first);
  EXPECT_EQ(ScanDirs().list.size(), 3u);
  EXPECT_EQ(ScanDirs().list[0].get(), first);  // the earlier one stays in the list
}

}  // namespace
