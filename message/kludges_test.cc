/*
 * Splits raw message texts into control lines, body and tail, and checks what a rebuild and write
 * make of them. A test usually fills the shared record through the fixture's split helper, may
 * change its addresses or flags, and then compares the bytes written, so parsing and writing are
 * exercised as a pair. Generated MSGID serials are predictable because the fixture fixes the clock
 * and the serial counter starts from zero for the test. Other tests call the list, flag and serial
 * functions directly, or make a write fail.
 */
#include "message/kludges.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "address/own_addresses.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "message/test_clock.h"
#include "tests/helpers/test_util.h"

namespace {

constexpr time_t kNow = 915533107;

// A part missing from the text stays undefined rather than zero: "100/200" has no zone and is
// formatted as "?:100/200". Several tests depend on that difference.
FTNAddr Addr(const char* text) {
  FTNAddr a;
  ParseAddr(a, text);
  return a;
}

// Eight digits with leading zeros, the form of the serial in a generated MSGID; the buffer needs
// nine bytes with the NUL.
std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

class KludgeTest : public testutil::BravikTest {
 protected:
  // The clock is fixed after the state reset, which restores the system clock.
  void SetUp() override {
    testutil::BravikTest::SetUp();
    clock.emplace(kNow, "MSK-3");
  }
  // A record as a *.MSG reader fills it: header addresses without zone.
  void Split(const std::string& text, const char* from = "100/200", const char* to = "5020/1") {
    // The record must be cleared and the header addresses set before the split, because the
    // control lines work on those addresses: INTL replaces zone, net and node, while MSGID fills
    // just the undefined parts.
    msg.Clear();
    msg.from = Addr(from);
    msg.to = Addr(to);
    SplitBody(msg, text);
  }
  // The bytes WriteText produces; MessageText gives the same bytes.
  std::string Written() {
    const std::string path = tmp.Path("out.txt");
    platform::File f = platform::Open(path, platform::OpenMode::CreateTruncate);
    EXPECT_TRUE(f.IsOpen());
    // Both writers run RebuildKludges on the same record, so the comparison below also shows that
    // a second rebuild changes nothing. The record stays rebuilt afterwards.
    EXPECT_EQ(WriteText(msg, f), 1);
    f.Close();
    std::string written = testutil::ReadFile(path);
    std::string text;
    MessageText(msg, text);
    EXPECT_EQ(written, text);
    return written;
  }
  // The n-th serial after the counter reset, in 32-bit arithmetic like MsgSerial: 915533107 * 8
  // wraps to 3029297560, so n = 0 gives "b48f6998".
  std::string Serial(uint32_t n) { return Hex8(static_cast<uint32_t>(kNow) * 8u + n); }

