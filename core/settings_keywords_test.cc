/*
 * Feeds configuration text through the real reader and keyword table and checks what the handlers
 * store or how they refuse it. The value tables go through Parse, which resets all state, writes
 * the text to a file, reads it and returns the error message or an empty string. The settings it
 * leaves behind stay readable through Cfg, Run and Log until the next Parse. The ScanDir test goes
 * without Parse, because it must keep the state from one line to the next.
 */
#include "core/settings_keywords.h"

#include "app/keywords.h"
#include "app/state.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::BravikTest;
using testutil::LogCapture;

class SettingsKeywordsTest : public BravikTest {
 protected:
  // Parses the lines as one file; "" when they were accepted, else the
  // caret line's message.
  std::string Parse(const std::string& lines) {
    // Without the reset a keyword set by an earlier case would fail as repeated.
    ResetAllState();
    log.console.clear();
    testutil::WriteFile(tmp.Path("s.cfg"), lines);
    if (Reader().ReadConfig(tmp.Path("s.cfg"), KeywordTable()) == 0) return "";
    // The message follows the last caret. The length leaves out the caret, its blank and the
    // closing newline, so a console ending in "^ Bad." and a newline gives "Bad.". Without a caret
    // the whole console is returned, so a mismatch shows what was logged.
    size_t caret = log.console.rfind("^ ");
    return caret == std::string::npos ? log.console : log.console.substr(caret + 2, log.console.size() - caret - 3);
  }
  LogCapture log;
};

TEST_F(SettingsKeywordsTest, RefusedValues) {
  // Parse writes its input to s.cfg in this directory, so the NodelistPath: case naming s.cfg
  // meets an existing file that is not a directory.
  const std::string dir = tmp.path();
  struct Case {
    // A std::string, since some cases are put together at run time and a pointer into such a
    // temporary would dangle.
    std::string lines;
    const char* message;
  } cases[] = {
      {"LogLevel: 1\nLogLevel: 1", "LogLevel already set."},
      {"LogLevel: 65536", "Parameter must be a number between 0 and 65535."},
      {"LogLevel:", "Parameter must be a number between 0 and 65535."},
      {"LogFile:", "Missed parameter: Log file name."},
      {"LogFile: a.log\nLogFile: a.log", "Log file already defined."},
      {"IndexFile:", "Missed parameter: Index file name."},
      {"NodelistPath:", "Missed parameter: Nodelists path."},
      {"NodelistPath: " + dir + "/none", "Directory not found."},
      {"NodelistPath: " + dir + "/s.cfg", "Directory not found."},
      {"SysopName: \"\"", "Missed parameter: Sysop name."},
      {"ForceINTL ForceINTL", "ForceINTL already set."},
      {"NoLogIgnore\nNoLogIgnore", "NoLogIgnore already set."},
      {"CreateMissingBase CreateMissingBase", "CreateMissingBase already set."},
      {"UseNewVia UseNewVia", "NewVIA already set."},
      {"SetViaAlways SetViaAlways", "SetViaAlways already set."},
      {"SoftCheckInNodelists SoftCheckInNodelists", "SoftCheckInNodelists already set."},
      {"LoopStr:", "Missed parameter: Loop string."},
      {"LoopStr: a LoopStr: b", "Loop string already defined."},
      {"MaxAge: 0", "Parameter must be a number between 1 and 65535."},
      {"MaxAge: 65536", "Parameter must be a number between 1 and 65535."},
      {"MaxAge:", "Parameter must be a number between 1 and 65535."},
      {"MaxAge: 3 MaxAge: 4", "Global MaxAge already defined."},
      {"MaxAttachSize: 0", "Parameter must be a number great than 0."},
      {"MaxAttachSize: 4294967296", "Parameter must be a number great than 0."},
      {"MaxAttachSize: 5\nMaxAttachSize: 5", "Global MaxAttachSize already defined."},
      {"UTC:", "Missed UTC offset"},
      {"UTC: 13", "UTC offset must be a number between -12 and +12."},
      {"UTC: +-3", "UTC offset must be a number between -12 and +12."},
      {"UTC: 3a", "UTC offset must be a number between -12 and +12."},
      {"UTC: -13", "UTC offset must be a number between -12 and +12."},
      {"UTC: 1 UTC: 1", "UTC offset already defined."},
      {"Origin: \"" + std::string(71, 'o') + "\"", "Origin string too long. Max Origin length is a 70 characters."},
      {"Origin:", "Missed parameter: Origin string."},
      {"Origin: a Origin: a", "Origin already defined."},
      {"Tearline: " + std::string(71, 't'), "Tearline string too long. Max Tearline length is a 70 characters."},
      {"Tearline:", "Missed parameter: Tearline string."},
      {"Tearline: a\nTearline: b", "Tearline already defined."},
      {"CheckPoints:", "Missed parameter: <mode>."},
      {"CheckPoints: sometimes", "Unknown CheckPoints mode."},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.lines), c.message) << c.lines;
}

