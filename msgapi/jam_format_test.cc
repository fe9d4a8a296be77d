/*
 * Pins the on-disk byte layout of JAM headers, subfields and index records, together with the CRC
 * used for names. The tests encode a structure, check its size and its little-endian fields at
 * fixed offsets, then decode the bytes and compare. Damaged or short headers must be refused,
 * while a subfield list ends at its last whole entry.
 */
#include "msgapi/jam_format.h"

#include <gtest/gtest.h>

#include "msgapi/char_fields.h"

namespace msgapi {
namespace {

// The empty string yields the start value 0xFFFFFFFF, as there is no final inversion: "123456789"
// gives 0x340BC6D9, the complement of the usual CRC-32 0xCBF43926.
TEST(JamCrcTest, KnownValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0xFFFFFFFF},    {"123456789", 0x340BC6D9}, {"Sysop", 0x754FADB6},   {"sysop", 0x754FADB6},
      {"All", 0xC4E78E22}, {"John Doe", 0x54FCCA8F},  {"Areafix", 0x7D4B3D33}, {"2:5020/1 12345678", 0x16E9EA31},
  };
  for (const Case& c : cases) EXPECT_EQ(JamCrc32(c.text), c.crc) << c.text;
  // Only A-Z are lower-cased.
  EXPECT_NE(JamCrc32("\xC4"), JamCrc32("\xE4"));
}

TEST(JamHeaderTest, BaseHeaderKeepsReservedBytes) {
  JamBaseHeader h;
  h.dateCreated = 0x65F45B92;
  h.modCounter = 1;
  h.reserved[0] = 7;  // another program's high-water mark
  h.reserved[999] = 'z';
  std::string b = EncodeJamBaseHeader(h);
  ASSERT_EQ(b.size(), 1024u);
  // The explicit length keeps the NUL, at which a plain literal would end.
  EXPECT_EQ(b.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_EQ(GetLe32(b, 16), 0xFFFFFFFFu);
  EXPECT_EQ(GetLe32(b, 20), 1u);
  EXPECT_EQ(GetLe32(b, 24), 7u);
  JamBaseHeader back;
  ASSERT_TRUE(DecodeJamBaseHeader(b, &back));
  EXPECT_EQ(EncodeJamBaseHeader(back), b);

  std::string bad = b;
  bad[2] = 'X';
  EXPECT_FALSE(DecodeJamBaseHeader(bad, &back));
  EXPECT_FALSE(DecodeJamBaseHeader(b.substr(0, 1023), &back));
}

TEST(JamHeaderTest, MessageHeaderOffsets) {
  JamMsgHeader h;
  h.subfieldLen = 189;
  h.messageNumber = 5;
  h.attribute = kJamTypeNet | kJamLocal;
  h.txtOffset = 0x1234;
  h.txtLen = 12;
  std::string b = EncodeJamMsgHeader(h);
  ASSERT_EQ(b.size(), 76u);
  EXPECT_EQ(GetLe16(b, 4), 1);
  EXPECT_EQ(GetLe32(b, 8), 189u);
  EXPECT_EQ(GetLe32(b, 16), 0xFFFFFFFFu);
  EXPECT_EQ(GetLe32(b, 48), 5u);
  EXPECT_EQ(GetLe32(b, 52), 0x02000001u);
  EXPECT_EQ(GetLe32(b, 60), 0x1234u);
  EXPECT_EQ(GetLe32(b, 64), 12u);
  JamMsgHeader back;
  ASSERT_TRUE(DecodeJamMsgHeader(b, &back));
  EXPECT_EQ(EncodeJamMsgHeader(back), b);
  b[0] = 'j';
  EXPECT_FALSE(DecodeJamMsgHeader(b, &back));
}

TEST(JamSubfieldTest, RoundTripAndTruncation) {
  std::vector<JamSubfield> fields = {
      {kJamSenderName, 0, "John Doe"}, {kJamReceiverName, 0, ""}, {kJamFtsKludge, 0, "CHRS: CP866 2"}};
  std::string b = EncodeJamSubfields(fields);
  // Three 8-byte subfield headers plus data of 8, 0 and 13 bytes make 45; the empty name still
  // costs a header.
  EXPECT_EQ(b.size(), 3 * 8 + 8 + 0 + 13u);
  EXPECT_EQ(DecodeJamSubfields(b), fields);
  // A subfield that claims more than is there ends the list.
  std::string cut = b.substr(0, b.size() - 1);
  auto got = DecodeJamSubfields(cut);
  ASSERT_EQ(got.size(), 2u);
  std::string huge = b;
  // Offset 4 holds the length of the first subfield, so no whole entry precedes the damage.
  PutLe32(huge, 4, 0xFFFFFFF0);
  EXPECT_TRUE(DecodeJamSubfields(huge).empty());
  EXPECT_TRUE(DecodeJamSubfields(std::string(7, '\0')).empty());
}

TEST(JamIndexTest, EmptyRecords) {
  EXPECT_TRUE(JamIndexRecord{}.Empty());
  EXPECT_FALSE((JamIndexRecord{kJamNone, 1024}.Empty()));  // empty recipient name
  std::string b = EncodeJamIndexRecord(JamIndexRecord{0x754FADB6, 1024});
  // CRC first, then the offset, low byte first: 1024 is 0x400, stored as 00 04 00 00.
  EXPECT_EQ(b, std::string("\xB6\xAD\x4F\x75\x00\x04\x00\x00", 8));
  EXPECT_EQ(DecodeJamIndexRecord(b).hdrOffset, 1024u);
}

}  // namespace
}  // namespace msgapi
