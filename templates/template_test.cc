/*
 * Checks what a template text expands to and where the result goes, by comparing exact strings.
 * The fixture builds one message, sets the node's own addresses and stops the clock, so dates and
 * ages repeat on each run. Tables of cases go through Expand(), which writes the text to a file
 * and runs SetFile() and Build() on it. Tests of limits, buffers, output files or a separate
 * outMsg drive a Template themselves in that same order, because Build() fails until SetFile() has
 * kept a name.
 */
#include "templates/template.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "address/own_addresses.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "templates/macros.h"
#include "tests/helpers/fixed_clock.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::LogCapture;
using testutil::ReadFile;

// True tells only that the file exists afterwards; callers wrap this in ASSERT_TRUE to stop before
// a Template needs it.
bool WriteAll(const std::string& path, std::string_view data) {
  testutil::WriteFile(path, data);
  return testutil::Exists(path);
}
bool Has(const LogCapture& log, const std::string& text) { return log.console.find(text) != std::string::npos; }

// 5 Jan 1999 13:45:07 UTC, and the message is ten days older.
constexpr time_t kNow = 915543907;
// 86400 seconds are one day, so the message is dated 26 Dec 1998 13:45:07 and @MsgAge gives 10.
constexpr time_t kMsgDate = kNow - 10 * 86400;

class TemplateTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    clock = std::make_unique<testutil::FixedClock>(kNow);
    OwnAddrs().main = FTNAddr::Make(2, 222, 1);
    // This address goes with a pattern matching anything in zone 1. The message is addressed to
    // 1:100/200, so @MyAddr gives 1:1/1; with no message it gives the main address 2:222/1.
    OwnAddrs().akas.push_back({FTNAddr::Make(1, 1, 1), FTNAddr{1, FTNAddr::Any, FTNAddr::Any, FTNAddr::Any}});
    msg.from = FTNAddr::Make(2, 5020, 2, 5);
    msg.to = FTNAddr::Make(1, 100, 200);
    msg.SetFromName("Ivan Petrov");
    msg.SetToName("John Smith");
    msg.SetSubject("Hello there");
    msg.date = static_cast<uint32_t>(kMsgDate);
    msg.flags.Set(MsgFlag::Private);
    msg.flags.Set(MsgFlag::KillSent);
    msg.kludges.Add("\x01MSGID: 2:5020/2.5 12345678");
    msg.kludges.Add("\x01PID: Test 1");
    msg.SetBody("Line one\rLine two\r");
    // Tail lines are kept apart from the body, so @MsgSize counts just the two body lines with
    // their CRs: 2 * (8 + 1) = 18.
    msg.vias.Add("--- Editor 1.0");
    msg.vias.Add(" * Origin: Home (2:5020/2.5)");
    msg.vias.Add("SEEN-BY: 5020/1 2");
    msg.vias.Add("SEEN-BY: 5020/3");
    msg.vias.Add("\x01Via 2:5020/1 @19990101.000000 Other");
  }
  void TearDown() override {
    clock.reset();
    BravikTest::TearDown();
  }

  // Expands a template text against the message (or none).
  std::string Expand(const std::string& text, cMSG* m) {
    // EXPECT, not ASSERT, because ASSERT can return only from a void function; a failed step is
    // recorded and the expansion goes on.
    EXPECT_TRUE(WriteAll(Path("t.tpl"), text));
    Template t;
    EXPECT_EQ(1, t.SetFile(Path("t.tpl")));
    t.msg = m;
    t.outMsg = m;
    EXPECT_EQ(1, t.Build());
    // Copied while t still exists, since text() points into the Template.
    return std::string(t.text(), t.length());
  }

  std::string Path(const char* name) const { return tmp.Path(name); }
  cMSG msg;
  std::unique_ptr<testutil::FixedClock> clock;
};

