/*
 * Runs the bad-message modes over a real directory in which one of three messages is unreadable,
 * then compares the log and the files left behind. SetUp lays out the messages, a test parses its
 * `BadMessages:` line if it wants one, and ScanNet adds the ScanDir with a mask, without which no
 * message would be read. The configuration errors have a table of their own and need no scan.
 */
#include "scan/bad_messages.h"

#include <gtest/gtest.h>

#include "app/state.h"
#include "scan/scan_all.h"
#include "scan/scan_dir.h"
#include "scan/scan_test_fixture.h"

namespace {

using scantest::LinesInOrder;

class BadMessagesTest : public scantest::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    net = Dir("net");
    PutMsg(net + "/1.msg");
    // Placed between two good messages, so the scan has to carry on past it to reach 3.msg.
    PutBad(net + "/2.msg", bad);
    PutMsg(net + "/3.msg");
  }
  void ScanNet() {
    Parse("ScanDir: " + net);
    Parse("Mask: * * * * * *");
  }
  std::string net;
  static constexpr char kBad[] = "\x01\x02\x03 truncated header\0\xff";
  // The length is given because the bytes hold a zero, at which a plain C string would end. The
  // array has 23 bytes with its terminating zero; 22 are kept.
  const std::string bad = std::string(kBad, sizeof kBad - 1);
};

TEST_F(BadMessagesTest, ConfigurationErrors) {
  struct Case {
    std::vector<std::string> lines;
    const char* message;
  } cases[] = {
      {{"BadMessages: SKIP", "BadMessages: SKIP"}, "BadMessages: already defined."},
      {{"BadMessages:"}, "Missed <Mode> part."},
      {{"BadMessages: KEEP"}, "Unknown <Mode>."},
      {{"BadMessages: SKIP\tx"}, "Unknown configuration word."},  // a tab is a blank
      {{"BadMessages: MOVE"}, "Missed Message base name."},
      {{"BadMessages: MOVE $bad"}, "You can't use Squish base as base for bad mail."},
      {{"BadMessages: MOVE " + tmp.Path("missing")},
       "Message base does not exist. CreateMissingBase must come before BadMessages: to create it."},
      {{"BadMessages: MOVE " + tmp.Path("a-file")}, "Invalid message base name."},
  };
  // An ordinary file exists under this name, so the last case passes the existence test and gets
  // the second error text, unlike "missing".
  testutil::WriteFile(tmp.Path("a-file"), "");
  for (const Case& c : cases) {
    // A failed line leaves the policy defined; without the reset the later cases would get
    // "already defined" instead of their own message.
    ResetAllState();
    testutil::LogCapture log;
    // Only the last line is expected to fail; a case with one line skips this loop.
    for (size_t i = 0; i + 1 < c.lines.size(); ++i) Parse(c.lines[i]);
    EXPECT_EQ(Reader().ParseLineForTest(c.lines.back()), -1) << c.lines.back();
    EXPECT_NE(log.console.find("^ " + std::string(c.message) + "\n"), std::string::npos) << c.lines.back() << "\n"
                                                                                         << log.console;
  }
  ResetAllState();
  Parse("BadMessages: delete");  // mode words in any case
  EXPECT_EQ(BadMessages().mode, BadMode::Delete);
}

TEST_F(BadMessagesTest, SkipLeavesTheMessage) {
  Parse("BadMessages: Skip");
  ScanNet();
  testutil::LogCapture log;
  EXPECT_EQ(ScanAll(), 1);
  EXPECT_EQ(log.console, "Scanning message base " + net + "/\n" + "Unable to read message header: '" + net +
                             "/2.msg' holds " + std::to_string(bad.size()) + " bytes, a header 190\n" +
                             "Skip bad message " + net + "/2.msg\n" + "Messages scanned in " + net +
                             "/: 3, actions taken: 0.\n");
  EXPECT_EQ(msgtest::ReadBytes(net + "/2.msg"), bad);
}

TEST_F(BadMessagesTest, DeleteRemovesOnlyTheBadMessage) {
  Parse("BadMessages: DELETE");
  ScanNet();
  testutil::LogCapture log;
  EXPECT_EQ(ScanAll(), 1);
  EXPECT_TRUE(LinesInOrder(log.console, {"Delete bad message " + net + "/2.msg"}));
  EXPECT_FALSE(testutil::Exists(net + "/2.msg"));
  EXPECT_TRUE(testutil::Exists(net + "/1.msg"));
  EXPECT_TRUE(testutil::Exists(net + "/3.msg"));
}

TEST_F(BadMessagesTest, MoveStoresTheBytesUnchangedUnderTheNextFreeNumber) {
  std::string badDir = Dir("badmail");
  // Must exist before the MOVE line is parsed, since the base learns its numbers then: 4 is taken,
  // so the copy becomes 5.msg.
  PutMsg(badDir + "/4.msg");
  Parse("BadMessages: MOVE " + badDir);
  ScanNet();
  testutil::LogCapture log;
  EXPECT_EQ(ScanAll(), 1);
  EXPECT_TRUE(LinesInOrder(log.console, {"Move bad message " + net + "/2.msg to " + badDir + "/"}));
  EXPECT_EQ(msgtest::ReadBytes(badDir + "/5.msg"), bad);
  EXPECT_FALSE(testutil::Exists(net + "/2.msg"));
}

TEST_F(BadMessagesTest, MoveThatCannotWriteKeepsTheMessage) {
  std::string badDir = Dir("badmail");
  Parse("BadMessages: MOVE " + badDir);
  ScanNet();
  platform::FaultPlan plan;
  plan.failCloseAt = 1;  // the disk is full when the copy is flushed
  platform::SetFaultPlan(plan);
  testutil::LogCapture log;
  // Still 1: the scan ignores what HandleBadMessage returns, so a failed move does not stop it.
  EXPECT_EQ(ScanAll(), 1);
  platform::SetFaultPlan({});
  EXPECT_EQ(msgtest::ReadBytes(net + "/2.msg"), bad);
  EXPECT_FALSE(testutil::Exists(badDir + "/1.msg"));
}

TEST_F(BadMessagesTest, ExitEndsTheProcess) {
  ScanNet();  // no BadMessages: line: EXIT
  // The statement runs in a child process and only its stderr is matched, hence the sink that
  // writes there.
  EXPECT_EXIT(
      {
        Log().SetConsoleSink([](std::string_view t) { fwrite(t.data(), 1, t.size(), stderr); });
        ScanAll();
      },
      ::testing::ExitedWithCode(255),
      "Message [^\n]*/net/2.msg is bad. Exit.\nbravik: status 255: message [^\n]*/net/2.msg is bad \\(BadMessages: "
      "EXIT\\)\n$");
  EXPECT_EQ(msgtest::ReadBytes(net + "/2.msg"), bad);
}

}  // namespace
