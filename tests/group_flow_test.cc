// How the mask groups of a ScanDir go on after their actions, run through
// the program on real *.MSG directories and an outbound: a route that packs
// nothing keeps the rest of its group from running, and a message that has
// left its base is not given to later groups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bases/msg_test_files.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::Exists;
using testutil::ReadFile;
using testutil::RunBravik;
using testutil::WriteFile;

class GroupFlowTest : public testutil::BravikTest {
 protected:
  // Netmail from 2:5020/1 to 2:5020/2 as <dir>/<n>.msg.
  void PutNetmail(const std::string& dir, int n) {
    msgtest::RawHeader h;
    h.subject = "Message " + std::to_string(n);
    h.origNet = h.destNet = 5020;
    h.origNode = 1;
    h.destNode = 2;
    WriteFile(tmp.Path(dir + "/" + std::to_string(n) + ".msg"),
              msgtest::MsgBytes(h, "\x01INTL 2:5020/2 2:5020/1\rText\r"));
  }
  testutil::RunResult Run(const std::string& rules, const std::string& kill = "ALWAYS") {
    WriteFile(tmp.Path("bravik.cfg"), testutil::BaseConfig() + "LogFile: bravik.log\nLogLevel: 2\n" +
                                          "Outbound: out\nKillRoutedMessage: " + kill + "\n" + rules);
    std::filesystem::create_directories(tmp.Path("out"));
    if (foreign_.empty()) return RunBravik({"-c", "bravik.cfg"}, tmp.path());
    if (geteuid() != 0) {
      // Our own files, made read-only, stand for another user's.
      for (const std::string& f : foreign_) chmod(f.c_str(), std::filesystem::is_directory(f) ? 0555 : 0444);
      return RunBravik({"-c", "bravik.cfg"}, tmp.path());
    }
    // As root the tree becomes nobody's and the run is nobody's: the
    // foreign files stay root's.
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) {
      if (!IsForeign(e.path().string())) {
        EXPECT_EQ(lchown(e.path().c_str(), 65534, 65534), 0);
      }
    }
    EXPECT_EQ(chown(tmp.path().c_str(), 65534, 65534), 0);
    return testutil::RunCommand(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", BRAVIK_BINARY, "-c", "bravik.cfg"},
        tmp.path());
  }
  // The file (or directory) belongs to another user for the next runs.
  void Foreign(const std::string& path) { foreign_.push_back(path); }
  bool IsForeign(const std::string& path) const {
    for (const std::string& f : foreign_)
      if (f == path) return true;
    return false;
  }
  void ForgetForeign() {
    for (const std::string& f : foreign_) chmod(f.c_str(), 0755);
    foreign_.clear();
  }
  std::vector<std::string> foreign_;
};

