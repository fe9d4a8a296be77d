/*
 * Checks the stamp's two forms, its address, its replacement on a second pass and the counting of
 * loops. The fixture pins time and zone, so expected lines can be written out in full. Each test
 * fills the lists of `msg` directly or through AddVia and then looks at what is left in them.
 */
#include "message/via.h"

#include <gtest/gtest.h>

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

// 5 January 1999 13:45:07 local time, three hours east of UTC.
constexpr time_t kJan5 = 915533107;

class ViaTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    testutil::BravikTest::SetUp();
    // POSIX counts zones west of UTC as positive, so the three hours east are written as -3.
    clock.emplace(kJan5, "MSK-3");  // after the reset, which restores the system clock
    ASSERT_EQ(Reader().ParseLineForTest("Address: 2:222/1"), 0);
    msg.to = FTNAddr::Make(2, 5020, 1);
    msg.from = FTNAddr::Make(2, 450, 10);
  }
  // Needs a non-empty `vias` whose last entry has a value; neither is checked.
  const std::string& LastValue() const { return *msg.vias.back().value; }

  // Optional, because the clock may only be built once the base SetUp has run, not together with
  // the fixture.
  std::optional<FixedClockAndZone> clock;
  cMSG msg;
};

TEST_F(ViaTest, BothFormsWithAndWithoutUtc) {
  struct Case {
    bool newVia;
    int utc;
    // The expected text leaves out the keyword, which is stored apart and checked on its own.
    const char* value;
  } cases[] = {
      {false, 3, "2:222/1 Bravik 2.05.b4/OS2 05 Jan 1999 13:45:07 UTC+0300"},
      {false, -5, "2:222/1 Bravik 2.05.b4/OS2 05 Jan 1999 13:45:07 UTC-0500"},
      {false, 99, "2:222/1 Bravik 2.05.b4/OS2 05 Jan 1999 13:45:07"},
      {true, 3, "2:222/1 @19990105.104507.UTC Bravik 2.05.b4/OS2"},
      {true, 99, "2:222/1 @19990105.134507 Bravik 2.05.b4/OS2"},
  };
  for (const Case& c : cases) {
    msg.vias.Clear();
    Cfg().useNewVia = c.newVia;
    // In the old form the offset is only printed, so -5 still shows 13:45:07. In the new form 3
    // moves the hour to 10.
    Cfg().utcOffset = c.utc;
    AddVia(msg);
    ASSERT_EQ(msg.vias.size(), 1u);
    EXPECT_EQ(*msg.vias.back().keyword, "\x01Via");
    EXPECT_EQ(LastValue(), c.value);
  }
}

TEST_F(ViaTest, AddressIsTheAkaTowardTheDestination) {
  ASSERT_EQ(Reader().ParseLineForTest("Aka: 1:100/5 1:*/*.*"), 0);
  msg.to = FTNAddr::Make(1, 200, 3);
  Cfg().useNewVia = true;
  AddVia(msg);
  // Local time without .UTC is expected, so this relies on no offset being configured after the
  // reset.
  EXPECT_EQ(LastValue(), "1:100/5 @19990105.134507 Bravik 2.05.b4/OS2");
}

TEST_F(ViaTest, RoutingTwiceLeavesOneStampAtTheEnd) {
  msg.vias.Add("\x01Via 2:450/10 @19990101.000000 Other 1.0");
  AddVia(msg);
  // One minute later, so that the time in the surviving line shows which of the two stamps was
  // kept.
  platform::SetClock([] { return kJan5 + 60; });
  AddVia(msg);
  ASSERT_EQ(msg.vias.size(), 2u);
  EXPECT_EQ(LastValue(), "2:222/1 Bravik 2.05.b4/OS2 05 Jan 1999 13:46:07");
}

TEST_F(ViaTest, OurViaIsRemovedOnlyWhenItIsTheLastLine) {
  AddVia(msg);
  // Now another system's line is last. Our stamp before it must stay, since only the end of the
  // list is examined.
  msg.vias.Add("\x01Via 2:5020/1 @19990105.150000 Other 1.0");
  const size_t before = msg.vias.size();
  DeleteOurVia(msg, msg.vias);
  EXPECT_EQ(msg.vias.size(), before);

  // A Via line of our address from another program, and a Via of another
  // address of ours, are not ours.
  msg.vias.Clear();
  // The address matches, but the value lacks the program name between blanks.
  msg.vias.Add("\x01Via 2:222/1 @19990105.150000 OtherProgram 1.0");
  DeleteOurVia(msg, msg.vias);
  EXPECT_EQ(msg.vias.size(), 1u);
  // The program name matches, but "2:222/1 " with its blank is not a prefix of 2:222/10.
  msg.vias.Add("\x01Via 2:222/10 Bravik 2.05.b4/OS2 05 Jan 1999 13:45:07");
  DeleteOurVia(msg, msg.vias);
  EXPECT_EQ(msg.vias.size(), 2u);

  // The keyword compares without case; our stamp in the control lines goes
  // too.
  msg.kludges.Add("\x01VIA 2:222/1 Bravik 2.05.b4/OS2 01 Jan 1999 00:00:00");
  // DeleteOurVia logs a removal only when DetailLog() is true, so the level is raised before the
  // output is captured.
  LogLevel() = 5;
  Log().SetLogLevel(5);
  testutil::LogCapture log;
  DeleteOurVia(msg, msg.kludges);
  EXPECT_TRUE(msg.kludges.empty());
  // The \x01 that starts the stored keyword appears as '?' on the console.
  EXPECT_EQ(log.console,
            "Delete our via. Via is '2:222/1 '\n"
            " Via (or Klu) in msg: ?VIA '--' 2:222/1 Bravik 2.05.b4/OS2 01 Jan 1999 00:00:00\n");
}

TEST_F(ViaTest, LoopCountCountsViaLinesWithTheLoopString) {
  msg.vias.Add("\x01Via 2:5020/1 @19990105.150000 Loopy 1.0");
  // Holds the loop string, but its keyword is not Via, so it must not count.
  msg.vias.Add("SEEN-BY: Loopy");
  msg.vias.Add("\x01VIA 2:5020/2 @19990105.150000 Loopy 1.0");
  msg.kludges.Add("\x01via 2:5020/3 @19990105.150000 Loopy 1.0");
  msg.kludges.Add("\x01Via 2:5020/3 @19990105.150000 loopy 1.0");  // with case
  // Two from `vias` and one from `kludges`: the keyword matches in any case, the loop string only
  // in its exact case.
  EXPECT_EQ(LoopCount(msg, "Loopy"), 3);
  EXPECT_EQ(LoopCount(msg, ""), 0);
}

}  // namespace
