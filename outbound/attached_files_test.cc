/*
 * Checks how the names in a message subject become files on disk, and what the queries and
 * operations then do with those files. The name and subject tests work on strings alone. The
 * others use a fixture with three temporary directories: the inbound one, one allowed as an
 * AttachPath:, and one that is neither. Results are read from return values, the files left on
 * disk, the message's subject and the captured log. The settings are reached through global
 * accessors, which SetUp fills before a fixture test runs.
 */
#include "outbound/attached_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/config_reader.h"
#include "core/log_stream.h"
#include "message/cmsg.h"
#include "outbound/outbound_settings.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::Exists;
using testutil::LogCapture;
using testutil::ReadFile;
using testutil::WriteFile;

// Names are copied into strings, so the result does not depend on the subject staying alive. The
// visitor accepts every name, which keeps the walk going to the end; a blank subject gives an
// empty list.
std::vector<std::string> Names(std::string_view subject) {
  std::vector<std::string> out;
  ForEachAttachName(subject, [&](std::string_view n) {
    out.emplace_back(n);
    return true;
  });
  return out;
}

TEST(AttachNamesTest, BlanksSeparateNames) {
  EXPECT_EQ(Names("  a.zip  b.txt  "), (std::vector<std::string>{"a.zip", "b.txt"}));
  EXPECT_EQ(Names("a\tb"), (std::vector<std::string>{"a\tb"}));  // a tab belongs to the name
  EXPECT_EQ(ForEachAttachName("   ", [](std::string_view) { return true; }), 0);
  EXPECT_EQ(ForEachAttachName("", [](std::string_view) { return true; }), 0);
  int seen = 0;
  // The visitor returns true for "a" (1 < 2) and false for "b" (2 < 2), so "c" is not visited and
  // the result is 0.
  EXPECT_EQ(ForEachAttachName("a b c", [&](std::string_view) { return ++seen < 2; }), 0);
  EXPECT_EQ(seen, 2);  // the walk stops at the name the visitor refused
}

TEST(AttachNamesTest, NewSubject) {
  LogCapture log;
  struct Case {
    std::string subject;
    const char* dir;
    const char* expected;  // null: refused
  } cases[] = {
      {"/in/x.zip y.txt", "/out", "/out/x.zip /out/y.txt"},
      {"/in/x.zip y.txt", "/out/", "/out/x.zip /out/y.txt"},
      {"/a/b.zip /c/d.zip", "", "b.zip d.zip"},             // an empty directory strips the paths
      {"C:\\FIDO\\FILE.ZIP", "/files", "/files/FILE.ZIP"},  // DOS paths give their file part
      {"  ", "/out", nullptr},                              // no names
      {std::string(65, 'n'), "/out", "/out/nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
  };
  // The last row tests a long name that still fits: "/out/" and 65 letters make 70 characters.
  for (const Case& c : cases) {
    // The marker value shows that a refused subject leaves the output string as it was.
    std::string out = "unchanged";
    const int ok = NewAttachSubject(c.subject, c.dir, out);
    if (c.expected == nullptr) {
      EXPECT_EQ(ok, 0) << c.subject;
      EXPECT_EQ(out, "unchanged");
    } else {
      EXPECT_EQ(ok, 1) << c.subject;
      EXPECT_EQ(out, c.expected) << c.subject;
    }
  }
}

TEST(AttachNamesTest, NewSubjectLengthLimit) {
  LogCapture log;
  std::string out;
  // "/d/" and a name: 71 characters fit, 72 do not.
  EXPECT_EQ(NewAttachSubject(std::string(68, 'a'), "/d", out), 1);
  EXPECT_EQ(out.size(), 71u);
  EXPECT_EQ(NewAttachSubject(std::string(69, 'a'), "/d", out), 0);
  // The whole console is compared, so the 71-character call before must have logged nothing.
  EXPECT_EQ(log.console, "New subject too long. '/d/" + std::string(69, 'a') + "'\n");
}

// Each directory holds a file of its own: a.zip (4 bytes) inbound, report.txt in the allowed
// directory, secret outside both. Which file is found or touched therefore tells where a name was
// resolved.
class AttachedFilesTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    Log().SetLogLevel(9);
    inbound = tmp.Path("in");
    send = tmp.Path("send");
    outside = tmp.Path("outside");
    WriteFile(inbound + "/a.zip", "AAAA");
    WriteFile(send + "/report.txt", "report");
    WriteFile(outside + "/secret", "secret");
    // This setting ends in a slash and the AttachPath: entry does not; the paths expected in the
    // tests have a single slash in both cases.
    OutboundCfg().fileInbound = inbound + "/";
    AttachCfg().attachPaths.push_back(send);
  }
  // Sets the flag as a real attach message would have it, though the functions under test only
  // look at the subject.
  cMSG Msg(const std::string& subject) {
    cMSG m;
    m.SetSubject(subject);
    m.flags.Set(MsgFlag::FileAttached);
    return m;
  }
  std::string inbound, send, outside;
  LogCapture log;
};