// Whatever stands in the outbound for 2:5020/2, the message that was not
// packed is neither deleted nor moved by the actions behind the Route.
TEST_F(GroupFlowTest, AnUnpackedMessageStaysForTheNextRun) {
  struct Case {
    const char* what;
    const char* file;  // put into out/ before the run
    std::string bytes;
    const char* reason;
    int status;  // a busy node or a packet being written waits; a damaged packet is a failure
  } cases[] = {
      {"busy", "139c0002.bsy", "", "2:5020/2 is Busy now.", 0},
      {"null", "139c0002.cut", "", "?UT file for address 2:5020/2 is null size.", 0},
      {"short", "139c0002.cut", std::string(30, '\0'), "?UT file for address 2:5020/2 is invalid.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tmp.Path("net"));
    std::filesystem::remove_all(tmp.Path("out"));
    std::filesystem::remove_all(tmp.Path("archive"));
    PutNetmail("net", 1);
    PutNetmail("net", 2);
    WriteFile(tmp.Path(std::string("out/") + c.file), c.bytes);
    WriteFile(tmp.Path("archive/.keep"), "");
    // Message 1 goes to the node that cannot take it; message 2 is only
    // archived, so the scan is seen to go on.
    testutil::RunResult r =
        Run("ScanDir: net\n"
            "Mask: * * * * \"Message 1\" *\n"
            "Action: Route Crash 2:5020/2\n"
            "Action: Move archive\n"
            "Action: Delete\n"
            "Mask: * * * * \"Message 2\" *\n"
            "Action: Move archive\n");
    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Message net/1.msg not routed: the rest of its actions wait for the next run."),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(Exists(tmp.Path("net/1.msg")));
    EXPECT_FALSE(Exists(tmp.Path("net/2.msg")));
    EXPECT_TRUE(Exists(tmp.Path("archive/1.msg")));  // message 2, the only one archived
    EXPECT_FALSE(Exists(tmp.Path("archive/2.msg")));
  }
}

// With the node free the same group routes and then runs its other actions.
TEST_F(GroupFlowTest, APackedMessageRunsTheRestOfItsGroup) {
  PutNetmail("net", 1);
  WriteFile(tmp.Path("archive/.keep"), "");
  testutil::RunResult r =
      Run("ScanDir: net\n"
          "Mask: * * * * * *\n"
          "Action: Route Crash 2:5020/2\n"
          "Action: Move archive\n",
          "NEVER");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Exists(tmp.Path("out/139c0002.cut")));
  EXPECT_TRUE(Exists(tmp.Path("archive/1.msg")));
  EXPECT_FALSE(Exists(tmp.Path("net/1.msg")));
}

// A *Mask: group that deletes or moves the message, then a group that would
// rewrite it: the later group is passed over, the scan goes on with the next
// message and the next ScanDir.
TEST_F(GroupFlowTest, AMessageGoneFromItsBaseMeetsNoLaterGroup) {
  for (const char* first : {"Delete", "Move archive", "Route Normal 2:5020/2"}) {
    SCOPED_TRACE(first);
    for (const char* d : {"net", "more", "archive", "out"}) std::filesystem::remove_all(tmp.Path(d));
    PutNetmail("net", 1);
    PutNetmail("net", 2);
    PutNetmail("more", 1);
    WriteFile(tmp.Path("archive/.keep"), "");
    testutil::RunResult r = Run(std::string("ScanDir: net\n*Mask: * * * * \"Message 1\" *\nAction: ") + first +
                                "\n"
                                "Mask: * * * * * *\n"
                                "Action: Rewrite * * * * \"Rewritten\" *\n"
                                "ScanDir: more\n"
                                "Mask: * * * * * *\n"
                                "Action: Rewrite * * * * \"Rewritten\" *\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Error rewriting message"), std::string::npos) << r.out;
    EXPECT_FALSE(Exists(tmp.Path("net/1.msg")));
    EXPECT_NE(ReadFile(tmp.Path("net/2.msg")).find("Rewritten"), std::string::npos);
    EXPECT_NE(ReadFile(tmp.Path("more/1.msg")).find("Rewritten"), std::string::npos);
  }
}

