#include "bases/pkt_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "bases/pkt_test_files.h"

namespace {

using pkttest::Header;
using pkttest::Msg;

// Going through bytes instead of filling a PktHeader directly ties these tests to the offsets as
// well as to the logic.
PktHeader Decode(const Header& h) {
  std::string b = pkttest::HeaderBytes(h);
  return DecodePktHeader(reinterpret_cast<const uint8_t*>(b.data()));
}

TEST(PktReaderTest, FormatTest) {
  struct Case {
    uint16_t version, capWord, capCopy;
    bool accepted;
  } cases[] = {
      {2, 0x0001, 0x0100, true},  // type 2+
      {2, 0, 0, true},            // plain type 2
      {2, 0x0001, 0, true},       // only one of the two set
      {2, 0, 0x0100, true},
      {2, 0x0003, 0x0100, true},   // copy says 2+
      {2, 0x0001, 0x0300, true},   // word says 2+
      {2, 0x0003, 0x0300, false},  // both set, neither says 2+
      {3, 0x0001, 0x0100, false},  // version 3
      {0, 0, 0, false},
  };
  for (const Case& c : cases) {
    Header h;
    h.version = c.version;
    h.capWord = c.capWord;
    h.capCopy = c.capCopy;
    EXPECT_EQ(PktFormatAccepted(Decode(h)), c.accepted) << c.version << " " << c.capWord << " " << c.capCopy;
  }
}

TEST(PktReaderTest, SenderOfPlainAnd2PlusHeaders) {
  struct Case {
    const char* what;
    Header h;
    const char* sender;
  };
  // Net 5020 and node 128 in the expected addresses are the fixture's defaults; the variants below
  // change only zone, point or net.
  Header plus;
  plus.origZone = 2;
  plus.qOrigZone = 2;
  plus.origPoint = 7;
  Header plusZone34Only = plus;  // 2+ writers that leave offset 46 empty
  plusZone34Only.origZone = 0;
  Header plusZone46Only = plus;  // and those that leave offset 34 empty
  plusZone46Only.qOrigZone = 0;
  // Zone 1 differs from the fixture's default of 2, so the expected address can only come from
  // offset 46.
  plusZone46Only.origZone = 1;
  // Plain2 clears both capability words, which makes PktSender use the zone at offset 34 and leave
  // out the point 9.
  Header plain = pkttest::Plain2();
  plain.qOrigZone = 3;
  plain.origPoint = 9;  // not a point field in a plain header
  Header aux = plus;
  // 0xFFFF sends PktSender to the auxiliary net, hence 450 in the expected address.
  aux.origNet = 0xFFFF;
  aux.auxNet = 450;
  Case cases[] = {
      {"2+", plus, "2:5020/128.7"},
      {"2+ zone at 34 only", plusZone34Only, "2:5020/128.7"},
      {"2+ zone at 46 only", plusZone46Only, "1:5020/128.7"},
      {"plain", plain, "3:5020/128"},
      {"auxiliary net", aux, "2:450/128.7"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FormatAddr(PktSender(Decode(c.h))), c.sender) << c.what;
  }
}

TEST(PktReaderTest, PasswordEndsAtNulOrAfterEightBytes) {
  Header h;
  h.password = "ab";
  EXPECT_EQ(PktPassword(Decode(h)), "ab");
  // Eight letters fill the field without a NUL. The zone 2 stored right behind it would show up as
  // a ninth character if the length were not bounded.
  h.password = "ABCDEFGH";
  EXPECT_EQ(PktPassword(Decode(h)), "ABCDEFGH");
}

TEST(PktReaderTest, WalksMessagesToTheTerminator) {
  // The values set here differ from the fixture's defaults, so a field read from the wrong offset
  // is noticed.
  Msg m1 = pkttest::Numbered(1);
  m1.origNode = 5;
  m1.destNet = 450;
  m1.attr = 0x0011;
  m1.cost = 3;
  std::string data = pkttest::Packet(Header{}, {m1, pkttest::Numbered(2)}, "tail");
  size_t pos = 58;
  PktMsg m;
  ASSERT_EQ(ReadPackedMsg(data, pos, m), PktRead::Message);
  EXPECT_EQ(m.start, 58u);
  EXPECT_EQ(m.end, pos);
  EXPECT_EQ(m.header.origNode, 5);
  EXPECT_EQ(m.header.destNet, 450);
  EXPECT_EQ(m.header.attr, 0x0011);
  EXPECT_EQ(m.header.cost, 3);
  EXPECT_STREQ(m.header.date, "05 Jan 99  13:45:07");
  EXPECT_EQ(m.toName, "Recipient");
  EXPECT_EQ(m.fromName, "Sender");
  EXPECT_EQ(m.subject, "Message 1");
  EXPECT_EQ(m.text, m1.text);
  ASSERT_EQ(ReadPackedMsg(data, pos, m), PktRead::Message);
  EXPECT_EQ(m.subject, "Message 2");
  EXPECT_EQ(ReadPackedMsg(data, pos, m), PktRead::End);
  // End leaves the cursor on the terminator, not behind it, so the two NULs are still in front of
  // the tail.
  EXPECT_EQ(data.substr(pos), std::string(2, '\0') + "tail");
}

// Names: up to the NUL; the NUL must lie within 36 bytes (72 for the
// subject), so at most 35 (71) characters are ever taken.
TEST(PktReaderTest, OneRuleForNames) {
  // With 35 characters the NUL is the 36th byte and still fits; with 36 it is the 37th and the
  // name is damaged. The subject turns the same way between 71 and 72.
  struct Case {
    size_t to, from, subject;
    PktRead result;
    PktField field;
  } cases[] = {
      {35, 35, 71, PktRead::Message, PktField::None},  {0, 0, 0, PktRead::Message, PktField::None},
      {36, 5, 5, PktRead::Damaged, PktField::ToName},  {5, 36, 5, PktRead::Damaged, PktField::FromName},
      {5, 5, 72, PktRead::Damaged, PktField::Subject}, {5, 5, 300, PktRead::Damaged, PktField::Subject},
  };
  for (const Case& c : cases) {
    Msg msg;
    msg.to = std::string(c.to, 't');
    msg.from = std::string(c.from, 'f');
    msg.subject = std::string(c.subject, 's');
    std::string data = pkttest::Packet(Header{}, {msg});
    size_t pos = 58;
    PktMsg m;
    // Starts as Text, which no case expects, so the reader has to write None itself on success.
    PktField field = PktField::Text;
    EXPECT_EQ(ReadPackedMsg(data, pos, m, &field), c.result) << c.to << " " << c.from << " " << c.subject;
    EXPECT_EQ(field, c.field);
    if (c.result == PktRead::Message) {
      EXPECT_EQ(m.toName.size(), c.to);
      EXPECT_EQ(m.subject.size(), c.subject);
    } else {
      EXPECT_EQ(pos, 58u);  // the cursor stays on the damaged message
    }
  }
}

// Every cut of a packet is read up to its end and no further.
TEST(PktReaderTest, EveryTruncationStopsAtTheEndOfTheData) {
  // Ends with the text's NUL and has no terminator. The cuts run from no message byte at all to
  // everything but that last NUL.
  std::string whole = pkttest::HeaderBytes(Header{}) + pkttest::MsgBytes(pkttest::Numbered(1));
  for (size_t cut = 58; cut < whole.size(); ++cut) {
    // A copy of exactly `cut` bytes, so that the sanitizer sees any read past it.
    std::string data = whole.substr(0, cut);
    size_t pos = 58;
    PktMsg m;
    PktField field = PktField::None;
    // A cut name must not pass for a damaged one: at cut 92 the header is complete but no byte of
    // the recipient is left, and the result is still Truncated.
    EXPECT_EQ(ReadPackedMsg(data, pos, m, &field), PktRead::Truncated) << cut;
    EXPECT_NE(field, PktField::None);
    EXPECT_EQ(pos, 58u);
  }
  size_t pos = whole.size();
  PktMsg m;
  EXPECT_EQ(ReadPackedMsg(whole, pos, m), PktRead::Truncated);  // no type word at all
  // Here the size minus the cursor would wrap to a huge number, so the reader has to compare the
  // two before it subtracts.
  pos = whole.size() + 5;
  EXPECT_EQ(ReadPackedMsg(whole, pos, m), PktRead::Truncated);  // a cursor past the end
}

TEST(PktReaderTest, WrongTypeWord) {
  // The length 2 keeps the zero high byte of the type word. The 60 bytes behind it are more than a
  // header needs, so Bad cannot stem from a lack of data.
  std::string data = pkttest::HeaderBytes(Header{}) + std::string("\x03\x00", 2) + std::string(60, 'x');
  size_t pos = 58;
  PktMsg m;
  PktField field = PktField::None;
  EXPECT_EQ(ReadPackedMsg(data, pos, m, &field), PktRead::Bad);
  EXPECT_EQ(field, PktField::Type);
}

TEST(PktReaderTest, HeadStopsBeforeTheText) {
  std::string data = pkttest::Packet(Header{}, {pkttest::Numbered(1)});
  size_t pos = 58;
  PktMsg m;
  ASSERT_EQ(ReadPackedHead(data, pos, m), PktRead::Message);
  // The cursor is at 58 + 34 + 10 + 7 + 10 = 119, behind the header and three names with their
  // NULs, where the control line of the text begins.
  EXPECT_EQ(data.substr(pos, 7), "\x01MSGID:");
  EXPECT_EQ(m.subject, "Message 1");
}

}  // namespace

// A whole packet reads to its terminator; a damaged one says where it
// stops, as the damage reports of the packet base say it.
TEST(PktReaderTest, PacketDamageSaysWhereItStops) {
  const std::string whole = pkttest::Packet(Header{}, {pkttest::Numbered(1), pkttest::Numbered(2)});
  Header v3;
  v3.version = 3;
  const struct {
    std::string data;
    std::string damage;
  } cases[] = {
      {whole, ""},
      {whole.substr(0, whole.size() - 2), "it ends inside the type word of message 3"},
      {whole.substr(0, whole.size() - 10), "it ends inside the text of message 2"},
      {whole.substr(0, 40), "it is shorter than a packet header"},
      {pkttest::Packet(v3, {}), "its header is not one of a type 2 packet"},
      {pkttest::HeaderBytes(Header{}) + std::string("\x03\x00", 2) + std::string(60, 'x'),
       "no message signature at message 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(PacketDamage(c.data), c.damage) << c.damage;
}