TEST_F(AttachedFilesTest, ResolveBareNames) {
  EXPECT_EQ(ResolveAttach("a.zip"), inbound + "/a.zip");
  EXPECT_EQ(ResolveAttach("A.ZIP"), inbound + "/a.zip");  // the case on disk is found
  // A name with no file behind it still gives a path, so callers can report where they looked.
  EXPECT_EQ(ResolveAttach("new.zip"), inbound + "/new.zip");
  EXPECT_EQ(ResolveAttach(".."), "");
  EXPECT_EQ(ResolveAttach("a\x0d.zip"), "");  // would inject a line into a file list
  OutboundCfg().fileInbound.clear();
  // Never relative to the current directory, which holds the configuration.
  EXPECT_EQ(ResolveAttach("a.zip"), "");
}

// A path from a subject is used only inside FileInbound: and the AttachPath:
// directories; any other path stands for its file part in FileInbound:.
TEST_F(AttachedFilesTest, ResolvePaths) {
  EXPECT_EQ(ResolveAttach(send + "/report.txt"), send + "/report.txt");
  EXPECT_EQ(ResolveAttach(inbound + "/a.zip"), inbound + "/a.zip");
  // A missing file inside an allowed directory keeps its path too; only its place matters, not its
  // existence.
  EXPECT_EQ(ResolveAttach(send + "/missing.txt"), send + "/missing.txt");
  log.console.clear();
  // The file part "secret" is looked for inbound instead, and the result is a path even though no
  // such file is there.
  EXPECT_EQ(ResolveAttach(outside + "/secret"), inbound + "/secret");
  EXPECT_NE(log.console.find("outside the allowed directories: '" + outside + "/secret'"), std::string::npos);
  EXPECT_EQ(ResolveAttach("/etc/shadow"), inbound + "/shadow");
  // The text begins with the allowed directory, but resolving ".." leads to the outside one, so
  // comparing prefixes of the raw path would not be enough.
  EXPECT_EQ(ResolveAttach(send + "/../outside/secret"), inbound + "/secret");
  EXPECT_EQ(ResolveAttach("C:\\BBS\\BRAVIK.CFG"), inbound + "/BRAVIK.CFG");
  EXPECT_EQ(ResolveAttach(send), inbound + "/send");  // the directory itself is not inside it
  ASSERT_EQ(symlink((outside + "/secret").c_str(), (send + "/link").c_str()), 0);
  // The redirected path keeps the link's own name, "link", not the name of its target, "secret".
  EXPECT_EQ(ResolveAttach(send + "/link"), inbound + "/link");  // links are followed before the test
  ASSERT_EQ(symlink(outside.c_str(), (send + "/dirlink").c_str()), 0);
  // The last part does not exist, yet the linked directory before it is still followed and found
  // to lie outside.
  EXPECT_EQ(ResolveAttach(send + "/dirlink/new"), inbound + "/new");
  // Without FileInbound: the line names no empty path.
  OutboundCfg().fileInbound.clear();
  log.console.clear();
  EXPECT_EQ(ResolveAttach("c:\\fido\\pnt1998.zip"), "");
  EXPECT_NE(log.console.find("directories: 'c:\\fido\\pnt1998.zip', not used\n"), std::string::npos) << log.console;
  // With no inbound directory there is no second path to log, so an empty pair of quotes must not
  // appear.
  EXPECT_EQ(log.console.find("''"), std::string::npos) << log.console;
}