// The natural pattern: a *Mask: group routes what it can, a catch-all group
// behind it handles the rest. A message whose route packed nothing is
// touched by no later group in this run, and the next run routes it.
TEST_F(GroupFlowTest, AMessageThatWaitsMeetsNoLaterGroup) {
  struct Trouble {
    const char* what;
    const char* reason;
    int status;  // a busy node waits; trouble with the node's files is a failure
  } troubles[] = {
      {"busy", "2:5020/2 is Busy now.", 0},
      {"damaged", "?UT file for address 2:5020/2 is invalid.", 1},
      {"unwritable", "2:5020/2 set aside for this run: '", 1},
  };
  const char* laters[] = {"Delete", "Move archive", "Copy archive", "Rewrite * * * * \"Rewritten\" *"};
  for (const Trouble& t : troubles) {
    for (const char* later : laters) {
      SCOPED_TRACE(std::string(t.what) + ", then " + later);
      for (const char* d : {"net", "out", "archive"}) std::filesystem::remove_all(tmp.Path(d));
      PutNetmail("net", 1);
      const std::string before = ReadFile(tmp.Path("net/1.msg"));
      WriteFile(tmp.Path("archive/.keep"), "");
      const std::string what = t.what;
      if (what == "busy") WriteFile(tmp.Path("out/139c0002.bsy"), "");
      if (what == "damaged") WriteFile(tmp.Path("out/139c0002.cut"), std::string(30, '\0'));
      if (what == "unwritable") std::filesystem::create_directories(tmp.Path("out/139c0002.cut"));
      const std::string rules = std::string("ScanDir: net\n*Mask: * * * * * *\nAction: Route Crash 2:5020/2\n") +
                                "Mask: * * * * * *\nAction: " + later + "\n";
      testutil::RunResult r = Run(rules);
      ASSERT_EQ(r.status, t.status) << r.out << r.err;
      EXPECT_NE(r.out.find(t.reason), std::string::npos) << r.out;
      EXPECT_EQ(ReadFile(tmp.Path("net/1.msg")), before);
      EXPECT_FALSE(Exists(tmp.Path("archive/1.msg")));
      EXPECT_FALSE(Exists(tmp.Path("net/2.msg")));

      // The node free again: the next run routes it, and the catch-all
      // group never sees it.
      std::filesystem::remove_all(tmp.Path("out"));
      r = Run(rules);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_FALSE(Exists(tmp.Path("net/1.msg")));
      EXPECT_FALSE(Exists(tmp.Path("archive/1.msg")));
      EXPECT_NE(ReadFile(tmp.Path("out/139c0002.cut")).find("Message 1"), std::string::npos);
    }
  }
}

// A packet of another user, read-only to this run: its node is set aside
// with one line that names the file and the system's reason, its mail
// waits, the other nodes are routed, and the run ends with status 1.
TEST_F(GroupFlowTest, OneNodesTroubleStaysWithThatNode) {
  PutNetmail("net", 1);
  PutNetmail("net", 3);  // to 2:5020/2 as well
  msgtest::RawHeader h;
  h.subject = "Message 2";
  h.origNet = h.destNet = 5020;
  h.origNode = 1;
  h.destNode = 3;
  WriteFile(tmp.Path("net/2.msg"), msgtest::MsgBytes(h, "\x01INTL 2:5020/3 2:5020/1\rText\r"));
  // A packet with one message, left by another program.
  WriteFile(tmp.Path("other/net/1.msg"), ReadFile(tmp.Path("net/1.msg")));
  WriteFile(tmp.Path("other.cfg"), testutil::BaseConfig() +
                                       "Outbound: out\nCreateMissingBase\nScanDir: other/net\nMask: * * * * * *\n"
                                       "Action: Route Normal 2:5020/2\n");
  ASSERT_EQ(RunBravik({"-c", "other.cfg"}, tmp.path()).status, 0);
  const std::string packet = tmp.Path("out/139c0002.out");
  const std::string old = ReadFile(packet);
  ASSERT_FALSE(old.empty());
  Foreign(packet);
  testutil::RunResult r = Run("ScanDir: net\nMask: * * * * * *\nAction: Route Normal %\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("2:5020/2 set aside for this run: '" + packet + "': Permission denied\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("2:5020/2 is set aside for this run. Message net/3.msg skipped.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("bravik: status 1: message net/1.msg could not be routed to 2:5020/2: '" + packet +
                            "': Permission denied",
                        0),
            0u)
      << r.err;
  EXPECT_TRUE(Exists(tmp.Path("net/1.msg")));
  EXPECT_TRUE(Exists(tmp.Path("net/3.msg")));
  EXPECT_FALSE(Exists(tmp.Path("net/2.msg")));
  EXPECT_NE(ReadFile(tmp.Path("out/139c0003.out")).find("Message 2"), std::string::npos);
  EXPECT_EQ(ReadFile(packet), old);
  EXPECT_FALSE(Exists(tmp.Path("out/139c0002.bsy")));
}

