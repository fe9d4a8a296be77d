// Mask groups on a real *.MSG base through the scan loop: which masks each
// message meets, as the trace at LogLevel 5 shows it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "bases/msg_test_files.h"
#include "core/config_reader.h"
#include "rules/do_list.h"
#include "rules/mask.h"
#include "scan/scan_all.h"
#include "scan/scan_dir.h"
#include "tests/helpers/test_util.h"

namespace {

// A scan of a *.MSG base in tmp, with configuration lines fed straight to the reader. The tests
// compare the filtered trace, not the whole log, so other log lines do not disturb them.
class GroupScanTest : public testutil::BravikTest {
 protected:
  // Writes net/<number>.MSG, where the number decides the file name the trace shows. Kludges are
  // part of `text`: a line that starts with \x01 and ends with \r, put before the body.
  void Message(int number, const char* from, const char* to, const char* text = "Some text\r") {
    msgtest::RawHeader h;
    h.from = from;
    h.to = to;
    h.subject = "Hello";
    msgtest::WriteBytes(tmp.Path("net/" + std::to_string(number) + ".MSG"), msgtest::MsgBytes(h, text));
  }
  // A failing ASSERT_EQ returns from this helper and not from the test, so the later lines of the
  // test still run; the printed line tells which one was refused.
  void Parse(const std::string& line) { ASSERT_EQ(Reader().ParseLineForTest(line), 0) << line; }
  // The trace lines of the scan: each message, each comparison and each
  // match.
  static std::string Trace(const std::string& log) {
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 is a test for the prefix. What follows the last '/' is kept, so the
      // name of the temporary directory stays out of the expected text.
      if (line.rfind("Current message: ", 0) == 0) out += "msg " + line.substr(line.rfind('/') + 1) + "\n";
      // The prefix has 27 characters and the line ends in one closing quote, so size - 28 leaves
      // exactly the mask text. A change to the wording in Mask::Compare has to be followed here.
      if (line.rfind("Compare message with mask '", 0) == 0) out += line.substr(27, line.size() - 28) + "\n";
      if (line == "Message is equal to mask.") out += "  equal\n";
    }
    return out;
  }
};

// Builds three groups: the masks for Sysop and Bob, the mask for Anna, and the kludge and body
// masks. Within a group the first match ends the comparing; a plain mask then ends it for the
// message too, while a '*' mask lets the message go on to the next group.
TEST_F(GroupScanTest, PassOnMaskLetsTheMessageMeetLaterGroups) {
  testutil::WriteFile(tmp.Path("net/.keep"), "");
  Message(1, "Anna", "Sysop");
  Message(2, "Anna", "Bob");
  // Has the MSGID line that the kludge mask looks for; message 4 is the same without it and so
  // gets as far as the body mask.
  Message(3, "Carl", "Dora", "\x01MSGID: 2:450/10 12345678\rSome text\r");
  Message(4, "Carl", "Dora");
  // Mask::Compare writes its trace under DetailLog(), so without this level there would be nothing
  // to compare.
  Parse("LogLevel: 5");
  Parse("ScanDir: " + tmp.Path("net"));
  Parse("*Mask: * * Sysop * * *");
  Parse("Mask: * * Bob * * *");
  Parse("Action: Ignore");
  Parse("Mask: Anna * * * * *");
  Parse("Action: Ignore");
  // No Action: line follows this group, yet its masks are compared like the others.
  Parse("KludgeMask: ?MSGID: * *");
  Parse("BodyMask: ~text * *");

  testutil::LogCapture log;
  ScanAll();
  // 4294967295 is kNoLimit, a limit written '*', which Mask::Text prints as a plain number.
  EXPECT_EQ(Trace(log.console),
            "msg 1.MSG\n"
            "*Mask: \"*\" *:*/*.* \"Sysop\" *:*/*.* \"*\" *\n"
            "  equal\n"
            "Mask: \"Anna\" *:*/*.* \"*\" *:*/*.* \"*\" *\n"  // after the * mask
            "  equal\n"                                       // plain: done
            "msg 2.MSG\n"
            "*Mask: \"*\" *:*/*.* \"Sysop\" *:*/*.* \"*\" *\n"
            "Mask: \"*\" *:*/*.* \"Bob\" *:*/*.* \"*\" *\n"
            "  equal\n"
            "msg 3.MSG\n"
            "*Mask: \"*\" *:*/*.* \"Sysop\" *:*/*.* \"*\" *\n"
            "Mask: \"*\" *:*/*.* \"Bob\" *:*/*.* \"*\" *\n"
            "Mask: \"Anna\" *:*/*.* \"*\" *:*/*.* \"*\" *\n"
            "KludgeMask: \"?MSGID:\" \"*\" 4294967295\n"
            "  equal\n"  // the body mask of the group is not compared
            "msg 4.MSG\n"
            "*Mask: \"*\" *:*/*.* \"Sysop\" *:*/*.* \"*\" *\n"
            "Mask: \"*\" *:*/*.* \"Bob\" *:*/*.* \"*\" *\n"
            "Mask: \"Anna\" *:*/*.* \"*\" *:*/*.* \"*\" *\n"
            "KludgeMask: \"?MSGID:\" \"*\" 4294967295\n"
            "BodyMask: \"~text\" 4294967295 4294967295\n"
            "  equal\n");
}

