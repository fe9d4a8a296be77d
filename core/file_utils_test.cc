/*
 * Exercises the file helpers against real files in a temporary directory and checks both the
 * return values and what is left on disk. The fixture adds a captured log, which the directory
 * test reads to see the detail lines. Copy and move are tried for replacing, for a file met under
 * two names, and for a write made to fail through the platform's fault plan. The program runner is
 * checked with a small shell script that records its arguments, and the digit tests need no
 * fixture.
 */
#include "core/file_utils.h"

#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::BravikTest;
using testutil::ReadFile;
using testutil::WriteFile;

class FileUtilsTest : public BravikTest {
 protected:
  testutil::LogCapture log;
};

TEST_F(FileUtilsTest, DirExistsExplainsAtDetailLevel) {
  WriteFile(tmp.Path("plain"), "");
  // At log level 5 the level 105 lines reach the console; at level 2, set further down, the same
  // call stays silent.
  Log().SetLogLevel(5);
  EXPECT_EQ(DirExists(tmp.path()), 1);
  EXPECT_EQ(log.console, "");
  EXPECT_EQ(DirExists(tmp.Path("plain")), 0);
  EXPECT_EQ(log.console, "DirExists: dd.st_mode:" + std::to_string(platform::Stat(tmp.Path("plain")).mode) + "\n");
  log.console.clear();
  EXPECT_EQ(DirExists(tmp.Path("none")), 0);
  EXPECT_EQ(log.console, "DirExists: stat return -1. Errno: 2 (No such file or directory)\n");
  log.console.clear();
  Log().SetLogLevel(2);
  EXPECT_EQ(DirExists(tmp.Path("none")), 0);
  EXPECT_EQ(log.console, "");
}

TEST_F(FileUtilsTest, OpenWithPathCreatesTheMissingDirectories) {
  // The backslashes check that the path is normalized before its directories are made; the file is
  // read back below with forward slashes.
  StdioFile f = OpenWithPath(tmp.path() + "\\one\\two\\out.txt", "wt");
  ASSERT_TRUE(f);
  fputs("hello\n", f.get());
  EXPECT_TRUE(CloseChecked(f));
  EXPECT_EQ(ReadFile(tmp.Path("one/two/out.txt")), "hello\n");
  StdioFile g = OpenWithPath(tmp.Path("one/two/out.txt"), "a+t");
  ASSERT_TRUE(g);
  fputs("more\n", g.get());
  EXPECT_TRUE(CloseChecked(g));
  EXPECT_EQ(ReadFile(tmp.Path("one/two/out.txt")), "hello\nmore\n");
  // The directory exists but the file does not, and "rb" creates nothing, so the handle comes back
  // empty.
  EXPECT_FALSE(OpenWithPath(tmp.Path("one/none.txt"), "rb"));
}

TEST_F(FileUtilsTest, CopyAndMoveReplaceTheTarget) {
  WriteFile(tmp.Path("a"), "source");
  WriteFile(tmp.Path("b"), "old target");
  // A modification time far in the past shows that the copy took over the source's time, since a
  // freshly written file would carry the current one.
  platform::SetFileTimes(tmp.Path("a"), 5000, 6000);
  EXPECT_EQ(CopyFile(tmp.Path("b"), tmp.Path("a")), 1);
  EXPECT_EQ(ReadFile(tmp.Path("b")), "source");
  EXPECT_EQ(platform::Stat(tmp.Path("b")).mtime, 6000);
  EXPECT_EQ(ReadFile(tmp.Path("a")), "source");

  WriteFile(tmp.Path("c"), "moved");
  EXPECT_EQ(MoveFile(tmp.Path("b"), tmp.Path("c")), 1);
  EXPECT_EQ(ReadFile(tmp.Path("b")), "moved");
  EXPECT_FALSE(testutil::Exists(tmp.Path("c")));
  // With no source the rename fails and so does the copy that follows it; the last check shows
  // that no target appeared.
  EXPECT_EQ(MoveFile(tmp.Path("x"), tmp.Path("none")), 0);
  EXPECT_EQ(CopyFile(tmp.Path("x"), tmp.Path("none")), 0);
  EXPECT_FALSE(testutil::Exists(tmp.Path("x")));
}

// Moving or copying a file onto itself (the same name, or another name of
// the same file) must not empty or delete it.
TEST_F(FileUtilsTest, SameFileIsLeftAlone) {
  WriteFile(tmp.Path("in/A.ZIP"), "archive");
  // The two spellings differ as text but lead to the same device and inode, which is what SameFile
  // compares.
  std::string other = tmp.path() + "/in/../in/A.ZIP";
  EXPECT_EQ(CopyFile(other, tmp.Path("in/A.ZIP")), 1);
  EXPECT_EQ(MoveFile(other, tmp.Path("in/A.ZIP")), 1);
  EXPECT_EQ(MoveFile(tmp.Path("in/A.ZIP"), tmp.Path("in/A.ZIP")), 1);
  EXPECT_EQ(ReadFile(tmp.Path("in/A.ZIP")), "archive");
}

TEST_F(FileUtilsTest, FailedCopyKeepsTheOldTarget) {
  WriteFile(tmp.Path("a"), "new contents");
  WriteFile(tmp.Path("b"), "old contents");
  // Setting the plan zeroes the counters, so the first File::Write after this line, the one in
  // CopyBytes, fails with ENOSPC. The temporary file exists by then and has to be removed.
  platform::SetFaultPlan({.failWriteAt = 1});
  EXPECT_EQ(CopyFile(tmp.Path("b"), tmp.Path("a")), 0);
  EXPECT_EQ(ReadFile(tmp.Path("b")), "old contents");
  std::vector<platform::DirEntry> list;
  platform::ListDir(tmp.path(), "*", list);
  EXPECT_EQ(list.size(), 2u);  // no temporary file left behind
}

TEST_F(FileUtilsTest, RunProgramSplitsAtBlanks) {
  std::string out = tmp.Path("args");
  std::string script = tmp.Path("count.sh");
  // The script writes its argument count and first two arguments to a file and exits with 3, so
  // one run shows both the splitting and the exit status handed back.
  WriteFile(script, "#!/bin/sh\necho \"$#:$1:$2\" > " + out + "\nexit 3\n");
  platform::SetMode(script, 0755);
  EXPECT_EQ(RunProgram(script + "   one \t  two   "), 3);
  EXPECT_EQ(ReadFile(out), "2:one:two\n");
  EXPECT_EQ(RunProgram("sh -c true"), 0);  // found through PATH
  EXPECT_EQ(RunProgram("no-such-program-bravik x"), -1);
  EXPECT_EQ(RunProgram("   "), -1);
}

TEST(DigitTest, Table) {
  EXPECT_EQ(IsNumber(""), 1);
  EXPECT_EQ(IsNumber("0123"), 1);
  EXPECT_EQ(IsNumber("12a"), 0);
  EXPECT_EQ(IsNumber("-1"), 0);
  EXPECT_EQ(IsHexNumber(""), 1);
  EXPECT_EQ(IsHexNumber("00aFc9"), 1);
  // The prefix is refused because 'x' is not a hexadecimal digit.
  EXPECT_EQ(IsHexNumber("0x1"), 0);
  EXPECT_EQ(IsHexNumber("g"), 0);
}

}  // namespace