// The outbound itself unwritable: every node would meet it, so the scan
// stops as before, and the line names the flag and the reason.
TEST_F(GroupFlowTest, AnUnwritableOutboundStopsTheScan) {
  PutNetmail("net", 1);
  PutNetmail("net", 2);
  std::filesystem::create_directories(tmp.Path("out"));
  Foreign(tmp.Path("out"));
  testutil::RunResult r = Run("ScanDir: net\nMask: * * * * * *\nAction: Route Normal %\n");
  ForgetForeign();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Unable to create busy flag '" + tmp.Path("out/139c0002.bvk") +
                       "': Permission denied\nError routing message net/1.msg to 2:5020/2\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("net/2.msg"), std::string::npos) << r.out;  // the scan stopped
  EXPECT_TRUE(Exists(tmp.Path("net/1.msg")));
  EXPECT_TRUE(Exists(tmp.Path("net/2.msg")));
}

// A run as root (right after installing) writes into an outbound of the
// mailer's user: its packets, lists, directories and flags are that user's,
// so that the next run as that user (and the mailer) can write them.
TEST_F(GroupFlowTest, FilesOfARunAsRootBelongToTheDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  msgtest::RawHeader h;
  h.subject = "report.zip";
  h.attr = 0x0010;  // file attached
  h.origNet = h.destNet = 5020;
  h.origNode = 1;
  h.destNode = 2;
  WriteFile(tmp.Path("net/1.msg"), msgtest::MsgBytes(h, "\x01INTL 2:5020/2 2:5020/1\r\x01TOPT 1\rText\r"));
  WriteFile(tmp.Path("in/report.zip"), "zip");
  std::filesystem::create_directories(tmp.Path("out"));
  ASSERT_EQ(chown(tmp.Path("out").c_str(), 65534, 65534), 0);
  WriteFile(tmp.Path("root.cfg"), testutil::BaseConfig() + "Outbound: out\nFileInbound: in\nScanDir: net\n" +
                                      "Mask: * * * * * *\nAction: Route Normal %\n");
  testutil::RunResult r = RunBravik({"-c", "root.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string line =
      "Running as root: a new file in a directory of another user gets that directory's owner "
      "and group.\n";
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << r.out;  // once
  for (const char* made : {"out/139c0002.pnt", "out/139c0002.pnt/00000001.out", "out/139c0002.pnt/00000001.flo"}) {
    struct stat st {};
    ASSERT_EQ(stat(tmp.Path(made).c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, 65534u) << made;
    EXPECT_EQ(st.st_gid, 65534u) << made;
  }
  EXPECT_FALSE(Exists(tmp.Path("out/139c0002.pnt/00000001.bsy")));
  // The mailer's user routes into the same node's packet and list next
  // (its own configuration, base and state; the outbound as root left it).
  h.subject = "Second";
  h.attr = 0;
  WriteFile(tmp.Path("net/2.msg"), msgtest::MsgBytes(h, "\x01INTL 2:5020/2 2:5020/1\r\x01TOPT 1\rText\r"));
  WriteFile(tmp.Path("user.cfg"), testutil::BaseConfig() + "Outbound: out\nStateDir: user-state\nScanDir: net\n" +
                                      "Mask: * * * * * *\nAction: Route Normal %\n");
  for (const char* mine : {"", "net", "net/2.msg", "user.cfg"}) {
    ASSERT_EQ(chown(tmp.Path(mine).c_str(), 65534, 65534), 0) << mine;
  }
  r = testutil::RunCommand(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", BRAVIK_BINARY, "-c", "user.cfg"},
      tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Exists(tmp.Path("net/2.msg")));
  EXPECT_NE(ReadFile(tmp.Path("out/139c0002.pnt/00000001.out")).find("Second"), std::string::npos);
}

}  // namespace
