/*
 * Checks the message record, its flag conversions, its date text and its log dump. Tests that
 * depend on the current time or the zone first create a FixedClockAndZone, so the expected epoch
 * values hold on any machine. The dump tests set the log levels before capturing the output, then
 * compare the captured console text as a whole.
 */
#include "message/cmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/log_stream.h"
#include "message/test_clock.h"
#include "tests/helpers/test_util.h"

namespace {

using MsgRecordTest = testutil::BravikTest;

// 5 January 1999 13:45:07 in a zone three hours east of UTC.
constexpr time_t kJan5 = 915533107;
// POSIX zone strings count hours west of UTC as positive, so the -3 here means three hours east.
constexpr const char* kZone = "MSK-3";

// The first half checks what the constructor leaves behind; the second dirties a record and clears
// it, to show that a reused record matches a new one except for its date.
TEST_F(MsgRecordTest, NewRecordIsClearedAndEmpty) {
  cMSG m;
  EXPECT_TRUE(m.flags.Has(MsgFlag::Empty));
  EXPECT_EQ(m.from, FTNAddr::Invalid());
  EXPECT_EQ(m.to, FTNAddr::Invalid());
  EXPECT_EQ(m.Bytes(), 0u);
  EXPECT_EQ(m.Lines(), 0u);
  EXPECT_STREQ(m.subject, "");

  m.SetBody("a\rb");
  m.flags.Set(MsgFlag::Crash);
  m.vias.Add("\x01Via 1:2/3 x");
  m.date = 77;
  m.Clear();
  EXPECT_TRUE(m.flags.Has(MsgFlag::Empty));
  EXPECT_FALSE(m.flags.Has(MsgFlag::Crash));
  EXPECT_TRUE(m.vias.empty());
  EXPECT_EQ(m.Bytes(), 0u);
  EXPECT_EQ(m.date, 77u);  // Clear keeps the date
}

TEST_F(MsgRecordTest, BytesAndLines) {
  cMSG m;
  m.SetBody("a\rb", 3);
  EXPECT_FALSE(m.flags.Has(MsgFlag::Empty));
  EXPECT_EQ(m.Bytes(), 3u);
  EXPECT_EQ(m.Lines(), 2u);
  m.SetBody("a\rb\r");
  EXPECT_EQ(m.Bytes(), 4u);
  EXPECT_EQ(m.Lines(), 2u);
  // Empty lines count as well: three CRs plus the unterminated "last" make 4.
  m.SetBody("\r\r\rlast");
  EXPECT_EQ(m.Lines(), 4u);
  // The explicit length 5 is needed to get the NUL and "cd" into the view; a plain literal would
  // already stop at "ab".
  m.SetBody(std::string_view("ab\0cd", 5));  // the body is a C string
  EXPECT_EQ(m.body, "ab");
}

// Covers a name that fits exactly (36), one that is too long (41, cut to 36) and a subject of 80
// cut to 72. Reading each field back as a C string would run on if the terminator were missing.
TEST_F(MsgRecordTest, FullNameAndSubjectFieldsStayTerminated) {
  cMSG m;
  const std::string name36(36, 'N'), subject80(80, 'S');
  m.SetFromName(name36);
  m.SetToName(name36 + "extra");
  m.SetSubject(subject80);
  EXPECT_EQ(std::string(m.fromName), name36);
  EXPECT_EQ(std::string(m.toName), name36);
  EXPECT_EQ(std::string(m.subject), std::string(72, 'S'));
}

TEST_F(MsgRecordTest, AttrNamesAndFtsAttributeWord) {
  cMSG m;
  // A new record has Empty set, so it is cleared to start from no flags at all.
  m.flags.ClearAll();
  EXPECT_EQ(m.AttrNames(), "");
  m.flags.Set(MsgFlag::Private);
  m.flags.Set(MsgFlag::KillSent);
  EXPECT_EQ(m.AttrNames(), "Pvt K/S");
  EXPECT_EQ(m.ToFtsAttr(), 0x0081);
  m.flags.ClearAll();
  m.flags.Set(MsgFlag::FileUpdateRequest);
  EXPECT_EQ(m.AttrNames(), "FURQ");

  m.flags.ClearAll();
  m.flags.Set(MsgFlag::Hold);
  m.flags.Set(MsgFlag::FileRequest);
  m.flags.Set(MsgFlag::Direct);  // no attribute bit
  // Hold 0x0200 and FileRequest 0x0800 make 0x0A00; Direct adds nothing.
  EXPECT_EQ(m.ToFtsAttr(), 0x0A00);

  m.flags.ClearAll();
  // No row of the flag table has this bit, so reading it must leave all flags off.
  m.FromFtsAttr(0x0400);
  EXPECT_EQ(m.flags.bits(), 0u);
  m.flags.Set(MsgFlag::Locked);
  m.FromFtsAttr(0xFFFF);
  // All sixteen bits went in and 0x0400 was dropped: 0xFFFF - 0x0400 = 0xFBFF.
  EXPECT_EQ(m.ToFtsAttr(), 0xFBFF);
  EXPECT_TRUE(m.flags.Has(MsgFlag::Locked));  // never cleared
  // The names follow the table's order, so Lok comes last although Locked was set first.
  EXPECT_EQ(m.AttrNames(), "Pvt Cra Rcv Snt Att Trn Orp K/S Loc Hld FRQ RRQ IRR ARQ FURQ Lok");
}

TEST_F(MsgRecordTest, FtsDateTextAndParse) {
  FixedClockAndZone clock(kJan5, kZone);
  EXPECT_EQ(FtsDateText(kJan5), "05 Jan 99  13:45:07");
  EXPECT_EQ(FtsDateText(kJan5).size(), 19u);
  EXPECT_EQ(ParseFtsDate("05 Jan 99  13:45:07"), kJan5);
  // Month names without regard to case; years below 70 are 20xx.
  EXPECT_EQ(ParseFtsDate("05 jan 05  13:45:07"), 1104921907u);
  // The other FTS-0001 form, without seconds.
  EXPECT_EQ(ParseFtsDate("Mon 13 Jan 86 02:34"), 505956840u);
  // 5 January 1999 was a Tuesday, yet "Mon" is accepted: the weekday must be a known name but is
  // not compared with the date. Without seconds the result is 7 below kJan5.
  EXPECT_EQ(ParseFtsDate("Mon  5 Jan 99 13:45"), static_cast<uint32_t>(kJan5 - 7));
  // A header field is 20 bytes and need not be terminated.
  EXPECT_EQ(ParseFtsDate(std::string_view("05 Jan 99  13:45:07XXXX", 19)), kJan5);
}

// Zero is the parser's only failure value, so each bad text must give exactly 0. The four-digit
// year fails because "19" is taken as the year and "99" as the hour, and then a blank stands where
// the colon should be.
TEST_F(MsgRecordTest, UnreadableDatesGiveZeroAndAgeZero) {
  FixedClockAndZone clock(kJan5, kZone);
  const char* bad[] = {
      "",
      "garbage",
      "05 Foo 99  13:45:07",  // unknown month
      "32 Jan 99  13:45:07",  // day out of range
      "29 Feb 99  13:45:07",  // not a leap year
      "05 Jan 99  24:00:00",
      "05 Jan 99  13:60:07",
      "05 Jan 1999 13:45:07",  // four-digit year
      "05 Jan 99",
      "Xyz 13 Jan 86 02:34",
  };
  for (const char* text : bad) EXPECT_EQ(ParseFtsDate(text), 0u) << text;
  // The year 00 is read as 2000, which is a leap year because it divides by 400.
  EXPECT_NE(ParseFtsDate("29 Feb 00  00:00:00"), 0u);

  cMSG m;
  m.date = ParseFtsDate("garbage");
  EXPECT_EQ(m.AgeDays(), 0);
  // The extra five seconds show that a started fourth day is not counted.
  m.date = static_cast<uint32_t>(kJan5 - 3 * 86400 - 5);
  EXPECT_EQ(m.AgeDays(), 3);
  m.date = static_cast<uint32_t>(kJan5 + 86400 * 10);  // in the future
  EXPECT_EQ(m.AgeDays(), 0);
}

TEST_F(MsgRecordTest, DumpWritesTheDescriptionAtDetailLevel) {
  FixedClockAndZone clock(kJan5, kZone);
  // Both levels are raised, the global one that opens the detail log and the log stream's own.
  LogLevel() = 5;
  Log().SetLogLevel(5);
  testutil::LogCapture log;
  cMSG m;
  m.SetFromName("Joe");
  m.SetToName("Sysop");
  m.SetSubject("Hello");
  m.from = FTNAddr::Make(2, 450, 10, 1);
  m.to = FTNAddr::Make(2, 5020, 1);
  m.date = static_cast<uint32_t>(kJan5 - 2 * 86400);
  m.flags.Set(MsgFlag::Echo);
  m.flags.Set(MsgFlag::Private);
  m.SetArea("R50.SYSOP");
  m.kludges.Add("\x01MSGID: 2:450/10.1 1234abcd");
  m.vias.Add(" * Origin: Home (2:450/10.1)");
  m.vias.Add("---");
  m.SetBody("a\rb\r");
  m.Dump();
  const std::string dashes(54, '-');
  // The control character before MSGID is expected as '?', and the Time line is in the fixed zone,
  // two days before kJan5.
  EXPECT_EQ(log.console, dashes + "\n" +
                             "Message is not Empty\n"
                             "Message is Echomail\n"
                             "Area: R50.SYSOP\n"
                             "Kludges:\n"
                             "'?MSGID:' --- '2:450/10.1 1234abcd'\n"
                             "Vias:\n"
                             "'' --- '* Origin: Home (2:450/10.1)'\n"
                             "'---'\n" +
                             dashes + "\n" +
                             "From : Joe (2:450/10.1)\n"
                             "To   : Sysop (2:5020/1)\n"
                             "Attr : Pvt\n"
                             "Subj : Hello\n"
                             "Time : 03 Jan 99  13:45:07\n"
                             "Age  : 2\n"
                             "Bytes: 4\n"
                             "Lines: 2\n" +
                             dashes + "\n");
}

TEST_F(MsgRecordTest, DumpIsSkippedBelowDetailLevel) {
  // The stream's own level is high here, so the silence has to come from the global level.
  LogLevel() = 4;
  Log().SetLogLevel(9);
  testutil::LogCapture log;
  cMSG m;
  m.Dump();
  EXPECT_EQ(log.console, "");
}

}  // namespace