  // Optional so that SetUp can construct it after the base class has done its reset, not together
  // with the fixture.
  std::optional<FixedClockAndZone> clock;
  cMSG msg;
};

TEST_F(KludgeTest, AddSplitsKeywordAndValue) {
  Kludges k;
  k.Add("");
  k.Add("\x01PID: Foo   1.0   ");
  k.Add("\x01NOVALUE");
  // The leading space is the first space found, at position 0, so the keyword is present but empty
  // and the value starts at the asterisk.
  k.Add(" * Origin: x (1:2/3)");
  k.Add("---  ");
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(*k.lines[0].keyword, "\x01PID:");
  EXPECT_EQ(*k.lines[0].value, "Foo   1.0");
  EXPECT_FALSE(k.lines[1].value);
  EXPECT_EQ(*k.lines[2].keyword, "");
  EXPECT_EQ(*k.lines[2].value, "* Origin: x (1:2/3)");
  EXPECT_EQ(*k.lines[3].keyword, "---");
  EXPECT_FALSE(k.lines[3].value);  // the trailing spaces went first
}

TEST_F(KludgeTest, NetmailRoundTripKeepsEveryLine) {
  // The literals are broken after \x01 where the next letter is F: a hex escape takes in all hex
  // digits that follow, so "\x01FMPT" would not begin with the byte 0x01.
  Split(
      "\x01INTL 2:5020/1 1:100/200\r\x01"
      "FMPT 5\r\x01TOPT 7\r"
      "\x01MSGID: 1:100/200.5 0badcafe\r\x01PID: Foo 1.0\r\x01"
      "FLAGS dir xyz IMM\r"
      "Hello there\r\rBye\r"
      "--- Tear 1\r * Origin: My station (Room 5) (1:100/200.5)\r"
      "\x01Via 1:100/200 @20240101.000000 Other 1.0\r");
  EXPECT_STREQ(FormatAddr(msg.to), "2:5020/1.7");
  EXPECT_STREQ(FormatAddr(msg.from), "1:100/200.5");
  EXPECT_TRUE(msg.flags.Has(MsgFlag::Direct));
  EXPECT_TRUE(msg.flags.Has(MsgFlag::Immediate));
  EXPECT_EQ(msg.body, "Hello there\r\rBye\r");
  EXPECT_EQ(msg.kludges.size(), 6u);
  EXPECT_EQ(msg.vias.size(), 3u);
  // Just the FLAGS line differs from the input: its words are matched without case, the unknown
  // "xyz" sets no flag, and the line is regenerated from the flags.
  EXPECT_EQ(Written(), std::string("\x01INTL 2:5020/1 1:100/200\r\x01"
                                   "FMPT 5\r\x01TOPT 7\r"
                                   "\x01MSGID: 1:100/200.5 0badcafe\r\x01PID: Foo 1.0\r\x01"
                                   "FLAGS DIR IMM\r"
                                   "Hello there\r\rBye\r"
                                   "--- Tear 1\r * Origin: My station (Room 5) (1:100/200.5)\r"
                                   "\x01Via 1:100/200 @20240101.000000 Other 1.0\r") +
                           std::string(1, '\0'));
}

TEST_F(KludgeTest, EchomailTailIsPutInOrder) {
  Split(
      "AREA:R50.SYSOP\r\x01MSGID: 2:5020/1 12345678\rText\r"
      "SEEN-BY: 5020/1 2\r * Origin: Node (2:5020/1)\r--- \r\x01PATH: 5020/1\r",
      "5020/1", "5020/0");
  EXPECT_TRUE(msg.flags.Has(MsgFlag::Echo));
  EXPECT_STREQ(msg.area, "R50.SYSOP");
  EXPECT_STREQ(FormatAddr(msg.from), "2:5020/1");
  // The tear line and the origin line move to the front of the tail, while SEEN-BY and PATH keep
  // their order. The tear line lost its trailing space when it was parsed.
  EXPECT_EQ(Written(), std::string("AREA:R50.SYSOP\r\x01MSGID: 2:5020/1 12345678\rText\r"
                                   "---\r * Origin: Node (2:5020/1)\rSEEN-BY: 5020/1 2\r"
                                   "\x01PATH: 5020/1\r") +
                           std::string(1, '\0'));
}

TEST_F(KludgeTest, MissingLinesAreAppended) {
  Split("Body\r", "100/200", "5020/1");
  msg.from = Addr("1:100/200.5");
  msg.to = Addr("2:5020/1.7");
  msg.flags.Set(MsgFlag::Confirm);
  msg.flags.Set(MsgFlag::KillFileSent);
  Cfg().forceIntl = true;
  EXPECT_EQ(Written(), "\x01INTL 2:5020/1 1:100/200\r\x01MSGID: 1:100/200.5 " + Serial(0) +
                           "\r\x01"
                           "FMPT 5\r\x01TOPT 7\r\x01"
                           "FLAGS CFM KFS\rBody\r" +
                           std::string(1, '\0'));
  // A second rebuild adds nothing; a new MSGID gets a new serial.
  msg.flags.Set(MsgFlag::NewMsgId);
  RebuildKludges(msg);
  ASSERT_EQ(msg.kludges.size(), 5u);
  // The MSGID is replaced in its place, second after INTL. Serial 1 also proves that the two
  // rebuilds inside Written used up just one serial.
  EXPECT_EQ(*msg.kludges.lines[1].value, "1:100/200.5 " + Serial(1));
}

TEST_F(KludgeTest, PointZeroAndEmptyFlagsLinesAreNotWritten) {
  Split(
      "\x01"
      "FMPT 0\r\x01TOPT 3\r\x01"
      "FLAGS xyz\r\x01MSGID: 1:100/200 1\rText\r");
  EXPECT_FALSE(msg.flags.Has(MsgFlag::Direct));
  // TOPT 3 was read into the header, and the rebuild follows the header, so clearing the point
  // here is what removes the line.
  msg.to.point = 0;
  EXPECT_EQ(Written(), std::string("\x01MSGID: 1:100/200 1\rText\r") + std::string(1, '\0'));
}

TEST_F(KludgeTest, NotGivenPointCountsAsZero) {
  Split("\x01MSGID: 1:100/200 1\rText\r");
  msg.from.point = FTNAddr::NotGiven;
  // The undefined mark is a bit beside the number, so a point can carry both; the 3 must not bring
  // out a TOPT line.
  msg.to.point = FTNAddr::NotGiven | 3;
  EXPECT_EQ(Written(), std::string("\x01MSGID: 1:100/200 1\rText\r") + std::string(1, '\0'));
}

TEST_F(KludgeTest, UnknownZoneIsWrittenAsZero) {
  Split("Text\r", "5020/4", "5020/1");
  msg.from.zone = FTNAddr::NotGiven;
  msg.to.zone = FTNAddr::NotGiven;
  Cfg().forceIntl = true;
  EXPECT_EQ(Written(),
            "\x01INTL 0:5020/1 0:5020/4\r\x01MSGID: 0:5020/4 " + Serial(0) + "\rText\r" + std::string(1, '\0'));
}

TEST_F(KludgeTest, BodyStartsBehindTheLastControlLine) {
  struct Case {
    const char* text;
    // TakeLine skips the whole run of CR and LF behind a line, yet the body must begin right after
    // the CR that ends the last control line, or its leading empty lines would be lost.
    const char* body;
  } cases[] = {
      {"\x01MSGID: 1:1/1 1\r\x01PID: x\r\rText", "\rText"},
      {"\x01PID: x  \r\rText\r", "\rText\r"},  // trailing blanks of the control line
      {"\x01PID: x\r\n\rText", "\n\rText"},
      {"No control lines\rat all", "No control lines\rat all"},
  };
  for (const Case& c : cases) {
    Split(c.text);
    EXPECT_EQ(msg.body, c.body) << c.text;
  }
}

TEST_F(KludgeTest, TextWithoutBodyKeepsItsTail) {
  Split("\x01MSGID: 1:1/1 1\r--- t\r");
  EXPECT_TRUE(msg.flags.Has(MsgFlag::Empty));
  ASSERT_EQ(msg.vias.size(), 1u);
  EXPECT_EQ(*msg.vias.lines[0].keyword, "---");

  // A body-less file attach routed here keeps its route trace.
  Split("\x01MSGID: 1:1/1 1\rSEEN-BY: 1/1\r\x01Via 1:1/1 @20240101.000000 X\r");
  EXPECT_TRUE(msg.flags.Has(MsgFlag::Empty));
  ASSERT_EQ(msg.vias.size(), 2u);
  EXPECT_EQ(*msg.vias.lines[0].keyword, "SEEN-BY:");
  EXPECT_EQ(*msg.vias.lines[1].keyword, "\x01Via");

  // A text that ends inside its last control line.
  Split("\x01MSGID: 1:1/1 1");
  // TakeLine also stops at the NUL, so the unfinished line is still taken as a control line.
  EXPECT_TRUE(msg.flags.Has(MsgFlag::Empty));
  EXPECT_EQ(msg.kludges.size(), 1u);
  EXPECT_TRUE(msg.vias.empty());
}

TEST_F(KludgeTest, IntlKeepsPointsAndIsLogged) {
  LogLevel() = 5;
  Log().SetLogLevel(5);
  testutil::LogCapture log;
  Split("\x01INTL 2:222/1 1:2/3\rHi", "0/0", "222/1.7");
  EXPECT_STREQ(FormatAddr(msg.to), "2:222/1.7");
  EXPECT_STREQ(FormatAddr(msg.from), "1:2/3");
  // INTL names the destination first, then the sender. The 0x01 byte shows as "?" on the console,
  // and the body line logs nothing.
  EXPECT_EQ(log.console,
            "Split kludge. p == '?INTL', p2 == '2:222/1 1:2/3'\n"
            "Parse INTL: ToAddr   == '2:222/1'\n"
            "Parse INTL: FromAddr == '1:2/3'\n");
}

TEST_F(KludgeTest, RemoteTextCannotInjectMasksOrFlagBits) {
  // Header addresses must come through unchanged. 4294967746 is 2^32 + 450 and would pass as net
  // 450 if it wrapped. ReadPointNumber gives up as soon as the number passes 65535, so its own sum
  // cannot wrap either. The octal \001 ends after three digits, so an F may follow it directly.
  const char* texts[] = {
      "\x01INTL * *\rHi",
      "\x01INTL !2:2/2 #\rHi",
      "\001FMPT 1073741824\r\x01TOPT -1\rHi",
      "\x01TOPT 65536\rHi",
      "\x01MSGID: *:*/*.* 1\rHi",
      "\x01MSGID: 2:4294967746/10 1\rHi",
      "Hi\r * Origin: x (!1:2/3)\r",
      "Hi\r * Origin: x (*)\r",
      "Hi\r * Origin: no address here\r",
      "Hi\r * Origin: bad (1:2/3x)\r",
      "Hi\r * Origin: reversed )1:2/3(\r",
  };
  for (const char* text : texts) {
    Split(text, "100/200", "2:5020/1.4");
    EXPECT_STREQ(FormatAddr(msg.from), "?:100/200") << text;
    EXPECT_STREQ(FormatAddr(msg.to), "2:5020/1.4") << text;
  }
}

TEST_F(KludgeTest, MsgIdFillsOnlyUndefinedParts) {
  Split("\x01MSGID: 3:33/3.3@dom 1\rHi", "100/200", "5020/1");
  // Zone and point were undefined and come from the MSGID; net 100 and node 200 were given and
  // stay, although the MSGID says 33/3.
  EXPECT_STREQ(FormatAddr(msg.from), "3:100/200.3");
}

TEST_F(KludgeTest, OriginTakesTheLastParenthesesAndIsRewritten) {
  Split("Hi\r * Origin: My station (Room 5) (1:100/200)\r");
  EXPECT_STREQ(FormatAddr(msg.from), "1:100/200");
  msg.from = Addr("1:100/201.2");
  // Added straight to the list, not through SplitVia, so 9:9/9 never reaches the sender address.
  msg.vias.Add(" * Origin: second (9:9/9)");
  msg.vias.Add(" * Origin: no parentheses");
  RebuildKludges(msg);
  // The first origin line stays, rewritten; further ones are dropped.
  ASSERT_EQ(msg.vias.size(), 1u);
  EXPECT_EQ(*msg.vias.lines[0].value, "* Origin: My station (Room 5) (1:100/201.2)");

  Split("Hi\r * Origin: no parentheses\r");
  RebuildKludges(msg);
  // Without parentheses there is no address to replace, so the line is kept as it was.
  EXPECT_EQ(*msg.vias.lines[0].value, "* Origin: no parentheses");
}

TEST_F(KludgeTest, OwnZoneFillsOnlyMissingZones) {
  ASSERT_EQ(Reader().ParseLineForTest("Address: 2:5020/1"), 0);
  Cfg().useOwnZone = true;
  Split("Hi", "100/200", "3:5020/1");
  EXPECT_STREQ(FormatAddr(msg.from), "2:100/200");
  EXPECT_STREQ(FormatAddr(msg.to), "3:5020/1");
  // The zone is filled in even when the text is empty.
  Split("", "100/200", "3:5020/1");
  EXPECT_STREQ(FormatAddr(msg.from), "2:100/200");
  EXPECT_STREQ(FormatAddr(msg.to), "3:5020/1");
  Cfg().useOwnZone = false;
  Split("Hi", "100/200", "5020/1");
  EXPECT_STREQ(FormatAddr(msg.from), "?:100/200");
}

TEST_F(KludgeTest, LongLinesAreKeptWhole) {
  // Longer than 65535, so a 16-bit length could not hold it.
  const std::string longValue(70000, 'x');
  const std::string seenBy = "SEEN-BY: " + std::string(5000, '1');
  Split("\x01PID: " + longValue + "\rText\r" + seenBy + "\r * Origin: o (1:1/1)\r--- t\r");
  const std::string out = Written();
  // The text has no MSGID, so one is appended behind PID, with the sender address that was read
  // from the origin line.
  EXPECT_EQ(out, "\x01PID: " + longValue + "\r\x01MSGID: 1:1/1 " + Serial(0) + "\rText\r--- t\r" +
                     " * Origin: o (1:1/1)\r" + seenBy + "\r" + std::string(1, '\0'));
}

TEST_F(KludgeTest, FailedWriteClosesTheFileAndLogs) {
  LogLevel() = 5;
  Log().SetLogLevel(5);
  Split("Text\r--- t\r");
  const std::string path = tmp.Path("out.txt");
  platform::File f = platform::Open(path, platform::OpenMode::CreateTruncate);
  ASSERT_TRUE(f.IsOpen());
  testutil::LogCapture log;
  // WriteText sends control lines and body in a single write, so the second write is the first one
  // made by Kludge::Save.
  platform::SetFaultPlan({.failWriteAt = 2});  // the tear line's keyword
  EXPECT_EQ(WriteText(msg, f), 0);
  platform::SetFaultPlan({});
  EXPECT_FALSE(f.IsOpen());
  EXPECT_NE(log.console.find("Kludge::Save!--1>\n"), std::string::npos) << log.console;
}

TEST_F(KludgeTest, KludgeTextAndBodyAndTail) {
  Split("\x01MSGID: 1:1/1 1\rText\r--- t\r");
  std::string text;
  // Neither function rebuilds the lines or adds the closing NUL; they give the record as it
  // stands.
  KludgeText(msg, text);
  EXPECT_EQ(text, "\x01MSGID: 1:1/1 1\r");
  text.clear();
  BodyAndTailText(msg, text);
  EXPECT_EQ(text, "Text\r--- t\r");
  // A body that was set but holds no text still ends with its CR; only a
  // message marked Empty is written without body.
  msg.SetBody("", 0);
  text.clear();
  BodyAndTailText(msg, text);
  EXPECT_EQ(text, "\r--- t\r");
  EXPECT_EQ(Written(), "\x01MSGID: 1:1/1 1\r\r--- t\r" + std::string(1, '\0'));
}

TEST_F(KludgeTest, FlagsTextOrderAndSerials) {
  // Set out of order on purpose: the words come out in the order of the table in FlagsText.
  msg.flags.Set(MsgFlag::ArchiveSent);
  msg.flags.Set(MsgFlag::Direct);
  msg.flags.Set(MsgFlag::Locked);
  msg.flags.Set(MsgFlag::TruncFileSent);
  msg.flags.Set(MsgFlag::Private);  // not a FLAGS word that is written
  EXPECT_EQ(FlagsText(msg), "DIR TFS LOK A/S");
  const uint32_t first = MsgSerial();
  EXPECT_EQ(first, static_cast<uint32_t>(kNow) * 8u);
  // The clock stands still, so the step of one comes from the counter alone.
  EXPECT_EQ(MsgSerial(), first + 1);
}

}  // namespace