// Mask lines in a row form one group with the Action: lines behind them; a
// mask line after an action opens the next group, and a ScanDir: line ends
// the group, also when it had no actions.
TEST_F(GroupScanTest, GroupsFollowTheLines) {
  testutil::WriteFile(tmp.Path("net/.keep"), "");
  testutil::WriteFile(tmp.Path("net2/.keep"), "");
  Parse("ScanDir: " + tmp.Path("net"));
  Parse("Mask: * * * * * *");
  Parse("BodyMask: x * *");
  Parse("KludgeMask: x * *");
  // Kept to tell the groups apart later. The pointer outlasts the growth of the list, since the
  // ScanDir holds each group through a unique_ptr.
  DoList* first = Grouping().currentGroup;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Grouping().state, GroupState::AfterMask);
  Parse("Action: Ignore");
  // The state is AfterAction already, and a further action still joins the same group.
  Parse("Action: Delete");
  EXPECT_EQ(Grouping().state, GroupState::AfterAction);
  EXPECT_EQ(first->masks.size(), 3u);
  EXPECT_EQ(first->actions.size(), 2u);
  Parse("Mask: * * * * * *");
  DoList* second = Grouping().currentGroup;
  EXPECT_NE(second, first);
  EXPECT_EQ(second->masks.size(), 1u);
  EXPECT_EQ(CurrentScanDir()->doLists.size(), 2u);
  // From here CurrentScanDir() is the one for net2, so the group count below starts again at 1 and
  // does not go on from 2.
  Parse("ScanDir: " + tmp.Path("net2"));
  EXPECT_EQ(Grouping().state, GroupState::NoGroup);
  Parse("Mask: * * * * * *");
  EXPECT_NE(Grouping().currentGroup, second);
  EXPECT_EQ(Grouping().currentGroup->masks.size(), 1u);
  // Still one mask: had the ScanDir: line not ended the group, the last mask would have joined
  // this one and made it two.
  EXPECT_EQ(second->masks.size(), 1u);
  EXPECT_EQ(CurrentScanDir()->doLists.size(), 1u);
}

// The same through the program: a configuration read from its file and the
// trace on the console.
TEST_F(GroupScanTest, TraceOfTheProgram) {
  testutil::WriteFile(tmp.Path("net/.keep"), "");
  Message(1, "Anna", "Sysop");
  Message(2, "Anna", "Bob", "\x01MSGID: 2:450/10 12345678\rSome text\r");
  // Two groups: the '*' mask alone, then the kludge and body masks together.
  testutil::WriteFile(tmp.Path("bravik.cfg"), testutil::BaseConfig() +
                                                  "LogLevel: 5\n"
                                                  "ScanDir: net\n"
                                                  "*Mask: * * Sysop * * *\n"
                                                  "Action: Ignore\n"
                                                  "KludgeMask: ?MSGID: * *\n"
                                                  "BodyMask: ~text * *\n"
                                                  "Action: Ignore\n");
  const testutil::RunResult r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Message 1 matches the '*' mask, passes on, has no MSGID and ends at the body mask. Message 2
  // fails the first group and stops at the kludge mask, before the body mask is tried.
  EXPECT_EQ(Trace(r.out),
            "msg 1.MSG\n"
            "*Mask: \"*\" *:*/*.* \"Sysop\" *:*/*.* \"*\" *\n"
            "  equal\n"
            "KludgeMask: \"?MSGID:\" \"*\" 4294967295\n"
            "BodyMask: \"~text\" 4294967295 4294967295\n"
            "  equal\n"
            "msg 2.MSG\n"
            "*Mask: \"*\" *:*/*.* \"Sysop\" *:*/*.* \"*\" *\n"
            "KludgeMask: \"?MSGID:\" \"*\" 4294967295\n"
            "  equal\n")
      << r.out;
}

}  // namespace