// A remote message naming a system file must not make the actions touch it.
TEST_F(AttachedFilesTest, RemoteSubjectCannotReachOtherFiles) {
  // The first name is redirected to inbound/secret, which does not exist; the second is a real
  // inbound file. One call thus covers a skipped name and a deleted one.
  cMSG m = Msg(outside + "/secret a.zip");
  EXPECT_EQ(DeleteAttaches(m), 1);
  EXPECT_TRUE(Exists(outside + "/secret"));
  EXPECT_FALSE(Exists(inbound + "/a.zip"));
  EXPECT_NE(log.console.find("   File not found: '" + inbound + "/secret'"), std::string::npos);
  EXPECT_NE(log.console.find("   Delete: '" + inbound + "/a.zip'"), std::string::npos);

  const std::string dest = tmp.Path("dest");
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  cMSG m2 = Msg(outside + "/secret");
  // Success here means that nothing failed, not that a file was moved: the only name is missing
  // inbound and is passed over.
  EXPECT_EQ(MoveAttaches(m2, dest), 1);
  EXPECT_EQ(ReadFile(outside + "/secret"), "secret");
  EXPECT_FALSE(Exists(dest + "/secret"));
  EXPECT_EQ(CopyAttaches(Msg(outside + "/secret"), dest), 1);
  EXPECT_FALSE(Exists(dest + "/secret"));
  EXPECT_EQ(AttachesExist(Msg(outside + "/secret")), 0);
}

// A sysop's own file in an AttachPath: directory is found where it is.
TEST_F(AttachedFilesTest, AllowedPathIsUsed) {
  const std::string dest = tmp.Path("dest");
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  cMSG m = Msg(send + "/report.txt");
  EXPECT_EQ(AttachesExist(m), 1);
  // Copying leaves the subject alone, so the same message still names the original when it is
  // deleted below.
  EXPECT_EQ(CopyAttaches(m, dest), 1);
  EXPECT_EQ(ReadFile(dest + "/report.txt"), "report");
  EXPECT_NE(log.console.find("   Copy: '" + send + "/report.txt' ==> " + dest + "/\n"), std::string::npos);
  EXPECT_EQ(DeleteAttaches(m), 1);
  EXPECT_FALSE(Exists(send + "/report.txt"));
}

TEST_F(AttachedFilesTest, MoveAndCopyOntoItselfKeepTheFile) {
  cMSG m = Msg("a.zip");
  // The target is the source itself. It must be neither truncated by the copy nor stored again
  // under a numbered name.
  EXPECT_EQ(CopyAttaches(m, inbound), 1);
  EXPECT_EQ(ReadFile(inbound + "/a.zip"), "AAAA");
  EXPECT_EQ(MoveAttaches(m, inbound), 1);
  EXPECT_EQ(ReadFile(inbound + "/a.zip"), "AAAA");
  // The file stayed where it was, but the subject still changes from the bare name to the full
  // path.
  EXPECT_STREQ(m.subject, (inbound + "/a.zip").c_str());
}

TEST_F(AttachedFilesTest, MoveSkipsMissingFilesAndRenamesAll) {
  // The short name helps the new subject fit: the directory appears twice beside 16 other
  // characters, so its path may have at most 27 characters to stay within 71.
  const std::string dest = tmp.Path("d");
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  cMSG m = Msg("gone.zip a.zip");
  EXPECT_EQ(MoveAttaches(m, dest), 1);
  EXPECT_EQ(ReadFile(dest + "/a.zip"), "AAAA");
  EXPECT_FALSE(Exists(inbound + "/a.zip"));
  // The missing file's name is rewritten as well, since the subject is changed as a whole and not
  // per moved file.
  EXPECT_STREQ(m.subject, (dest + "/gone.zip " + dest + "/a.zip").c_str());
  EXPECT_NE(log.console.find("   File not found: '" + inbound + "/gone.zip'"), std::string::npos);
  EXPECT_NE(log.console.find("   Move: '" + inbound + "/a.zip' ==> " + dest + "/\n"), std::string::npos);
}

// The subject is checked before any file moves.
TEST_F(AttachedFilesTest, MoveWithTooLongSubjectMovesNothing) {
  // Three names under a directory whose last part has 40 letters need over 120 characters,
  // whatever the temporary path is.
  const std::string dest = tmp.Path(std::string(40, 'd'));
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  cMSG m = Msg("a.zip a.zip a.zip");
  EXPECT_EQ(MoveAttaches(m, dest), 0);
  EXPECT_TRUE(Exists(inbound + "/a.zip"));
  EXPECT_STREQ(m.subject, "a.zip a.zip a.zip");
  EXPECT_NE(log.console.find("New subject too long. '"), std::string::npos);
}

