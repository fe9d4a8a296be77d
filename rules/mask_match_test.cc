/*
 * Checks how messages compare with masks, mostly by feeding configuration lines to the reader and
 * comparing the resulting mask with a hand-built message. A test calls Config, which clears the
 * global state and opens a ScanDir, then usually Matches, which reads one mask line and runs
 * Compare on it. Because that state is global, a setting that a mask letter depends on has to be
 * in place before the mask is read. Other tests go through FindMatch for a whole group, or call
 * MatchAddr alone.
 */
#include "rules/mask_match.h"

#include <gtest/gtest.h>

#include <string>

#include "address/nodelist.h"
#include "app/state.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "rules/do_list.h"
#include "rules/mask.h"
#include "tests/helpers/test_util.h"

namespace {

class MaskMatchTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    // The file is there for its directory, which Config names in its ScanDir line.
    testutil::WriteFile(tmp.Path("net/.keep"), "");
  }
  // Reads configuration lines, one per '\n'.
  void Parse(const std::string& lines) {
    // An empty string gives no line at all, so Config() without an argument adds nothing. A '\n'
    // at the very end adds no empty line either, since start then equals the size.
    size_t start = 0;
    while (start < lines.size()) {
      size_t end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      const std::string line = lines.substr(start, end - start);
      EXPECT_EQ(Reader().ParseLineForTest(line), 0) << line;
      start = end + 1;
    }
  }
  // Reads mask lines and returns the last mask.
  const Mask& Read(const std::string& lines) {
    // Successive mask lines join one group, so the newest mask is at its back and the older ones
    // stay there uncompared. The group owns the mask, so the reference must not outlive it.
    Parse(lines);
    return *Grouping().currentGroup->masks.back();
  }
  // A fresh configuration: our address, the global lines given, one ScanDir.
  void Config(const std::string& global = "") {
    // The order matters: the reset drops what an earlier Config set, the global lines are read
    // while no ScanDir is open, and ScanDir must precede the masks because a mask line without one
    // is refused.
    ResetAllState();
    Parse("Address: 2:450/10");
    Parse(global);
    Parse("ScanDir: " + tmp.Path("net"));
  }
  int Matches(const std::string& maskLine, cMSG& msg) { return Read(maskLine).Compare(msg); }
};

FTNAddr Addr(const char* text) {
  FTNAddr a;
  ParseAddr(a, text);
  return a;
}

void Letter(cMSG& msg) {
  // The sender is the address Config declares as ours and the recipient is a point of another
  // node; the '@' and point cases of HeaderMask rest on this.
  msg.from = Addr("2:450/10");
  msg.to = Addr("2:5020/1042.7");
  msg.SetFromName("Ivan Petrov");
  msg.SetToName("Sysop");
  msg.SetSubject("Please ROUTE this");
  msg.SetBody("Hello\rWorld\r");
  msg.flags.Set(MsgFlag::Private);
  msg.flags.Set(MsgFlag::KillSent);
}

struct MatchCase {
  const char* mask;
  int result;
};

TEST_F(MaskMatchTest, HeaderMask) {
  // Flag letters must all pass: Private and KillSent are both set, so 'pk' passes and '+p-k' fails
  // on its second half. A sign holds until the next one, so '-Edhj' negates four letters.
  const MatchCase cases[] = {
      {"Mask: * * * * * *", 1},
      {"Mask: * 2:450/* * * * *", 1},
      {"Mask: * 2:451/* * * * *", 0},
      {"Mask: * !2:450/* * * * *", 0},
      {"Mask: * !2:451/* * * * *", 1},
      {"Mask: * * * 2:5020/1042.* * *", 1},
      {"Mask: * * * 2:5020/1042 * *", 0},  // point 0 only
      {"Mask: * * * 2:5020/* * *", 0},
      {"Mask: ivan* * * * * *", 1},
      {"Mask: \"ivan petrov\" * * * * *", 1},
      {"Mask: ivan * * * * *", 0},
      {"Mask: * * !sysop * * *", 0},
      {"Mask: * * ?Y?OP * * *", 1},
      {"Mask: * * * * ~route *", 1},
      {"Mask: * * * * !~route *", 0},
      {"Mask: * * * * \"\" *", 0},
      {"Mask: * * * * * pk", 1},
      {"Mask: * * * * * +p-k", 0},
      {"Mask: * * * * * -c", 1},
      {"Mask: * * * * * c", 0},
      {"Mask: * * * * * e", 0},
      {"Mask: * * * * * -e", 1},
      {"Mask: * * * * * E", 0},
      {"Mask: * * * * * -Edhj", 1},
      // Own addresses (Address: 2:450/10).
      {"Mask: * @ * * * *", 1},
      {"Mask: * !@ * * * *", 0},
      {"Mask: * * * @ * *", 0},
      {"Mask: * * * !@ * *", 1},
  };
  Config();
  cMSG msg;
  Letter(msg);
  for (const MatchCase& c : cases) EXPECT_EQ(Matches(c.mask, msg), c.result) << c.mask;
}

