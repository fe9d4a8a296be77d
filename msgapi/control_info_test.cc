/*
 * Checks how control information is split, how addresses are parsed and what INTL, FMPT and TOPT
 * do to a header's addresses. The address cases start from known values and compare whole
 * addresses, so the parts that must stay as they were are tested along with those that change.
 */
#include "msgapi/control_info.h"

#include <gtest/gtest.h>

namespace msgapi {
namespace {

TEST(ControlInfoTest, SplitsAtSohAndStopsAtNul) {
  // The length 33 is given because the string would otherwise end at the NUL inside the literal,
  // and TRAIL behind it would never be tested.
  std::string ctrl("\x01MSGID: 2:5020/1 1\x01\x01PID: X\0\x01TRAIL", 33);
  auto parts = SplitControlInfo(ctrl);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], "MSGID: 2:5020/1 1");
  EXPECT_EQ(parts[1], "PID: X");
}

TEST(ControlInfoTest, ParseAddressOverwritesOnlyGivenParts) {
  struct Case {
    const char* text;
    bool ok;
    NetAddr want;
  } cases[] = {
      {"2:5020/1.7", true, {2, 5020, 1, 7}}, {"5020/9", true, {9, 5020, 9, 9}}, {"33", true, {9, 9, 33, 9}},
      {"33.1", true, {9, 9, 33, 1}},         {"2:5020", false, {9, 9, 9, 9}},   {"x", false, {9, 9, 9, 9}},
      {"2:/1", false, {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    // Starting from 9 shows which parts were left alone: "33.1" gives 9:9/33.1, and the refused
    // "2:5020" must not leave its zone 2 behind.
    NetAddr a{9, 9, 9, 9};
    EXPECT_EQ(ParseAddressInto(c.text, &a), c.ok) << c.text;
    EXPECT_EQ(a, c.want) << c.text;
  }
}

TEST(ControlInfoTest, IntlFmptTopt) {
  struct Case {
    // Literals are split before FMPT because F is a hex digit and would be read into the 0x01
    // escape.
    const char* ctrl;
    NetAddr orig, dest;  // header before
    NetAddr wantOrig, wantDest;
  } cases[] = {
      // INTL gives the zones when its net/node pairs agree with the header.
      {"\x01INTL 1:100/2 2:5020/1", {0, 5020, 1, 0}, {0, 100, 2, 0}, {2, 5020, 1, 0}, {1, 100, 2, 0}},
      // A gated message: INTL names other systems and is left alone.
      {"\x01INTL 1:100/2 2:5020/1", {0, 5020, 1, 0}, {0, 1, 1, 0}, {0, 5020, 1, 0}, {0, 1, 1, 0}},
      {"\x01"
       "FMPT 3\x01TOPT 12",
       {2, 5020, 1, 0},
       {2, 5020, 2, 0},
       {2, 5020, 1, 3},
       {2, 5020, 2, 12}},
      {"\x01INTL 2:5020/2 2:5020/1\x01"
       "FMPT 5",
       {0, 5020, 1, 0},
       {0, 5020, 2, 0},
       {2, 5020, 1, 5},
       {2, 5020, 2, 0}},
      // Only the first of each counts; no kludges, no change.
      {"\x01TOPT 1\x01TOPT 2", {}, {}, {}, {0, 0, 0, 1}},
      {"\x01MSGID: 2:5020/1 1", {1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}, {5, 6, 7, 8}},
      {"", {1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}, {5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    NetAddr o = c.orig, d = c.dest;
    ConvertControlInfo(c.ctrl, &o, &d);
    EXPECT_EQ(o, c.wantOrig) << c.ctrl;
    EXPECT_EQ(d, c.wantDest) << c.ctrl;
  }
}

}  // namespace
}  // namespace msgapi
