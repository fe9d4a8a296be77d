/*
 * Checks the stamp conversions and the header layout against fixed numbers, so that an error made
 * alike in both directions still shows. Stamps are packed, split and turned into seconds and back;
 * headers are encoded, looked at byte by byte, then decoded again.
 */
#include "msgapi/xmsg.h"

#include <gtest/gtest.h>

#include "msgapi/char_fields.h"

namespace msgapi {
namespace {

TEST(DosStampTest, PacksFieldsLikeDos) {
  CivilTime t{2024, 3, 15, 14, 30, 42};
  DosStamp s = ToDosStamp(t);
  // 44 << 9 | 3 << 5 | 15 = 0x586F. The seconds below are even because a stamp holds them halved;
  // 43 would come back as 42.
  EXPECT_EQ(s.date, 0x586F);
  EXPECT_EQ(s.time, 0x73D5);
  CivilTime back = FromDosStamp(s);
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.month, 3);
  EXPECT_EQ(back.day, 15);
  EXPECT_EQ(back.hour, 14);
  EXPECT_EQ(back.minute, 30);
  EXPECT_EQ(back.second, 42);
  EXPECT_EQ(FtscDateOf(s), "15 Mar 24  14:30:42");
}

TEST(DosStampTest, JamSecondsAreLocalFieldsReadAsUtc) {
  DosStamp s = ToDosStamp(CivilTime{2024, 3, 15, 14, 30, 42});
  // 19797 days * 86400 + 52242 seconds for 14:30:42.
  EXPECT_EQ(JamTimeFromDos(s), 1710513042u);
  EXPECT_EQ(DosFromJamTime(1710513042u), s);
  EXPECT_EQ(JamTimeFromDos(DosStamp{}), 0u);
  EXPECT_EQ(DosFromJamTime(0), DosStamp{});
  // Before 1980 there is no DOS stamp.
  EXPECT_EQ(DosFromJamTime(86400), DosStamp{});
  // Damaged fields still give a date (month 0 read as January).
  EXPECT_EQ(JamTimeFromDos(DosStamp{static_cast<uint16_t>((44 << 9) | 1), 0}),
            SecondsFromCivil(CivilTime{2024, 1, 1, 0, 0, 0}));
}

TEST(XmsgTest, FieldsSitAtTheirOffsets) {
  Xmsg m;
  // Sets one bit in each of the four bytes, so a byte left out would show.
  m.attr = 0x40010101;
  SetField(m.from, "John Doe");
  SetField(m.to, "Sysop");
  SetField(m.subj, "Test");
  m.orig = NetAddr{2, 5020, 1, 0};
  m.dest = NetAddr{2, 5020, 2, 3};
  m.dateWritten = DosStamp{0x586F, 0x73D5};
  m.dateArrived = DosStamp{0x1111, 0x2222};
  m.utcOfs = -60;
  m.replyTo = 7;
  // The last reply slot starts at 178 + 4 * 8 = 210 and ends where umsgid begins.
  m.replies[8] = 9;
  m.umsgid = 42;
  SetField(m.ftscDate, "15 Mar 24  14:30:42");
  std::string b = EncodeXmsg(m);
  ASSERT_EQ(b.size(), 238u);
  EXPECT_EQ(GetLe32(b, 0), 0x40010101u);
  EXPECT_EQ(b.substr(4, 9), std::string("John Doe\0", 9));
  EXPECT_EQ(b.substr(40, 5), "Sysop");
  EXPECT_EQ(b.substr(76, 4), "Test");
  EXPECT_EQ(GetLe16(b, 150), 5020);
  EXPECT_EQ(GetLe16(b, 160), 2);
  EXPECT_EQ(GetLe16(b, 162), 3);
  EXPECT_EQ(GetLe16(b, 164), 0x586F);
  EXPECT_EQ(GetLe16(b, 170), 0x2222);
  EXPECT_EQ(static_cast<int16_t>(GetLe16(b, 172)), -60);
  EXPECT_EQ(GetLe32(b, 174), 7u);
  EXPECT_EQ(GetLe32(b, 210), 9u);
  EXPECT_EQ(GetLe32(b, 214), 42u);
  EXPECT_EQ(b.substr(218, 19), "15 Mar 24  14:30:42");

  Xmsg back;
  ASSERT_TRUE(DecodeXmsg(b, &back));
  // Xmsg has no comparison of its own, so encoding the decoded header again compares all fields at
  // once.
  EXPECT_EQ(EncodeXmsg(back), b);
  EXPECT_FALSE(DecodeXmsg(b.substr(0, 237), &back));
}

TEST(XmsgTest, FullFieldsAndLongNames) {
  Xmsg m;
  SetField(m.to, std::string(50, 'x'));
  EXPECT_EQ(FieldOf(m.to), std::string(36, 'x'));  // the whole field, no NUL
  std::string b = EncodeXmsg(m);
  // Fills bytes 40 to 75, the whole field, so no NUL is left before the subject at 76.
  for (int i = 0; i < 36; ++i) b[40 + i] = 'y';  // another writer filled it
  Xmsg back;
  DecodeXmsg(b, &back);
  EXPECT_EQ(FieldOf(back.to), std::string(36, 'y'));
}

}  // namespace
}  // namespace msgapi