TEST_F(MaskMatchTest, LoopCount) {
  cMSG msg;
  Letter(msg);
  // Only this line contains the loop string set below, so the count for msg is 1: '1' passes, '0'
  // fails, and '-' turns both answers round.
  msg.vias.Add("\x01Via 2:450/10 @20260101.120000.UTC Bravik");
  msg.vias.Add("\x01Via 2:5020/1 @20260101.121000.UTC Other");

  Config("LoopStr: 2:450/10");
  EXPECT_EQ(Matches("Mask: * * * * * -0", msg), 1);  // the message has a loop line
  EXPECT_EQ(Matches("Mask: * * * * * 1", msg), 1);
  EXPECT_EQ(Matches("Mask: * * * * * 0", msg), 0);
  EXPECT_EQ(Matches("Mask: * * * * * -1", msg), 0);
  cMSG fresh;
  Letter(fresh);
  EXPECT_EQ(Matches("Mask: * * * * * -0", fresh), 0);

  // Without a loop string every count is 0.
  Config();
  EXPECT_EQ(Matches("Mask: * * * * * -0", msg), 0);
  EXPECT_EQ(Matches("Mask: * * * * * 0", msg), 1);
}

TEST_F(MaskMatchTest, Age) {
  cMSG old;
  Letter(old);
  // 20 and 5 days of 86400 seconds lie well on either side of the limit of 10, so the time that
  // passes before Compare runs cannot change a result.
  old.date = static_cast<uint32_t>(platform::Now() - 20 * 86400);
  cMSG young;
  Letter(young);
  young.date = static_cast<uint32_t>(platform::Now() - 5 * 86400);
  // The reader refuses the 'g' letter while MaxAge is 0.
  Config("MaxAge: 10");
  EXPECT_EQ(Matches("Mask: * * * * * g", old), 1);
  EXPECT_EQ(Matches("Mask: * * * * * g", young), 0);
  EXPECT_EQ(Matches("Mask: * * * * * -g", young), 1);
  EXPECT_EQ(Matches("Mask: * * * * * -g", old), 0);
}

