/*
 * Checks the header changes on one prepared message, both in place and into a second message. Each
 * test describes the change with Header(), runs BuildHeader or an address function, and looks at
 * names, addresses, subject and attributes. The fixture also sets up our own addresses, on which
 * the "@" results depend.
 */
#include "rules/header_rewrite.h"

#include "address/own_addresses.h"
#include "core/log_stream.h"
#include "message/cmsg.h"
#include "rules/mask.h"
#include "tests/helpers/test_util.h"

namespace {

FTNAddr Addr(const char* text) {
  FTNAddr a;
  ParseAddr(a, text);
  return a;
}

// A header in action mode: the five fields and the letters to set (+) and
// clear (-).
Mask Header(const char* fromName, const char* fromAddr, const char* toName, const char* toAddr, const char* subject,
            const char* plus = "", const char* minus = "") {
  // All text fields are set, so "" stands for an empty field and not for an absent one. A letter
  // given in both lists ends as Minus, because the second loop overwrites the first.
  Mask m;
  m.kind = MaskKind::HeaderKind;
  m.fromName = fromName;
  m.fromAddr = Addr(fromAddr);
  m.toName = toName;
  m.toAddr = Addr(toAddr);
  m.subject = subject;
  for (const char* p = plus; *p; ++p) m.SetFlag(*p, FlagOp::Plus);
  for (const char* p = minus; *p; ++p) m.SetFlag(*p, FlagOp::Minus);
  return m;
}

class HeaderRewriteTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    OwnAddrs().main = FTNAddr::Make(2, 5020, 1);
    // The aka 1:100/1 serves zone 1; for other zones the tests expect the main address 2:5020/1.
    OwnAddrs().akas.push_back(tAka{FTNAddr::Make(1, 100, 1), Addr("1:*/*.*")});
    src.SetFromName("Ann");
    src.SetToName("Bob");
    // Sender in zone 1 with a point, recipient in zone 2, so that mixed-up sides, a lost point or
    // the wrong own address show in the results.
    src.from = FTNAddr::Make(1, 450, 10, 3);
    src.to = FTNAddr::Make(2, 5020, 20);
    src.SetSubject("hello");
    src.flags.Set(MsgFlag::KillSent);
    src.flags.Set(MsgFlag::Crash);
    // Unlike the two above, Echo cannot be changed by an action letter.
    src.flags.Set(MsgFlag::Echo);
  }
  cMSG src;
};

TEST_F(HeaderRewriteTest, StarsKeepEverything) {
  // A copy is needed for the comparison, as src is also the target.
  const cMSG before = src;
  BuildHeader(src, src, Header("*", "*", "*", "*", "*"));
  EXPECT_STREQ(src.fromName, "Ann");
  EXPECT_STREQ(src.toName, "Bob");
  EXPECT_EQ(src.from, before.from);
  EXPECT_EQ(src.to, before.to);
  EXPECT_STREQ(src.subject, "hello");
  EXPECT_EQ(src.flags, before.flags);  // no NewMsgId either
}

TEST_F(HeaderRewriteTest, NewMessageGetsOnlyNamedAttributes) {
  cMSG n;
  BuildHeader(src, n, Header("*", "*", "*", "*", "*"));
  EXPECT_STREQ(n.fromName, "Ann");
  EXPECT_STREQ(n.toName, "Bob");
  EXPECT_EQ(n.from, src.from);
  EXPECT_EQ(n.to, src.to);
  EXPECT_STREQ(n.subject, "hello");
  EXPECT_FALSE(n.flags.Has(MsgFlag::KillSent));
  EXPECT_FALSE(n.flags.Has(MsgFlag::Crash));
  EXPECT_FALSE(n.flags.Has(MsgFlag::NewMsgId));
  // The same target is used again; an attribute named with + is set although the source does not
  // have it.
  BuildHeader(src, n, Header("*", "*", "*", "*", "*", "p"));
  EXPECT_TRUE(n.flags.Has(MsgFlag::Private));
}

TEST_F(HeaderRewriteTest, ExchangeSenderAndRecipientInPlace) {
  // Each side takes the other's value, which works in place only because all four are read before
  // the first is written.
  BuildHeader(src, src, Header("%", "%", "$", "$", "*"));
  EXPECT_STREQ(src.fromName, "Bob");
  EXPECT_STREQ(src.toName, "Ann");
  EXPECT_EQ(src.from, FTNAddr::Make(2, 5020, 20));
  EXPECT_EQ(src.to, FTNAddr::Make(1, 450, 10, 3));
  EXPECT_TRUE(src.flags.Has(MsgFlag::NewMsgId));
}

TEST_F(HeaderRewriteTest, Addresses) {
  // Zone 2, net and node kept; the point not written is 0.
  EXPECT_EQ(NewFromAddr(src, Addr("2:*/*")), FTNAddr::Make(2, 450, 10, 0));
  EXPECT_EQ(NewFromAddr(src, Addr("*")), src.from);
  EXPECT_EQ(NewFromAddr(src, Addr("3:33/3.3")), FTNAddr::Make(3, 33, 3, 3));
  // Our address toward the other side: toward the sender (zone 1) for the
  // recipient, toward the recipient (zone 2) for the sender.
  EXPECT_EQ(NewToAddr(src, Addr("@")), FTNAddr::Make(1, 100, 1));
  EXPECT_EQ(NewFromAddr(src, Addr("@")), FTNAddr::Make(2, 5020, 1));
  EXPECT_EQ(NewToAddr(src, Addr("$")), src.from);
  EXPECT_EQ(NewFromAddr(src, Addr("%")), src.to);
}

TEST_F(HeaderRewriteTest, AttributesAndTexts) {
  // The 40 letters exceed the name field and are cut to 35. 'p' sets Private and 'k' clears
  // KillSent, while Crash is not named and keeps its value.
  BuildHeader(src, src, Header(std::string(40, 'n').c_str(), "*", "Sysop", "*", "", "p", "k"));
  EXPECT_TRUE(src.flags.Has(MsgFlag::Private));
  EXPECT_FALSE(src.flags.Has(MsgFlag::KillSent));
  EXPECT_TRUE(src.flags.Has(MsgFlag::Crash));
  EXPECT_TRUE(src.flags.Has(MsgFlag::Echo));  // state flags are not touched
  EXPECT_EQ(std::string(src.fromName), std::string(35, 'n'));
  EXPECT_STREQ(src.toName, "Sysop");
  EXPECT_STREQ(src.subject, "");  // an empty subject empties it
  // The sender's name has changed but not the address, and the address alone decides about
  // NewMsgId.
  EXPECT_FALSE(src.flags.Has(MsgFlag::NewMsgId));
  // The signs "$" and "%" have no special meaning in a subject, so it becomes a literal "$".
  BuildHeader(src, src, Header("*", "*", "*", "*", "$"));
  EXPECT_STREQ(src.subject, "$");
}

TEST_F(HeaderRewriteTest, TraceAtLogLevelFive) {
  testutil::LogCapture log;
  LogLevel() = 5;
  Log().SetLogLevel(5);
  BuildHeader(src, src, Header("*", "*", "*", "*", "*"));
  const size_t dest = log.console.find("----------------------- Destin message -----------------\n");
  const size_t source = log.console.find("----------------------- Source message -----------------\n");
  ASSERT_NE(dest, std::string::npos) << log.console;
  ASSERT_NE(source, std::string::npos);
  // The target is dumped before the source.
  EXPECT_LT(dest, source);
  EXPECT_NE(log.console.find("From : Ann"), std::string::npos);
}

}  // namespace
