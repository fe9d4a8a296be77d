// bravik-msg (scripts/make-msg.py), the message writer of the package: it
// never overwrites a message, dates it now unless told, and says what is
// wrong in one line.
#include <ctime>
#include <string>
#include <vector>

#include "core/platform.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::ReadFile;

// Runs the message writer script through the shell against a fresh directory for each test and
// checks its status, its output and the files it leaves. Write replaces out and err at each call,
// so a test has to look at them before it calls again. The tests cover the choice of a number, the
// date field and the refusal of bad arguments.
class MessageWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::FileExists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    // Numbers 1 to 4 are free, yet the next message is expected as 6, one above the highest. The
    // second file is no message and must not disturb the count.
    testutil::WriteFile(tmp.Path("net/5.msg"), "an old message");
    testutil::WriteFile(tmp.Path("net/notes.txt"), "");
  }
  // The writer's status; its standard output and error in out and err.
  int Write(const std::vector<std::string>& args) {
    // Arguments stand between single quotes, which keeps their spaces; an argument must not
    // contain a single quote.
    std::string cmd = "'" + std::string(BRAVIK_SOURCE_DIR) + "/scripts/make-msg.py'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >'" + tmp.Path("out") + "' 2>'" + tmp.Path("err") + "'";
    const int status = platform::RunProcess({"/bin/sh", "-c", cmd});
    out = ReadFile(tmp.Path("out"));
    err = ReadFile(tmp.Path("err"));
    return status;
  }
  testutil::TempDir tmp;
  std::string out, err;
};

TEST_F(MessageWriter, TakesTheNextFreeNumberAndNeverOverwrites) {
  const std::vector<std::string> msg = {"--from", "Ann", "2:5020/10", "--to", "Bob", "2:5020/2"};
  std::vector<std::string> args = {tmp.Path("net")};
  args.insert(args.end(), msg.begin(), msg.end());
  ASSERT_EQ(Write(args), 0) << err;
  EXPECT_EQ(out, tmp.Path("net/6.msg") + "\n");
  // The same arguments again: 6.msg exists now, so the number moves on to 7.
  ASSERT_EQ(Write(args), 0) << err;
  EXPECT_EQ(out, tmp.Path("net/7.msg") + "\n");
  EXPECT_EQ(ReadFile(tmp.Path("net/5.msg")), "an old message");

  // Naming the file itself leaves no number to choose, so an existing one is refused and its
  // content stays.
  args[0] = tmp.Path("net/5.msg");
  EXPECT_NE(Write(args), 0);
  EXPECT_EQ(ReadFile(tmp.Path("net/5.msg")), "an old message");
  EXPECT_EQ(err, "bravik-msg: " + tmp.Path("net/5.msg") +
                     " exists: a message is never overwritten (name its directory for the next number)\n");
}

TEST_F(MessageWriter, DatesTheMessageNowUnlessTold) {
  // Taken before the script starts, so the message cannot carry an earlier second.
  const time_t before = time(nullptr);
  ASSERT_EQ(Write({tmp.Path("net/1.msg"), "--from", "Ann", "2:5020/10", "--to", "Bob", "2:5020/2"}), 0) << err;
  // The date lies behind the two names of 36 bytes each and the subject of 72, 36 + 36 + 72 = 144,
  // and its text is 19 characters long.
  const std::string header = ReadFile(tmp.Path("net/1.msg")).substr(144, 19);
  char want[2][32];
  for (int i = 0; i < 2; ++i) {  // the second may turn meanwhile
    const time_t t = before + i;
    strftime(want[i], sizeof want[i], "%d %b %y  %H:%M:%S", localtime(&t));
  }
  EXPECT_TRUE(header == want[0] || header == want[1]) << header;
  ASSERT_EQ(Write({tmp.Path("net/2.msg"), "--from", "Ann", "2:5020/10", "--to", "Bob", "2:5020/2", "--date",
                   "14 Mar 24  09:05:07"}),
            0)
      << err;
  EXPECT_EQ(ReadFile(tmp.Path("net/2.msg")).substr(144, 19), "14 Mar 24  09:05:07");
}

// Each bad argument: one line on standard error, no traceback, no file.
TEST_F(MessageWriter, BadArgumentsGetOneLine) {
  // The values sit just outside what a message can hold: 70000 exceeds the 65535 of a 16-bit node
  // number, the two bytes are a Cyrillic letter that code page 437 lacks, and 80 characters
  // overrun the 72-byte subject.
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--from", "Ann", "2:5020/10", "--to", "Bob"}, "argument --to: expected 2 arguments"},
      {{"--from", "Ann", "2:5020", "--to", "Bob", "2:5020/2"}, "not an address: 2:5020"},
      {{"--from", "Ann", "2:5020/10", "--to", "Bob", "2:5020/70000"}, "not an address: 2:5020/70000"},
      {{"--from", "\xd0\x96", "2:5020/10", "--to", "Bob", "2:5020/2"}, "code page 437"},
      {{"--from", "Ann", "2:5020/10", "--to", "Bob", "2:5020/2", "--date", "yesterday"}, "not a message date"},
      {{"--from", "Ann", "2:5020/10", "--to", "Bob", "2:5020/2", "--subject", std::string(80, 's')}, "too long"},
      {{"--from", "Ann", "2:5020/10", "--to", "Bob", "2:5020/2", "--attr", "private,file"}, "unknown attribute: file"},
  };
  for (const Case& c : cases) {
    // All cases share one path, which has to stay free: a file left by one would make the next
    // fail for another reason.
    std::vector<std::string> args = {tmp.Path("net/9.msg")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_NE(Write(args), 0) << c.says;
    EXPECT_EQ(err.rfind("bravik-msg: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    // The first line end must be the last character. Empty output would pass here, as both sides
    // would be npos, but the prefix check above rules it out.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_FALSE(platform::FileExists(tmp.Path("net/9.msg"))) << c.says;
  }
  // An error from the system is reported in the same form, a single line with the path.
  EXPECT_NE(Write({tmp.Path("nodir/1.msg"), "--from", "Ann", "2:5020/10", "--to", "Bob", "2:5020/2"}), 0);
  EXPECT_EQ(err, "bravik-msg: " + tmp.Path("nodir/1.msg") + ": No such file or directory\n");
}

}  // namespace