TEST_F(TemplateTest, EveryMacroOnAFixedMessage) {
  Cfg().sysopName = "Sys Op";
  Cfg().origin = "My BBS";
  // The trailing space is part of the search text. Only the Via line holds it, as SEEN-BY has
  // 5020/1 without the zone, so @MsgLoops gives 1.
  Cfg().loopStr = "2:5020/1 ";
  struct Case {
    const char* tpl;
    const char* out;
  } cases[] = {
      {"@ToName", "John Smith"},
      {"@FromName", "Ivan Petrov"},
      {"@Subject", "Hello there"},
      {"@MsgHeader",
       "From: Ivan Petrov (2:5020/2.5)\nTo  : John Smith (1:100/200)\nSubj: Hello there\n"
       "Date: 26 Dec 98  13:45:07\nAttr: Pvt K/S"},
      {"@MsgKludges", "@MSGID: 2:5020/2.5 12345678\n@PID: Test 1"},
      {"@MsgAttr", "Pvt K/S"},
      {"@Sysop", "Sys Op"},
      {"@FromAddr", "2:5020/2.5"},
      {"@ToAddr", "1:100/200"},
      {"@MyAddr", "1:1/1"},
      {"@MsgBody", "Line one\nLine two"},
      {"@MsgDate", "26 Dec 98  13:45:07"},
      {"@Date", "05 Jan 99  13:45:07"},
      {"@MsgAge", "10"},
      {"@MaxAge", "NA"},
      {"@MsgOrigin", " + Origin: Home (2:5020/2.5)"},
      {"@MsgTearline", "-+- Editor 1.0"},
      {"@MsgNOrigin", " * Origin: Home (2:5020/2.5)"},
      {"@MsgNTearline", "--- Editor 1.0"},
      {"@MsgAttachSize", "0"},
      {"@MaxAttachSize", "NA"},
      {"@Origin", " * Origin: My BBS (2:5020/2.5)"},
      {"@Tearline", "--- Bravik 2.05.b4/OS2"},
      {"@MsgLoops", "1"},
      {"@MsgAreaName", "Unknown"},
      {"@MsgSize", "18"},
      {"@MsgLines", "2"},
      {"@MsgRoutedVia", ""},
      {"@Nodelists", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, Expand(c.tpl, &msg)) << c.tpl;
}

// With msg null, message texts become "Unknown", sizes and counts become 0, and @Origin shows the
// main address in place of the sender's.
TEST_F(TemplateTest, MacrosWithoutAMessage) {
  Cfg().maxAge = 30;
  Cfg().maxAttachSize = 100000;
  Cfg().tearline = "My tear";
  Cfg().tearlineSet = true;
  struct Case {
    const char* tpl;
    const char* out;
  } cases[] = {
      {"@ToName|@FromAddr|@MsgBody|@MsgVias", "Unknown|Unknown|Unknown|Unknown"},
      {"@MsgAreaName|@MsgSize|@MsgLines", "Unknown|0|0"},
      {"@Date|@MaxAge|@MaxAttachSize", "05 Jan 99  13:45:07|30|100000"},
      {"@MyAddr|@Origin|@Tearline", "2:222/1| * Origin:  (2:222/1)|--- My tear"},
      {"@Sysop", "NA"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, Expand(c.tpl, nullptr)) << c.tpl;
}

TEST_F(TemplateTest, ScanDirLimitsComeFirst) {
  Cfg().maxAge = 30;
  Cfg().loopStr = "nothing";
  // SetFile() keeps a pointer to these limits, so they must live until Build() has run.
  ScanDirLimits limits;  // of the ScanDir current when the action is read
  limits.maxAge = 7;
  limits.maxAttachSize = 5;
  limits.loopStr = "Other";
  SetCurrentScanDirLimits(&limits);
  ASSERT_TRUE(WriteAll(Path("t.tpl"), "@MaxAge @MaxAttachSize @MsgLoops"));
  Template t;
  ASSERT_EQ(1, t.SetFile(Path("t.tpl")));
  // Cleared before Build() to show that the limits taken by SetFile() count. "Other" occurs once,
  // in the Via line, and "nothing" nowhere, so a loop count of 1 can come only from the ScanDir's
  // string.
  SetCurrentScanDirLimits(nullptr);
  t.msg = t.outMsg = &msg;
  ASSERT_EQ(1, t.Build());
  EXPECT_STREQ("7 5 1", t.text());
}

TEST_F(TemplateTest, ListFormQuotesTailLines) {
  // Tear line and origin are left out; SEEN-BY is quoted; the line feed
  // after the last written line stays when left-out lines follow.
  EXPECT_EQ("SEEN+BY: 5020/1 2\nSEEN+BY: 5020/3\n@Via 2:5020/1 @19990101.000000 Other", Expand("@MsgVias", &msg));
  cMSG m;
  m.vias.Add("SEEN-BY: 1/1");
  m.vias.Add("--- x");
  m.vias.Add(" * Origin: o (1:1/1)");
  EXPECT_EQ("SEEN+BY: 1/1\n", Expand("@MsgVias", &m));
}

// Without tail lines the N forms give defaults, with the sender's address in the origin, and the
// plain forms give nothing. A bare "---" already counts as a tear line and replaces the default.
TEST_F(TemplateTest, OriginAndTearDefaults) {
  cMSG m;
  m.from = FTNAddr::Make(2, 5020, 7);
  EXPECT_EQ(" * Origin: Default Bravik origin. (2:5020/7)|--- Bravik 2.05.b4/OS2||",
            Expand("@MsgNOrigin|@MsgNTearline|@MsgOrigin|@MsgTearline", &m));
  m.vias.Add("---");
  EXPECT_EQ("-+-|---", Expand("@MsgTearline|@MsgNTearline", &m));
}

TEST_F(TemplateTest, BodyFormWithLineEndMixtures) {
  struct Case {
    const char* body;
    const char* out;
  } cases[] = {
      {"a\rb\r", "a\nb"},                                                      // usual body: no final line feed
      {"a\r\nb\n\rc", "a\nb\nc"},                                              // CR next to an LF is dropped
      {"a\rb", "a\nb"},           {"a\n", "a"}, {"\r", ""}, {"a\r\r", "a\n"},  // one final line end is removed
  };
  for (const Case& c : cases) {
    cMSG m;
    m.SetBody(c.body);
    // The "|" shows that the line end is removed right behind the body, not at the end of the
    // whole output: "a\r\r" leaves "a\n|".
    EXPECT_EQ(std::string(c.out) + "|", Expand("@MsgBody|", &m)) << c.body;
  }
  cMSG none;  // no body: nothing, and the template's text stays
  EXPECT_EQ("x\n", Expand("x\n@MsgBody", &none));
}

// A name must match as a whole, in any letter case: "@subject!" expands, "@Subjectx" does not.
// Text that is no macro is copied with its "@", and "@@" gives one "@" and leaves the name behind
// it unexpanded.
TEST_F(TemplateTest, SyntaxOfMacros) {
  struct Case {
    const char* tpl;
    const char* out;
  } cases[] = {
      {"@@Subject", "@Subject"},
      {"@subject!", "Hello there!"},
      {"@SUBJECT", "Hello there"},
      {"@Subjectx", "@Subjectx"},
      {"@Nosuch macro", "@Nosuch macro"},
      {"mail@", "mail@"},
      {"a @ b", "a @ b"},
      {"@1@", "@1@"},
      {"x@Subject.\n@ToName\n", "xHello there.\nJohn Smith\n"},
      {"one\r\ntwo\rthree\n", "one\ntwo\nthree\n"},  // a CR left in a line becomes LF
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, Expand(c.tpl, &msg)) << c.tpl;
}

TEST_F(TemplateTest, LongLinesAndTheGrowingBuffer) {
  // A macro name cut by the 1023-character piece boundary is not expanded.
  std::string tpl(1020, 'x');
  // After 1020 characters the piece has room for three more, so it ends in "@Su" and the next
  // begins with "bject".
  tpl += "@Subject\n";
  std::string out = Expand(tpl, &msg);
  EXPECT_EQ(std::string(1020, 'x') + "@Subject\n", out);

  std::string big;
  for (int i = 0; i < 600; ++i) big += "@Subject\n";
  ASSERT_TRUE(WriteAll(Path("big.tpl"), big));
  Template t;
  ASSERT_EQ(1, t.SetFile(Path("big.tpl")));
  t.msg = t.outMsg = &msg;
  ASSERT_EQ(1, t.Build());
  // "Hello there" and its line feed make 12 characters, 7200 in all. That is more than one block
  // of 4096, so the buffer has to grow, with room for the NUL that length() leaves out.
  EXPECT_EQ(600u * 12, t.length());
  EXPECT_EQ(0u, t.capacity() % 4096);
  EXPECT_GE(t.capacity(), t.length() + 1);
  EXPECT_EQ('\0', t.text()[t.length()]);
  t.Reset();
  EXPECT_EQ(0u, t.length());
  EXPECT_EQ(0u, t.capacity());
}

TEST_F(TemplateTest, EmptyTemplateWritesAnEmptyFile) {
  ASSERT_TRUE(WriteAll(Path("e.tpl"), ""));
  Template t;
  ASSERT_EQ(1, t.SetFile(Path("e.tpl")));
  t.msg = t.outMsg = &msg;
  ASSERT_EQ(1, t.Build());
  EXPECT_EQ(0u, t.length());
  EXPECT_STREQ("", t.text());
  ASSERT_TRUE(WriteAll(Path("out.txt"), "old contents"));
  EXPECT_EQ(1, t.WriteToFile(Path("out.txt"), 1));
  EXPECT_EQ("", ReadFile(Path("out.txt")));
}

TEST_F(TemplateTest, WriteAndAppend) {
  ASSERT_TRUE(WriteAll(Path("t.tpl"), "@ToName\n"));
  Template t;
  ASSERT_EQ(1, t.SetFile(Path("t.tpl")));
  t.msg = t.outMsg = &msg;
  ASSERT_EQ(1, t.Build());
  EXPECT_EQ(1, t.WriteToFile(Path("o.txt"), 1));
  // Writing leaves the text in place, so one Build() can serve several files.
  EXPECT_EQ(1, t.WriteToFile(Path("o.txt"), 2));
  EXPECT_EQ("John Smith\nJohn Smith\n", ReadFile(Path("o.txt")));

  LogCapture log;
  EXPECT_EQ(0, t.WriteToFile(Path("no/such/dir/o.txt"), 1));
  EXPECT_EQ(0, t.WriteToFile(Path("no/such/dir/o.txt"), 2));
  EXPECT_TRUE(Has(log, "Unable to create file '" + (Path("no/such/dir/o.txt")) + "'"));
  EXPECT_TRUE(Has(log, "Unable to append to file '" + (Path("no/such/dir/o.txt")) + "'"));
}

TEST_F(TemplateTest, ToBodyUsesCarriageReturns) {
  ASSERT_TRUE(WriteAll(Path("t.tpl"), "Hi @ToName,\r\n\n@MsgBody\n"));
  Template t;
  ASSERT_EQ(1, t.SetFile(Path("t.tpl")));
  t.msg = &msg;
  cMSG reply;
  t.outMsg = &reply;
  ASSERT_EQ(1, t.Build());
  t.ToBody(reply);
  // The first CR after the name comes from the CR LF, the second from the empty line. The body's
  // final line end is dropped and the template's own, behind @MsgBody, takes its place.
  EXPECT_EQ("Hi John Smith,\r\rLine one\rLine two\r", reply.body);
  EXPECT_FALSE(reply.flags.Has(MsgFlag::Empty));
}

// Fails at each step in turn: Build() with no name kept, SetFile() on an absent file, and Build()
// on a file removed after SetFile() had accepted it. Success of SetFile() is thus no promise for
// Build().
TEST_F(TemplateTest, FailuresAreLogged) {
  LogCapture log;
  Template none;
  EXPECT_EQ(0, none.Build());
  EXPECT_TRUE(Has(log, "Template file not set"));

  EXPECT_EQ(0, none.SetFile(Path("missing.tpl")));

  ASSERT_TRUE(WriteAll(Path("t.tpl"), "x"));
  Template t;
  ASSERT_EQ(1, t.SetFile(Path("t.tpl")));
  ASSERT_TRUE(platform::RemoveFile(Path("t.tpl")));
  EXPECT_EQ(0, t.Build());
  EXPECT_TRUE(Has(log, "Template file '" + (Path("t.tpl")) + "' is not exists."));
}

// Adding or removing a macro means changing the count here. The lookups show that letter case is
// ignored and that a longer name does not match a shorter row.
TEST(MacroTable, ThirtyRowsInOrder) {
  auto table = MacroTable();
  ASSERT_EQ(30u, table.size());
  EXPECT_STREQ("Nodelists", table.front().name);
  EXPECT_STREQ("MsgRoutedVia", table.back().name);
  EXPECT_NE(nullptr, FindMacro("msgnorigin"));
  EXPECT_EQ(nullptr, FindMacro("MsgOrigins"));
}

}  // namespace

namespace {

// Fields from the network are data: a one-line macro shows every control
// byte as '?', a quoted text keeps its line ends but no line of the output
// begins with ^A. A ^A inside a line stays, and so does one the template
// itself writes.
TEST_F(TemplateTest, NetworkFieldsAreData) {
  cMSG m;
  // The literal is split because a hex escape takes every hex digit behind it: "\x01F" would be
  // the single byte 0x1F.
  m.SetFromName(
      "Evil\r\x01"
      "FLAGS DIR\x1b");
  m.SetSubject("Hi\n\x7f");
  m.SetArea("AREA\x01X");
  m.flags.Set(MsgFlag::Echo);
  // One entry holds two lines, so the ^A behind the embedded line feed must be replaced as well as
  // the first.
  m.kludges.Add("\x01X-A: one\n\x01INTL 1:1/1 2:5020/1");
  m.SetBody(
      "\x01"
      "FIRST\rmid \x01 line\n\x01LF\r\n\x01"
      "CRLF\r");
  struct Case {
    const char* tpl;
    const char* out;
  } cases[] = {
      {"@FromName|@Subject|@MsgAreaName", "Evil??FLAGS DIR?|Hi??|AREA?X"},
      {"@MsgBody", "@FIRST\nmid \x01 line\n@LF\n@CRLF"},
      {"Quote: @MsgBody",
       "Quote: \x01"
       "FIRST\nmid \x01 line\n@LF\n@CRLF"},  // the first ^A is inside a line
      {"@MsgKludges", "@X-A: one\n@INTL 1:1/1 2:5020/1"},
      {"\x01OWN: @FromName", "\x01OWN: Evil??FLAGS DIR?"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, Expand(c.tpl, &m)) << c.tpl;
}

}  // namespace
