// Comments and blanks on configuration lines, run through the program: a
// lone backslash ends the parameters of every line, and a tab is a blank
// wherever a space is.
#include <gtest/gtest.h>

#include <string>

#include "bases/msg_test_files.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::Exists;
using testutil::RunBravik;
using testutil::WriteFile;

class ConfigLinesTest : public testutil::BravikTest {};

TEST_F(ConfigLinesTest, CommentsAndTabsBehindEveryLine) {
  msgtest::RawHeader h;
  WriteFile(tmp.Path("net/1.msg"), msgtest::MsgBytes(h, "Text\r"));
  WriteFile(tmp.Path("net/2.msg"), "bad");  // too short for a header, and old enough
  WriteFile(tmp.Path("bad/.keep"), "");
  WriteFile(tmp.Path("weekly/.keep"), "");
  WriteFile(tmp.Path("NODELIST.001"), "Zone,2\r\n,1,x\r\n");
  WriteFile(tmp.Path("bravik.cfg"),
            "Address:\t2:5020/1\t\\ the main address\n"
            "LogFile: bravik.log \\ the log\n"
            "Nodelist: NODELIST.* \\ the newest list\n"
            "Nodelist:\tNODELIST.001\t2\t\\ with its zone\n"
            "BadMessages: MOVE\tbad \\ where bad mail goes\n"
            "ScanDir: net RENUMBER Daily 00:00 \\ once a day\n"
            "Mask:\t*\t*\t*\t*\t*\t*\n"
            "Action:\tDisplay\t\"\\\"\t\\ a quoted backslash is text\n"
            "ScanDir:\tweekly\tWeekly 0-\t\\\n"
            "ScanDir: net Daily \\ no times: the first run of the day\n");
  std::filesystem::last_write_time(tmp.Path("net/2.msg"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  testutil::RunResult r = RunBravik({"-t"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Error in"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\\\n"), std::string::npos) << r.out;  // the Display text
  EXPECT_TRUE(Exists(tmp.Path("bad/1.msg")));                   // moved there
}

// A tab behind a word no longer joins it: the line reads as with a space.
TEST_F(ConfigLinesTest, ATabSeparatesWordsLikeASpace) {
  struct Case {
    const char* line;
    const char* error;  // empty: accepted
  } cases[] = {
      {"BadMessages: SKIP\t", ""},
      {"BadMessages:\tDELETE\t\\", ""},
      {"BadMessages: SKIP\tx", "^ Unknown configuration word."},
      {"LogLevel:\t3\t\\ comment", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile(tmp.Path("bravik.cfg"), testutil::BaseConfig() + c.line + "\n");
    testutil::RunResult r = RunBravik({}, tmp.path());
    if (*c.error == '\0') {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    } else {
      EXPECT_EQ(r.status, 255);
      EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    }
  }
}

}  // namespace