TEST_F(AttachedFilesTest, ChangePathWritesSubjectOnly) {
  cMSG m = Msg(outside + "/secret a.zip");
  // Only the file parts are used, without resolving: the outside path is not redirected, and no
  // file has to exist in the new directory.
  EXPECT_EQ(ChangeAttachPath(m, "/files"), 1);
  EXPECT_STREQ(m.subject, "/files/secret /files/a.zip");
  EXPECT_EQ(ChangeAttachPath(m, ""), 1);
  EXPECT_STREQ(m.subject, "secret a.zip");
  cMSG none = Msg("  ");
  EXPECT_EQ(ChangeAttachPath(none, "/files"), 0);
}

TEST_F(AttachedFilesTest, ExistAndSizes) {
  WriteFile(inbound + "/.hidden", "123456");
  uint32_t total = 0;
  EXPECT_EQ(AttachesExist(Msg("a.zip .hidden")), 1);
  // 4 bytes of a.zip and 6 of .hidden make 10.
  EXPECT_TRUE(SumAttachSizes(Msg("a.zip .hidden missing"), total));
  EXPECT_EQ(total, 10u);  // a missing file adds nothing
  OutboundCfg().skipHiddenFiles = true;
  EXPECT_EQ(AttachesExist(Msg("a.zip .hidden")), 0);
  EXPECT_EQ(AttachSize(Msg("a.zip .hidden")), 10u);  // hidden files still count in the size
  EXPECT_EQ(AttachesExist(Msg("a.zip missing")), 0);
  EXPECT_EQ(AttachesExist(Msg("in")), 0);  // not a regular file
  EXPECT_EQ(AttachesExist(Msg(" ")), 0);
  EXPECT_FALSE(SumAttachSizes(Msg(" "), total));
  EXPECT_EQ(AttachSize(Msg(" ")), 0u);
}

TEST_F(AttachedFilesTest, DeleteFailureStops) {
  // A file in a directory without write permission cannot be deleted: the
  // walk stops there.
  if (geteuid() == 0) GTEST_SKIP() << "root deletes files in read-only directories";
  const std::string locked = tmp.Path("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  WriteFile(locked + "/b.zip", "B");
  // Allowing the directory makes its path be used as written; otherwise b.zip would be looked for
  // inbound and merely be missing.
  AttachCfg().attachPaths.push_back(locked);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  // The file that cannot be deleted comes first, so a.zip surviving proves that the walk ended
  // there.
  EXPECT_EQ(DeleteAttaches(Msg(locked + "/b.zip a.zip")), 0);
  // Write permission is given back so that the temporary directory can be cleaned up.
  chmod(locked.c_str(), 0755);
  EXPECT_TRUE(Exists(inbound + "/a.zip"));
  EXPECT_NE(log.console.find("   Unable to delete: '" + locked + "/b.zip'"), std::string::npos);
}

TEST_F(AttachedFilesTest, AttachPathKeyword) {
  AttachCfg().attachPaths.clear();
  Log().SetLogLevel(2);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The relative "send/" below is meant to be found from the temporary directory. The old
  // directory is restored before the results are checked.
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  // Two keywords on one line check that the handler consumes just its own parameter. The stored
  // paths are absolute, without the trailing slash or the quotes.
  const int rc = Reader().ParseLineForTest("AttachPath: send/ AttachPath: \"" + outside + "\"");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rc, 0) << log.console;
  EXPECT_EQ(AttachCfg().attachPaths, (std::vector<std::string>{send, outside}));
  log.console.clear();
  EXPECT_EQ(Reader().ParseLineForTest("AttachPath: nowhere"), -1);
  EXPECT_EQ(log.console,
            "Error in 'test.cfg' Line: 1\nAttachPath: nowhere\n                   ^ Attach directory not found.\n");
  log.console.clear();
  EXPECT_EQ(Reader().ParseLineForTest("AttachPath:"), -1);
  EXPECT_EQ(log.console,
            "Error in 'test.cfg' Line: 1\nAttachPath:\n           ^ Missed parameter: Attach directory name.\n");
}

}  // namespace
