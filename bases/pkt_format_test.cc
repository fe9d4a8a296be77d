/*
 * Checks the packet codec against literal offsets and sizes, and by reading back what it wrote.
 * At16 reads the bytes without the codec's helpers, so an offset that is wrong in both encoder and
 * decoder still shows up. MakePacket supplies small packets for the FindPacketEnd cases, and the
 * last test walks packet files found through SHARED_DATA_OR_SKIP.
 */
#include "bases/pkt_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/helpers/test_util.h"

namespace {

// Low byte first: the bytes 9C 13 give 0x139C, which is 5020.
uint16_t At16(const uint8_t* p, size_t off) { return static_cast<uint16_t>(p[off] | (p[off + 1] << 8)); }

TEST(PktFormat, HeaderBytesAtTheirOffsets) {
  // Baud, packet type and the capability words are not set below, so the table also pins their
  // defaults, such as 2400 at offset 16.
  PktHeader h;
  h.origNode = 1;
  h.destNode = 12;
  h.year = 1999;
  h.month = 0;
  h.day = 5;
  h.hour = 13;
  h.minute = 45;
  h.second = 7;
  h.origNet = 222;
  h.destNet = 5020;
  std::memcpy(h.password, "AB\0\0\0\0\0\0", 8);
  h.qOrigZone = h.origZone = 2;
  h.qDestZone = h.destZone = 1;
  h.origPoint = 0;
  h.destPoint = 5;
  uint8_t b[kPktHeaderSize];
  EncodePktHeader(h, b);
  // The 32-bit product data is checked as two halves, at 54 and 56. Offsets 24, 25, 42 and 43 hold
  // single bytes and are compared on their own further down.
  struct Field {
    size_t offset;
    uint16_t value;
  } fields[] = {{0, 1},       {2, 12}, {4, 1999}, {6, 0},     {8, 5},  {10, 13}, {12, 45}, {14, 7},
                {16, 2400},   {18, 2}, {20, 222}, {22, 5020}, {34, 2}, {36, 1},  {38, 0},  {40, 0x0100},
                {44, 0x0001}, {46, 2}, {48, 1},   {50, 0},    {52, 5}, {54, 0},  {56, 0}};
  for (const Field& f : fields) EXPECT_EQ(f.value, At16(b, f.offset)) << "offset " << f.offset;
  EXPECT_EQ(kProductCode & 0xFF, b[24]);
  EXPECT_EQ(5, b[25]);
  EXPECT_EQ(kProductCode >> 8, b[42]);
  EXPECT_EQ(2, b[43]);
  EXPECT_EQ(0, std::memcmp(b + 26, "AB\0\0\0\0\0\0", 8));

  // PktHeader has no comparison operator, so the decoded header is encoded again and the bytes are
  // compared.
  PktHeader back = DecodePktHeader(b);
  uint8_t again[kPktHeaderSize];
  EncodePktHeader(back, again);
  EXPECT_EQ(0, std::memcmp(b, again, sizeof b));
}

TEST(PktFormat, PackedMessageCutsNamesInsideTheirFields) {
  PackedMsgHeader h;
  h.origNode = 2;
  h.destNode = 3;
  h.origNet = 5020;
  h.destNet = 100;
  h.attr = 0x0101;
  h.cost = 7;
  // The text has 19 characters; the twentieth byte copied is the literal's own NUL.
  std::memcpy(h.date, "05 Jan 99  13:45:07", 20);
  std::string out;
  std::string longName(40, 'N');
  std::string longSubject(80, 'S');
  // The explicit length 6 keeps the closing NUL in the view; built from the pointer alone it would
  // stop after 5 characters.
  AppendPackedMsg(out, h, "", longName, longSubject, std::string_view("text\r\0", 6));
  // 34 + 1 + 36 + 72 + 6 = 149: the 40-character name is cut to 35 and the 80-character subject to
  // 71, each with a NUL. The sender thus starts at 35, the subject at 71.
  ASSERT_EQ(kPackedMsgHeaderSize + 1 + 36 + 72 + 6, out.size());
  const auto* b = reinterpret_cast<const uint8_t*>(out.data());
  EXPECT_EQ(2, At16(b, 0));
  EXPECT_EQ(2, At16(b, 2));
  EXPECT_EQ(3, At16(b, 4));
  EXPECT_EQ(5020, At16(b, 6));
  EXPECT_EQ(100, At16(b, 8));
  EXPECT_EQ(0x0101, At16(b, 10));
  EXPECT_EQ(7, At16(b, 12));
  EXPECT_EQ(0, std::memcmp(b + 14, "05 Jan 99  13:45:07\0", 20));
  EXPECT_EQ('\0', out[34]);  // empty recipient: one NUL
  EXPECT_EQ(std::string(35, 'N') + '\0', out.substr(35, 36));
  EXPECT_EQ(std::string(71, 'S') + '\0', out.substr(71, 72));

  PackedMsgView v;
  size_t pos = 0;
  ASSERT_EQ(WalkStep::Message, NextPackedMsg(out, pos, v));
  EXPECT_EQ(out.size(), pos);
  EXPECT_EQ("", v.toName);
  EXPECT_EQ(std::string(35, 'N'), v.fromName);
  EXPECT_EQ("text\r", v.text);
  EXPECT_STREQ("05 Jan 99  13:45:07", v.header.date);
}

// A packet of `messages` small messages, with `tail` behind the terminator.
std::string MakePacket(int messages, std::string_view tail = {}) {
  // A zeroed header is enough, since the walk starts at 58 and does not look at the bytes before
  // it.
  std::string p(kPktHeaderSize, '\0');
  PackedMsgHeader h;
  for (int i = 0; i < messages; ++i) AppendPackedMsg(p, h, "To", "From", "Subj", std::string_view("Hi\r\0", 4));
  // The count is needed: as a plain C string the literal would append nothing.
  p.append("\0\0", 2);
  p.append(tail);
  return p;
}

TEST(PktFormat, FindPacketEnd) {
  // This comes to 51, so the terminator of a packet with two messages stands at 58 + 102 = 160.
  const size_t m = 34 + 3 + 5 + 5 + 4;  // one message of MakePacket
  struct Case {
    std::string data;
    bool ok;
    size_t end;
  } cases[] = {
      {MakePacket(0), true, 58},
      {MakePacket(2), true, 58 + 2 * m},
      {MakePacket(1, std::string(18, '\0')), true, 58 + m},
      {MakePacket(1, "garbage"), true, 58 + m},
      {MakePacket(1).substr(0, 58 + m), false, 0},       // terminator missing
      {MakePacket(1).substr(0, 58 + m - 3), false, 0},   // torn message
      {MakePacket(0).replace(58, 1, "\x05"), false, 0},  // bad message type
      {std::string(58, '\0'), false, 0},
  };
  for (const Case& c : cases) {
    size_t end = 0;
    EXPECT_EQ(c.ok, FindPacketEnd(c.data, end)) << c.data.size();
    if (c.ok) {
      EXPECT_EQ(c.end, end);
    }
  }
}

TEST(SharedDataPktFormat, RealPacketsWalkToTheirTerminator) {
  SHARED_DATA_OR_SKIP(packets, "packets");
  const std::string root = packets + "/";
  struct Case {
    const char* file;
    int messages;
    size_t behind;  // bytes behind the terminator
  } cases[] = {
      {"python-ftn/sample.pkt", 1, 18},
      {"crashmail/15bba400.pkt", 1, 0},
      {"FTN-Packet/46926700.pkt", 1, 0},
      {"wwiv/0e7c5b69.pkt", 3, 0},
  };
  for (const Case& c : cases) {
    std::string data = testutil::ReadFile(root + c.file);
    ASSERT_FALSE(data.empty()) << root << c.file;
    size_t pos = kPktHeaderSize;
    PackedMsgView v;
    // The loop stops on any result but Message, so the count alone does not show that the
    // terminator was reached; FindPacketEnd below settles that.
    int n = 0;
    while (NextPackedMsg(data, pos, v) == WalkStep::Message) ++n;
    EXPECT_EQ(c.messages, n) << c.file;
    size_t end = 0;
    ASSERT_TRUE(FindPacketEnd(data, end)) << c.file;
    EXPECT_EQ(data.size(), end + 2 + c.behind) << c.file;
  }
}

}  // namespace
