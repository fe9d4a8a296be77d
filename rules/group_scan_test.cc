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
#include "tests/helpers/test_util.h"

namespace {

class GroupScanTest : public testutil::BravikTest {
 protected:
  void Message(int number, const char* from, const char* to) {
    msgtest::RawHeader h;
    h.from = from;
    h.to = to;
    h.subject = "Hello";
    msgtest::WriteBytes(tmp.Path("net/" + std::to_string(number) + ".MSG"),
                        msgtest::MsgBytes(h, "Some text\r"));
  }
  void Parse(const std::string& line) { ASSERT_EQ(Reader().ParseLineForTest(line), 0) << line; }
  // What an Action: line does to the grouping: the next mask line opens a
  // new group.
  void EndGroup() { Grouping().state = GroupState::AfterAction; }
  // The trace lines of the scan: each message, each comparison and each
  // match.
  static std::string Trace(const std::string& log) {
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Current message: ", 0) == 0) out += "msg " + line.substr(line.rfind('/') + 1) + "\n";
      if (line.rfind("Compare message with mask '", 0) == 0)
        out += line.substr(27, line.size() - 28) + "\n";
      if (line == "Message is equal to mask.") out += "  equal\n";
    }
    return out;
  }
};

TEST_F(GroupScanTest, PassOnMaskLetsTheMessageMeetLaterGroups) {
  testutil::WriteFile(tmp.Path("net/.keep"), "");
  Message(1, "Anna", "Sysop");
  Message(2, "Anna", "Bob");
  Message(3, "Carl", "Dora");
  Parse("LogLevel: 5");
  Parse("ScanDir: " + tmp.Path("net"));
  Parse("*Mask: * * Sysop * * *");
  Parse("Mask: * * Bob * * *");
  EndGroup();
  Parse("Mask: Anna * * * * *");
  EndGroup();
  Parse("BodyMask: ~text * *");

  testutil::LogCapture log;
  ScanAll();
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
            "BodyMask: \"~text\" 4294967295 4294967295\n"
            "  equal\n");
}

// Three mask lines of different kinds in a row form one group; a ScanDir:
// line ends it, also when it had no actions.
TEST_F(GroupScanTest, GroupsFollowTheLines) {
  testutil::WriteFile(tmp.Path("net/.keep"), "");
  testutil::WriteFile(tmp.Path("net2/.keep"), "");
  Parse("ScanDir: " + tmp.Path("net"));
  Parse("Mask: * * * * * *");
  Parse("BodyMask: x * *");
  Parse("KludgeMask: x * *");
  DoList* first = Grouping().currentGroup;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->masks.size(), 3u);
  EXPECT_EQ(Grouping().state, GroupState::AfterMask);
  Parse("ScanDir: " + tmp.Path("net2"));
  EXPECT_EQ(Grouping().state, GroupState::NoGroup);
  Parse("Mask: * * * * * *");
  EXPECT_NE(Grouping().currentGroup, first);
  EXPECT_EQ(Grouping().currentGroup->masks.size(), 1u);
  EXPECT_EQ(first->masks.size(), 3u);
}

}  // namespace