TEST_F(SettingsKeywordsTest, AcceptedValues) {
  struct Case {
    std::string lines;
    bool (*check)();
  } cases[] = {
      {"UTC: +3", [] { return Cfg().utcOffset == 3; }},
      {"UTC: -12", [] { return Cfg().utcOffset == -12; }},
      {"UTC: 12", [] { return Cfg().utcOffset == 12; }},
      {"UTC: +", [] { return Cfg().utcOffset == 0; }},
      {"UTC: -", [] { return Cfg().utcOffset == 0; }},
      {"MaxAge: 65535", [] { return Cfg().maxAge == 65535; }},
      {"MaxAttachSize: 4294967295", [] { return Cfg().maxAttachSize == 4294967295ULL; }},
      {"Origin: \"" + std::string(70, 'o') + "\"", [] { return Cfg().origin.size() == 70 && Cfg().originSet; }},
      {"Tearline: " + std::string(70, 't'), [] { return Cfg().tearline.size() == 70; }},
      {"CheckPoints: hard", [] { return Cfg().checkPoints == PointCheck::Hard; }},
      {"CheckPoints: Soft\nCheckPoints: NEVER", [] { return Cfg().checkPoints == PointCheck::Never; }},
      {"IndexFile: a.ndl IndexFile: \\x\\b.ndl", [] { return Cfg().indexFile == "/x/b.ndl"; }},
      {"SysopName: Ann SysopName: \"Bob Lee\"", [] { return Cfg().sysopName == "Bob Lee"; }},
      {"LoopStr: \"2:5020/1 \"", [] { return Cfg().loopStr == "2:5020/1 "; }},
      {"NoLogIgnore", [] { return !Cfg().logIgnore; }},
      {"UseOwnZone ForceINTL", [] { return Cfg().useOwnZone && Cfg().forceIntl; }},
      {"CreateMissingBase UseNewVia SetViaAlways SoftCheckInNodelists",
       [] { return Cfg().createMissingBase && Cfg().useNewVia && Cfg().setViaAlways && Cfg().softCheckInNodelists; }},
      {"LogLevel: 0", [] { return LogLevel() == 0 && Log().threshold() == 0; }},
  };
  for (const Case& c : cases) {
    // The check must follow its own Parse, as the next one resets the settings it reads.
    EXPECT_EQ(Parse(c.lines), "") << c.lines;
    EXPECT_TRUE(c.check()) << c.lines;
  }
  // The expected path is known only at run time and a lambda without captures cannot hold it, so
  // this case stands outside the table.
  EXPECT_EQ(Parse("NodelistPath: " + tmp.path()), "");
  EXPECT_EQ(Cfg().nodelistPath, tmp.path());
}

// Below the first ScanDir: the limits are the ScanDir's own.
TEST_F(SettingsKeywordsTest, LimitsGoToTheCurrentScanDir) {
  ScanDirLimits first, second;
  testutil::WriteFile(tmp.Path("s.cfg"), "MaxAge: 9 LoopStr: g MaxAttachSize: 100\n");
  // No ScanDir is current yet, so these three values become the global ones.
  ASSERT_EQ(Reader().ReadConfig(tmp.Path("s.cfg"), KeywordTable()), 0);
  SetCurrentScanDirLimits(&first);
  // The global limits are already set, yet the same keywords pass: the repeat check looks at the
  // limits in first, which are still empty.
  ASSERT_EQ(Reader().ParseLineForTest("MaxAge: 3 LoopStr: a MaxAttachSize: 7"), 0) << log.console;
  EXPECT_EQ(Reader().ParseLineForTest("MaxAge: 4"), -1);
  EXPECT_NE(log.console.find("^ MaxAge for this ScanDir already defined."), std::string::npos);
  EXPECT_EQ(Reader().ParseLineForTest("LoopStr: b"), -1);
  EXPECT_NE(log.console.find("^ Loop string for this ScanDir already defined."), std::string::npos);
  EXPECT_EQ(Reader().ParseLineForTest("MaxAttachSize: 8"), -1);
  EXPECT_NE(log.console.find("^ MaxAttachSize for this ScanDir already defined."), std::string::npos);
  SetCurrentScanDirLimits(&second);
  // MaxAge: 4 was refused for first, but second starts with no limits of its own and takes it.
  EXPECT_EQ(Reader().ParseLineForTest("MaxAge: 4"), 0);
  // The refused 4, b and 8 left no trace in first, and the global values kept what the file gave
  // them.
  EXPECT_EQ(first.maxAge, 3u);
  EXPECT_EQ(first.loopStr, "a");
  EXPECT_EQ(first.maxAttachSize, 7u);
  EXPECT_EQ(second.maxAge, 4u);
  EXPECT_EQ(Cfg().maxAge, 9u);
  EXPECT_EQ(Cfg().loopStr, "g");
  EXPECT_EQ(Cfg().maxAttachSize, 100u);
}

TEST_F(SettingsKeywordsTest, LogFileReadsLastRunTimeAndWritesTheStartedLine) {
  Log().SetFileSink(nullptr);
  std::string name = tmp.Path("run.log");
  testutil::WriteFile(name, "");
  // Access and modification times differ so that only the modification time can give 1234567. No
  // run.log.lastrun exists, so the log file itself is asked.
  platform::SetFileTimes(name, 1000000, 1234567);
  EXPECT_EQ(Parse("LogFile: " + name), "");
  // The qualifier is needed: inside a fixture a plain Run finds the member of testing::Test first.
  EXPECT_EQ(::Run().lastRunTime, 1234567);
  EXPECT_EQ(Cfg().logFileName, name);
  EXPECT_EQ(log.console, "--- Bravik 2.05.b4/OS2 started.\n");
  Log().Close();
  EXPECT_NE(testutil::ReadFile(name).find(" --- Bravik 2.05.b4/OS2 started.\n"), std::string::npos);

  EXPECT_EQ(Parse("LogFile: " + tmp.Path("new.log")), "");
  // Neither new.log nor its record exists when the time is read, which gives 0 and no error; the
  // log is opened only afterwards.
  EXPECT_EQ(::Run().lastRunTime, 0);
  Log().Close();
}

}  // namespace