// The attachment letters: the FileAttached flag first, then whether every
// named file exists, then their total size against MaxAttachSize.
TEST_F(MaskMatchTest, AttachLetters) {
  // Five bytes against a MaxAttachSize of 4, so this one file is already over the limit. The
  // setting must also precede the masks, as the reader refuses 'A' without it.
  testutil::WriteFile(tmp.Path("in/file.zip"), "12345");
  Config("MaxAttachSize: 4\nAttachPath: " + tmp.Path("in"));
  cMSG plain;  // names an existing file but lacks the flag
  Letter(plain);
  plain.SetSubject(tmp.Path("in/file.zip"));
  cMSG attach = plain;
  attach.flags.Set(MsgFlag::FileAttached);
  cMSG missing = attach;
  // The second file is never written, so 'x' fails, but the first alone still brings the total to
  // 5 and '-x+A' passes.
  missing.SetSubject(tmp.Path("in/file.zip") + " " + tmp.Path("in/gone.zip"));
  // Without FileAttached neither a letter nor its '-' form passes: '-' inverts the file test, not
  // the flag test.
  const struct {
    const char* mask;
    cMSG& msg;
    int result;
  } cases[] = {
      {"Mask: * * * * * x", plain, 0},   {"Mask: * * * * * -x", plain, 0},   {"Mask: * * * * * A", plain, 0},
      {"Mask: * * * * * -A", plain, 0},  {"Mask: * * * * * x", attach, 1},   {"Mask: * * * * * -x", attach, 0},
      {"Mask: * * * * * x", missing, 0}, {"Mask: * * * * * -x", missing, 1}, {"Mask: * * * * * A", attach, 1},
      {"Mask: * * * * * -A", attach, 0}, {"Mask: * * * * * xA", attach, 1},  {"Mask: * * * * * -x+A", missing, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Matches(c.mask, c.msg), c.result) << c.mask;
}

std::string Lines(int n) {
  std::string body;
  // 5 bytes a line with its '\r', so ten lines make the 50 bytes that the byte limits of BodyMask
  // are set around.
  for (int i = 0; i < n; ++i) body += "line\r";
  return body;
}

TEST_F(MaskMatchTest, BodyMask) {
  cMSG nine;
  nine.SetBody(Lines(9));
  cMSG ten;
  ten.SetBody(Lines(10));
  cMSG none;  // no body at all
  cMSG secret;
  secret.SetBody("The Secret word\rhere");
  Config();
  // A message without a body passes '*' and the limit 0, but neither '~x' nor its negation. In
  // "*WORD?here" the '?' takes the '\r' between the two lines.
  const struct {
    const char* mask;
    cMSG& msg;
    int result;
  } cases[] = {
      {"BodyMask: * 10 *", ten, 1},
      {"BodyMask: * 10 *", nine, 0},
      {"BodyMask: * !10 *", nine, 1},
      {"BodyMask: * !10 *", ten, 0},
      {"BodyMask: * * 50", ten, 1},  // 50 bytes
      {"BodyMask: * * 51", ten, 0},
      {"BodyMask: * * !50", ten, 0},
      {"BodyMask: * 0 0", none, 1},
      {"BodyMask: * * *", none, 1},
      {"BodyMask: !~x * *", none, 0},
      {"BodyMask: ~x * *", none, 0},
      {"BodyMask: ~secret * *", secret, 1},
      {"BodyMask: !~secret * *", secret, 0},
      {"BodyMask: *WORD?here * *", secret, 1},
      {"BodyMask: ~secret 3 *", secret, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Matches(c.mask, c.msg), c.result) << c.mask;
}

TEST_F(MaskMatchTest, KludgeMask) {
  cMSG msg;
  // Two kludges and three vias make five lines, so the limit 5 passes and 6 fails. The '?' in the
  // keyword patterns takes the leading \x01.
  msg.kludges.Add("\x01MSGID: 2:450/10 12345678");
  msg.kludges.Add("\x01PID: Editor");
  msg.vias.Add(" * Origin: Somewhere (2:450/10)");
  msg.vias.Add("\x01Via 2:450/10 @20260101.120000.UTC");
  msg.vias.Add("\x01Via 2:5020/1 @20260101.121000.UTC");
  cMSG bare;
  Config();
  // Keyword and value must pass on the same line: 5020 occurs in a Via line but not in MSGID, so
  // "?MSGID: ~5020 *" counts nothing.
  const struct {
    const char* mask;
    cMSG& msg;
    int result;
  } cases[] = {
      {"KludgeMask: ?MSGID: * *", msg, 1},
      {"KludgeMask: ?msgid: ~450/10 *", msg, 1},
      {"KludgeMask: ?MSGID: ~5020 *", msg, 0},
      {"KludgeMask: ?Via * 2", msg, 1},
      {"KludgeMask: ?Via * 3", msg, 0},
      {"KludgeMask: ?Via * !2", msg, 0},
      {"KludgeMask: ?Via * !3", msg, 1},
      {"KludgeMask: * * 5", msg, 1},
      {"KludgeMask: * * 6", msg, 0},
      // An absent keyword pattern passes the origin line's empty keyword only.
      {"KludgeMask: \"\" \"* Origin:*\" 1", msg, 1},
      {"KludgeMask: \"\" * !2", msg, 1},
      {"KludgeMask: ?PID: \"\" *", msg, 0},
      // No line passes: never a match, whatever the limit.
      {"KludgeMask: * * *", bare, 0},
      {"KludgeMask: * * !1", bare, 0},
      {"KludgeMask: * * 0", bare, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Matches(c.mask, c.msg), c.result) << c.mask;
}

// The trace lines are written at LogLevel 5 and more only.
TEST_F(MaskMatchTest, TraceLines) {
  cMSG msg;
  Letter(msg);
  Config("LogLevel: 5");
  // '+p-k' fails while KillSent is set, and msg has no kludge line yet, so FindMatch goes through
  // both masks and returns null.
  Parse("*Mask: * 2:450/* Sysop * * +p-k\nKludgeMask: * * *");
  const DoList& group = *Grouping().currentGroup;
  const Mask& header = *group.masks[0];
  const Mask& kludge = *group.masks[1];
  {
    testutil::LogCapture log;
    EXPECT_EQ(group.FindMatch(msg), nullptr);
    // A mask is traced in its parsed form: names in quotes, a '*' address spelt out in four parts,
    // and a '*' limit as the number kept for no limit.
    EXPECT_EQ(log.console,
              "Compare message with mask '*Mask: \"*\" 2:450/* \"Sysop\" *:*/*.* \"*\" +p-k'\n"
              "Compare message with mask 'KludgeMask: \"*\" \"*\" 4294967295'\n");
  }
  msg.flags.Reset(MsgFlag::KillSent);
  msg.kludges.Add("\x01PID: Editor");
  {
    testutil::LogCapture log;
    EXPECT_EQ(header.Compare(msg), 1);
    EXPECT_EQ(log.console,
              "Compare message with mask '*Mask: \"*\" 2:450/* \"Sysop\" *:*/*.* \"*\" +p-k'\n"
              "Message is equal to mask.\n");
  }
  // The level is lowered both in the setting and in the log stream, since no configuration line is
  // read here to do it. Both masks match now, yet nothing may be written.
  LogLevel() = 4;
  Log().SetLogLevel(4);
  testutil::LogCapture log;
  EXPECT_EQ(header.Compare(msg), 1);
  EXPECT_EQ(kludge.Compare(msg), 1);
  EXPECT_EQ(log.console, "");
}

TEST_F(MaskMatchTest, FindMatchTakesTheFirstMaskThatMatches) {
  cMSG msg;
  Letter(msg);
  Config();
  // The second and third masks both match the letter, so order alone decides. Changing the
  // recipient then rules out the second, and changing the sender the third.
  Read("Mask: nobody * * * * *\n*Mask: * * sysop * * *\nMask: ivan* * * * * *");
  const DoList& group = *Grouping().currentGroup;
  ASSERT_EQ(group.masks.size(), 3u);
  EXPECT_EQ(group.FindMatch(msg), group.masks[1].get());
  EXPECT_TRUE(MaskPassOn(*group.masks[1]));
  msg.SetToName("Admin");
  EXPECT_EQ(group.FindMatch(msg), group.masks[2].get());
  EXPECT_FALSE(MaskPassOn(*group.masks[2]));
  msg.SetFromName("Anna");
  EXPECT_EQ(group.FindMatch(msg), nullptr);
}

// '#' asks the nodelist whether the address is listed, '&' whether it lies
// under the hub of the mask.
TEST_F(MaskMatchTest, NodelistForms) {
  // Nodes after a Hub line belong to that hub until the next one: 101 to hub 100, 201 to hub 200,
  // while 1 stands before both and belongs to neither.
  testutil::WriteFile(tmp.Path("nodelist.001"),
                      "Zone,2,Europe,Somewhere,Coordinator,-Unpublished-,300\r\n"
                      "Host,450,Net,Somewhere,Host,-Unpublished-,300\r\n"
                      ",1,Node,Somewhere,Sysop,-Unpublished-,300\r\n"
                      "Hub,100,Hub,Somewhere,Sysop,-Unpublished-,300\r\n"
                      ",101,Node,Somewhere,Sysop,-Unpublished-,300\r\n"
                      "Hub,200,Hub,Somewhere,Sysop,-Unpublished-,300\r\n"
                      ",201,Node,Somewhere,Sysop,-Unpublished-,300\r\n");
  // The reader refuses '#' and '&' masks unless a nodelist is configured.
  Config("IndexFile: " + tmp.Path("bravik.ndl") + "\nNodelist: " + tmp.Path("nodelist.001"));
  {
    testutil::LogCapture log;
    ASSERT_EQ(NodeListSet().LoadIndex(), 1);
  }
  const struct {
    const char* to;
    const char* mask;
    int result;
  } cases[] = {
      {"2:450/1", "Mask: * * * # * *", 1},
      {"2:450/999", "Mask: * * * # * *", 0},
      {"2:450/999", "Mask: * * * !# * *", 1},
      {"2:450/1", "Mask: * * * !# * *", 0},
      {"2:450/101", "Mask: * * * 2:450/100.& * *", 1},
      {"2:450/100", "Mask: * * * 2:450/100.& * *", 1},
      {"2:450/201", "Mask: * * * 2:450/100.& * *", 0},
      {"2:450/1", "Mask: * * * 2:450/100.& * *", 0},
      {"2:450/201", "Mask: * * * !2:450/100.& * *", 1},
  };
  for (const auto& c : cases) {
    cMSG msg;
    Letter(msg);
    msg.to = Addr(c.to);
    EXPECT_EQ(Matches(c.mask, msg), c.result) << c.to << " " << c.mask;
  }
}

TEST(MatchAddrTest, Forms) {
  EXPECT_EQ(MatchAddr(Addr("2:450/10"), Addr("2:450/*")), 1);
  EXPECT_EQ(MatchAddr(Addr("2:450/10.1"), Addr("2:450/*")), 0);
  EXPECT_EQ(MatchAddr(Addr("2:450/10.1"), Addr("2:450/*.*")), 1);
  EXPECT_EQ(MatchAddr(Addr("2:450/10"), Addr("!2:450/*")), 0);
  EXPECT_EQ(MatchAddr(Addr("1:1/1"), Addr("!2:*/*")), 1);
}

}  // namespace
