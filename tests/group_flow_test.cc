// How the mask groups of a ScanDir go on after their actions, run through
// the program on real *.MSG directories and an outbound: a route that packs
// nothing keeps the rest of its group from running, and a message that has
// left its base is not given to later groups.
#include <gtest/gtest.h>

#include <string>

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
    return RunBravik({"-c", "bravik.cfg"}, tmp.path());
  }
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

}  // namespace
