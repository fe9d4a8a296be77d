/*
 * Exercises the platform layer against a real directory tree, real child processes and real locks,
 * with path and wildcard rules checked from tables. The file tests share a fixture whose temporary
 * directory, tmp, holds the files they create. Several calls report their cause through errno, so
 * errno is read straight after the call that sets it. The fault plan and the clock are
 * process-wide, and the tests that change them put them back before they end.
 */
#include "core/platform.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "app/state.h"
#include "core/settings.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::BravikTest;
using testutil::WriteFile;

TEST(PlatformPathTest, Table) {
  EXPECT_EQ(platform::NormalizePath("c:\\fido\\out\\"), "c:/fido/out/");
  struct Case {
    const char* path;
    bool absolute;
    const char* file;
    const char* dir;
  } cases[] = {
      {"/var/fido/in/a.pkt", true, "a.pkt", "/var/fido/in"},
      {"\\fido\\IN\\A.PKT", true, "A.PKT", "\\fido\\IN"},
      {"C:\\FIDO\\A.ZIP", false, "A.ZIP", "C:\\FIDO"},
      {"C:A.ZIP", false, "A.ZIP", ""},
      {"a.zip", false, "a.zip", ""},
      {"/a.zip", true, "a.zip", "/"},
      {"dir/", false, "", "dir"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IsAbsolute(c.path), c.absolute) << c.path;
    EXPECT_EQ(platform::FilePart(c.path), c.file) << c.path;
    EXPECT_EQ(platform::DirPart(c.path), c.dir) << c.path;
  }
  EXPECT_EQ(platform::JoinPath("/out/", "/x.flo"), "/out/x.flo");
  EXPECT_EQ(platform::JoinPath("", "x.flo"), "x.flo");
  EXPECT_EQ(platform::MakeAbsolute("/a/./b/../c\\d"), "/a/c/d");
  EXPECT_EQ(platform::StripTrailingSlash("/out//"), "/out");
  EXPECT_EQ(platform::StripTrailingSlash("/"), "/");
}

