/*
 * Checks the header codec in both directions against bytes that msgtest::HeaderBytes lays out with
 * literal offsets. The first test covers the whole layout and the round trip; the other two cover
 * the edges of the text fields.
 */
#include "bases/msg_header.h"

#include <gtest/gtest.h>

#include "bases/msg_test_files.h"

namespace {

// The pointer aims into the string's own buffer, so the string must outlive its use.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(MsgHeaderTest, DecodesEveryFieldAtItsOffset) {
  msgtest::RawHeader r;
  r.from = "Ivan Petrov";
  r.to = "Sysop";
  r.subject = "Test subject";
  r.date = "31 Dec 01  23:59:58";
  // The word values differ from each other and in their two bytes, so an exchanged field or a
  // swapped byte order shows: 0x0102 must be stored as 02 01.
  r.timesRead = 0x0102;
  r.destNode = 0x0304;
  r.origNode = 0x0506;
  r.cost = 0x0708;
  r.origNet = 0x090A;
  r.destNet = 0x0B0C;
  for (int i = 0; i < 8; ++i) r.stamps[i] = static_cast<uint8_t>(0xF0 + i);
  r.replyTo = 0x0D0E;
  r.attr = 0x8101;
  r.nextReply = 0xFFFE;
  std::string bytes = msgtest::HeaderBytes(r);

  MsgHeader h = DecodeMsgHeader(U(bytes));
  EXPECT_EQ(h.fromName, "Ivan Petrov");
  EXPECT_EQ(h.toName, "Sysop");
  EXPECT_EQ(h.subject, "Test subject");
  EXPECT_EQ(h.date, "31 Dec 01  23:59:58");
  EXPECT_EQ(h.timesRead, 0x0102);
  EXPECT_EQ(h.destNode, 0x0304);
  EXPECT_EQ(h.origNode, 0x0506);
  EXPECT_EQ(h.cost, 0x0708);
  EXPECT_EQ(h.origNet, 0x090A);
  EXPECT_EQ(h.destNet, 0x0B0C);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h.stamps[i], 0xF0 + i) << i;
  EXPECT_EQ(h.replyTo, 0x0D0E);
  EXPECT_EQ(h.attr, 0x8101);
  EXPECT_EQ(h.nextReply, 0xFFFE);

  // And back: the encoder lays out the same bytes.
  MsgHeaderBytes again = EncodeMsgHeader(h);
  EXPECT_EQ(std::string(again.begin(), again.end()), bytes);
}

TEST(MsgHeaderTest, FullTextFieldsHaveNoNulAndDoNotRunIntoTheNext) {
  msgtest::RawHeader r;
  // Each field is filled with its own letter, so reading too far would bring a foreign letter into
  // the result.
  r.from = std::string(36, 'F');
  r.to = std::string(36, 'T');
  r.subject = std::string(72, 'S');
  r.date = std::string(20, 'D');
  std::string bytes = msgtest::HeaderBytes(r);
  MsgHeader h = DecodeMsgHeader(U(bytes));
  EXPECT_EQ(h.fromName, std::string(36, 'F'));
  EXPECT_EQ(h.toName, std::string(36, 'T'));
  EXPECT_EQ(h.subject, std::string(72, 'S'));
  EXPECT_EQ(h.date, std::string(20, 'D'));
}

TEST(MsgHeaderTest, EncodeCutsLongTextsAndPadsWithNul) {
  MsgHeader h;
  h.fromName = std::string(50, 'x');  // longer than its 36 bytes
  h.toName = "ab";
  // The explicit length 3 is needed: built from the bare literal, the string would already stop at
  // the NUL.
  h.subject = std::string("a\0b", 3);  // an inner NUL ends the text
  MsgHeaderBytes b = EncodeMsgHeader(h);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 36), std::string(36, 'x'));
  EXPECT_EQ(b[36], 'a');
  EXPECT_EQ(b[37], 'b');
  // The field covers bytes 36 to 71; after "ab" the remaining 34 must be zero.
  for (size_t i = 38; i < 72; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[72], 'a');
  for (size_t i = 73; i < 144; ++i) EXPECT_EQ(b[i], 0) << i;
}

}  // namespace