TEST(PlatformPatternTest, CaseBlindWildcards) {
  // A pattern ending in .* also matches a name with no dot, so README fits *.* and OUT fits out.*,
  // but outbound does not fit OUT.*, for the text before the dot must match whole. A ? needs
  // exactly one character, a * may take none.
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"1.msg", "*.MSG", true},
      {"1.MSG", "*.msg", true},
      {"1.msgx", "*.MSG", false},
      {"00de000c.OUT", "*.?UT", true},
      {"00de000c.flo", "*.?LO", true},
      {"README", "*.*", true},
      {"out.00a", "OUT.*", true},
      {"OUT", "out.*", true},
      {"outbound", "OUT.*", false},
      {"", "*", true},
      {"a", "?", true},
      {"", "?", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::MatchPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

class PlatformFsTest : public BravikTest {};

TEST_F(PlatformFsTest, ListingAndResolvingIgnoreCase) {
  WriteFile(tmp.Path("2.msg"), "b");
  WriteFile(tmp.Path("1.MSG"), "a");
  WriteFile(tmp.Path(".hidden.msg"), "");
  WriteFile(tmp.Path("x.txt"), "");
  platform::MakeDir(tmp.Path("sub.msg"));
  std::vector<platform::DirEntry> list;
  ASSERT_TRUE(platform::ListDir(tmp.path(), "*.MsG", list));
  // x.txt is left out; the hidden file and the directory count as matches like the others. The
  // entries are expected in name order, not in the order of creation above.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, ".hidden.msg");
  EXPECT_TRUE(list[0].info.hidden);
  EXPECT_EQ(list[1].name, "1.MSG");
  EXPECT_EQ(list[1].info.size, 1u);
  EXPECT_EQ(list[2].name, "2.msg");
  EXPECT_TRUE(list[3].info.isDir);
  EXPECT_FALSE(platform::ListDir(tmp.Path("none"), "*", list));

  EXPECT_EQ(platform::ResolveName(tmp.path(), "1.msg"), tmp.Path("1.MSG"));
  EXPECT_EQ(platform::ResolvePath(tmp.Path("2.MSG")), tmp.Path("2.msg"));
  // Nothing matches 3.msg in any case, so the name comes back as asked, joined to the directory.
  EXPECT_EQ(platform::ResolveName(tmp.path(), "3.msg"), tmp.Path("3.msg"));
  WriteFile(tmp.Path("2.MSG"), "exact");  // the exact name wins
  EXPECT_EQ(platform::ResolveName(tmp.path(), "2.MSG"), tmp.Path("2.MSG"));
}

TEST_F(PlatformFsTest, RenameNoReplaceRefusesAnExistingTarget) {
  WriteFile(tmp.Path("a.bvk"), "mine");
  WriteFile(tmp.Path("a.bsy"), "theirs");
  // The refused rename must leave both files as they were, with EEXIST to tell a taken name from
  // other failures; the next rename shows that the source survived.
  EXPECT_FALSE(platform::RenameNoReplace(tmp.Path("a.bvk"), tmp.Path("a.bsy")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testutil::ReadFile(tmp.Path("a.bsy")), "theirs");
  EXPECT_TRUE(platform::RenameNoReplace(tmp.Path("a.bvk"), tmp.Path("b.bsy")));
  EXPECT_EQ(testutil::ReadFile(tmp.Path("b.bsy")), "mine");
  EXPECT_FALSE(testutil::Exists(tmp.Path("a.bvk")));
  EXPECT_TRUE(platform::RenameReplace(tmp.Path("b.bsy"), tmp.Path("a.bsy")));
  EXPECT_EQ(testutil::ReadFile(tmp.Path("a.bsy")), "mine");

  platform::File f = platform::Open(tmp.Path("a.bsy"), platform::OpenMode::CreateNew);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(PlatformFsTest, TextReaderDropsTheCrBeforeLfAndSplitsLongLines) {
  std::string big(70000, 'x');  // longer than one read buffer: a CR LF across the buffer edge
  big[65535] = '\r';
  big[65536] = '\n';
  WriteFile(tmp.Path("t.txt"), "one\r\ntwo\rthree\n\r\nfour\r\r\n" + big + "abcdefgh\nlast\r");
  platform::TextReader r;
  ASSERT_TRUE(r.Open(tmp.Path("t.txt")));
  std::string line;
  std::vector<std::string> lines;
  while (r.ReadLine(line, 100000)) lines.push_back(line);
  EXPECT_FALSE(r.Error());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "one");
  EXPECT_EQ(lines[1], "two\rthree");  // a lone CR stays
  EXPECT_EQ(lines[2], "");
  // Only the CR next to the LF belongs to the line end, so after "four" one of the two CRs is
  // kept.
  EXPECT_EQ(lines[3], "four\r");
  EXPECT_EQ(lines[4], std::string(65535, 'x'));
  // After the LF at index 65536 come 70000 - 65537 = 4463 letters x, then the 8 of abcdefgh: 4471.
  EXPECT_EQ(lines[5].size(), 70000u - 65537 + 8);
  EXPECT_EQ(lines[6], "last\r");

  WriteFile(tmp.Path("s.txt"), "abcdefg\r\nxy\n");
  ASSERT_TRUE(r.Open(tmp.Path("s.txt")));
  lines.clear();
  while (r.ReadLine(line, 3)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", "g", "xy"}));
  ASSERT_TRUE(r.Open(tmp.Path("s.txt")));
  lines.clear();
  while (r.ReadLine(line, 7)) lines.push_back(line);
  // Seven characters fill the limit before the line end is seen, so the CR LF yields an empty
  // piece of its own.
  EXPECT_EQ(lines, (std::vector<std::string>{"abcdefg", "", "xy"}));
}

TEST_F(PlatformFsTest, FaultPlanFailsTheChosenCall) {
  // The plan counts writes from 1 and fails just the second, so the third goes through and the
  // file holds "ac".
  platform::SetFaultPlan({.failWriteAt = 2});
  platform::File f = platform::Open(tmp.Path("w"), platform::OpenMode::CreateTruncate);
  EXPECT_TRUE(f.Write("a"));
  EXPECT_FALSE(f.Write("b"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(f.Write("c"));
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(testutil::ReadFile(tmp.Path("w")), "ac");

  // The first rename fails, which hits the step of WriteFileAtomic that puts the new content in
  // place. The same call succeeds later because the plan names one rename only.
  platform::SetFaultPlan({.failRenameAt = 1});
  EXPECT_FALSE(platform::WriteFileAtomic(tmp.Path("w"), "new"));
  EXPECT_EQ(testutil::ReadFile(tmp.Path("w")), "ac");  // the old file stays, no temporary left
  std::vector<platform::DirEntry> list;
  platform::ListDir(tmp.path(), "*", list);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_TRUE(platform::WriteFileAtomic(tmp.Path("w"), "new"));
  EXPECT_EQ(testutil::ReadFile(tmp.Path("w")), "new");
  ResetAllState();
  EXPECT_EQ(platform::CurrentFaultPlan().failRenameAt, 0);
}

TEST_F(PlatformFsTest, FileTimesAndAttributes) {
  WriteFile(tmp.Path("f"), "12345");
  ASSERT_TRUE(platform::SetFileTimes(tmp.Path("f"), 100, 200));
  platform::FileInfo i = platform::Stat(tmp.Path("f"));
  EXPECT_EQ(i.atime, 100);
  EXPECT_EQ(i.mtime, 200);
  EXPECT_EQ(i.size, 5u);
  EXPECT_FALSE(i.readOnly);
  ASSERT_TRUE(platform::SetMode(tmp.Path("f"), 0444));
  EXPECT_TRUE(platform::Stat(tmp.Path("f")).readOnly);
  EXPECT_FALSE(platform::Stat(tmp.Path("none")).exists);
  // ModificationTime in core/settings_keywords.cc relies on this errno to tell a missing file from
  // a failed look-up.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(platform::MakeDirs(tmp.Path("a/b/c")));
  EXPECT_TRUE(platform::IsDirectory(tmp.Path("a/b/c")));
}

TEST_F(PlatformFsTest, RunProcessReportsStatusOrNotStarted) {
  EXPECT_EQ(platform::RunProcess({"sh", "-c", "exit 7"}), 7);
  EXPECT_EQ(platform::RunProcess({"true"}), 0);
  // A program that cannot be executed gives -1, not the 127 a shell would return, because the
  // child passes the exec error back through a pipe.
  EXPECT_EQ(platform::RunProcess({"no-such-program-bravik"}), -1);
  EXPECT_EQ(platform::RunProcess({tmp.Path("none")}), -1);
}

// fcntl locks are per process: the lock is taken by a child.
TEST_F(PlatformFsTest, LockOfAnotherProcessIsSeen) {
  WriteFile(tmp.Path("1.msg"), "x");
  platform::File f = platform::Open(tmp.Path("1.msg"), platform::OpenMode::ReadWrite);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_FALSE(platform::IsLockedByOther(f.fd(), true));
  testutil::LockHolder holder(tmp.Path("1.msg"), false);
  ASSERT_TRUE(holder.held());
  EXPECT_TRUE(platform::IsLockedByOther(f.fd(), true));    // a read lock excludes writing
  EXPECT_FALSE(platform::IsLockedByOther(f.fd(), false));  // but not reading
}

TEST(PlatformClockTest, ClockCanBeFixed) {
  platform::SetClock([] { return time_t{42}; });
  EXPECT_EQ(platform::Now(), 42);
  // A null clock makes Now ask the system again; without this the fixed 42 would stay for the
  // tests that follow in this process.
  platform::SetClock(nullptr);
  EXPECT_GT(platform::Now(), 1600000000);
}

}  // namespace
