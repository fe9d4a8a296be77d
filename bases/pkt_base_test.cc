#include "bases/pkt_base.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "bases/msg_base.h"
#include "bases/pkt_test_files.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "message/cmsg.h"
#include "tests/helpers/test_util.h"

namespace {

using pkttest::Header;
using pkttest::Msg;
using pkttest::Numbered;
using pkttest::Packet;

class PktBaseTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    Log().SetLogLevel(5);
    LogLevel() = 5;
    dir = tmp.Path("in");
    ASSERT_TRUE(platform::MakeDir(dir));
  }
  void TearDown() override {
    platform::SetFaultPlan({});
    BravikTest::TearDown();
  }
  std::string P(const std::string& name) { return dir + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) { testutil::WriteFile(P(name), bytes); }
  std::string Get(const std::string& name) { return testutil::ReadFile(P(name)); }
  // The subjects a full walk reads, deleting those for which `del` says so.
  std::vector<std::string> Walk(PktBase& b, const std::function<bool(const cMSG&)>& del = nullptr) {
    std::vector<std::string> seen;
    if (!b.Rewind()) return seen;
    cMSG msg;
    do {
      if (!b.ReadMsg(msg)) {
        seen.push_back("<bad " + b.MsgName() + ">");
        continue;
      }
      seen.push_back(msg.subject);
      if (del && del(msg)) {
        EXPECT_EQ(b.DeleteMsg(), 1);
      }
    } while (b.Next());
    return seen;
  }
  // Only the files a test put there (and what became of them).
  std::vector<std::string> Files() {
    std::vector<platform::DirEntry> all;
    platform::ListDir(dir, "*", all);
    std::vector<std::string> names;
    for (const auto& e : all) names.push_back(e.name);
    return names;
  }
  void Bind(PktBase& b, const std::string& rest) { ASSERT_EQ(b.Set("#" + rest, kBaseScan), 1) << rest; }

  std::string dir;
  testutil::LogCapture log;
};

using Names = std::vector<std::string>;

TEST_F(PktBaseTest, ReadsEveryFieldOfAPackedMessage) {
  Msg m;
  m.origNode = 128;
  m.origNet = 5020;
  m.destNode = 45;
  m.destNet = 5045;
  m.attr = 0x0001 | 0x0010;  // Pvt, FileAttached
  m.cost = 7;
  m.to = "Sysop";
  m.from = "Ivan Petrov";
  m.subject = "C:\\FILES\\A.ZIP";
  m.text = "\x01INTL 2:5045/45 2:5020/128\r\x01MSGID: 2:5020/128 1234abcd\rHello\r\x01Via 2:5020/128 x\r";
  Put("a.pkt", Packet(Header{}, {m}));
  PktBase b;
  Bind(b, dir);
  ASSERT_EQ(b.Rewind(), 1);
  cMSG msg;
  ASSERT_EQ(b.ReadMsg(msg), 1);
  EXPECT_STREQ(msg.toName, "Sysop");
  EXPECT_STREQ(msg.fromName, "Ivan Petrov");
  EXPECT_STREQ(msg.subject, "C:\\FILES\\A.ZIP");
  EXPECT_STREQ(FormatAddr(msg.from), "2:5020/128");
  EXPECT_STREQ(FormatAddr(msg.to), "2:5045/45");
  EXPECT_EQ(msg.cost, 7u);
  EXPECT_EQ(msg.date, ParseFtsDate("05 Jan 99  13:45:07"));
  EXPECT_TRUE(msg.flags.Has(MsgFlag::Private));
  EXPECT_TRUE(msg.flags.Has(MsgFlag::FileAttached));
  EXPECT_EQ(msg.body, "Hello\r");
  EXPECT_EQ(msg.vias.size(), 1u);
  EXPECT_EQ(b.MsgName(), "#" + P("a.pkt") + ":1");
  EXPECT_EQ(b.Next(), 0);
}

TEST_F(PktBaseTest, NamesAndBinding) {
  Put("x.pkt", Packet(Header{}, {}));
  struct Case {
    std::string name;
    int mode;
    int result;
    std::string baseName;
  } cases[] = {
      {"#" + dir, kBaseScan, 1, "#" + dir + "/*.pkt!*:*/*.*"},
      {"#" + dir + "/", kBaseScan, 1, "#" + dir + "/*.pkt!*:*/*.*"},
      {"##" + dir, kBaseScan, 1, "##" + dir + "/*.pkt!*:*/*.*"},
      {"#" + dir + "!2:450/*", kBaseScan, 1, "#" + dir + "/*.pkt!2:450/*"},
      {"#" + P("x.pkt"), kBaseScan, 1, "#" + P("x.pkt") + "!*:*/*.*"},
      {"#" + dir, kBaseTarget, 0, ""},  // never a write target
      {"#", kBaseScan, 0, ""},
      {"##", kBaseScan, 0, ""},
      {"#" + dir + "!!2:450/*", kBaseScan, 0, ""},  // negated mask
      {"#" + dir + "!2:450/#", kBaseScan, 0, ""},   // a token other than *
      {"#" + dir + "!450/1", kBaseScan, 0, ""},     // zone not given
      {"#" + dir + "!2:*", kBaseScan, 0, ""},       // invalid
      {"#" + P("none"), kBaseScan, 0, ""},
      {dir, kBaseScan, 0, ""},  // not a packet base name
  };
  for (const Case& c : cases) {
    PktBase b;
    EXPECT_EQ(b.Set(c.name, c.mode), c.result) << c.name;
    if (c.result) {
      EXPECT_EQ(b.BaseName(), c.baseName);
    }
  }
  std::unique_ptr<MsgBase> made = MakeBase("##" + dir);
  ASSERT_NE(dynamic_cast<PktBase*>(made.get()), nullptr);
  EXPECT_EQ(made->Set("##" + dir, kBaseScan), 1);
}

TEST_F(PktBaseTest, RefusesEveryWrite) {
  Put("a.pkt", Packet(Header{}, {Numbered(1)}));
  std::string before = Get("a.pkt");
  PktBase b;
  Bind(b, dir);
  ASSERT_EQ(b.Rewind(), 1);
  cMSG msg;
  ASSERT_EQ(b.ReadMsg(msg), 1);
  EXPECT_EQ(b.RewriteMsg(msg), 0);
  EXPECT_EQ(b.WriteNewMsg(msg), 0);
  EXPECT_EQ(b.WriteRawMsg(RawMsg{"x"}), 0);
  EXPECT_EQ(b.ReadRawMsg(), nullptr);
  EXPECT_EQ(b.Renumber(), 1);
  Reader().ParseLineForTest("Action: Copy #in");
  EXPECT_EQ(b.CanWrite(), 0);
  EXPECT_NE(log.console.find("^ You can't save to or rewrite in *.PKT base."), std::string::npos);
  b.Reset();
  EXPECT_EQ(Get("a.pkt"), before);
}

TEST_F(PktBaseTest, WalksEveryPacketOfTheDirectoryInNameOrder) {
  Put("b.pkt", Packet(Header{}, {Numbered(3)}));
  Put("A.PKT", Packet(Header{}, {Numbered(1), Numbered(2)}));
  Put("c.pkt", Packet(Header{}, {}));  // no message at all
  Put("d.pkt", Packet(Header{}, {Numbered(4)}));
  Put("e.txt", Packet(Header{}, {Numbered(9)}));
  platform::MakeDir(P("f.pkt"));
  PktBase b;
  Bind(b, dir);
  EXPECT_EQ(Walk(b), (Names{"Message 1", "Message 2", "Message 3", "Message 4"}));
  // A single-file base walks that one file.
  PktBase one;
  Bind(one, P("A.PKT"));
  EXPECT_EQ(Walk(one), (Names{"Message 1", "Message 2"}));
}

TEST_F(PktBaseTest, EmptyBase) {
  PktBase b;
  Bind(b, dir);
  EXPECT_EQ(b.Rewind(), 0);
  EXPECT_EQ(b.Next(), 0);
  Put("a.pkt", Packet(Header{}, {}));
  EXPECT_EQ(b.Rewind(), 0);
  EXPECT_EQ(b.Next(), 0);
}

TEST_F(PktBaseTest, SkipsPacketsByFormatAndSender) {
  Header v3;
  v3.version = 3;
  Header net451;
  net451.origNet = 451;
  Header aux;  // a point sender in the auxiliary net form
  aux.origNet = 0xFFFF;
  aux.auxNet = 450;
  Header plain = pkttest::Plain2();
  plain.origNet = 450;
  Msg m1 = Numbered(1), m2 = Numbered(2), m3 = Numbered(3), m4 = Numbered(4);
  Put("1.pkt", Packet(v3, {m1}));
  Put("2.pkt", Packet(net451, {m2}));
  Put("3.pkt", Packet(aux, {m3}));
  Put("4.pkt", Packet(plain, {m4}));
  PktBase b;
  Bind(b, dir + "!2:450/*");
  EXPECT_EQ(Walk(b), (Names{"Message 3", "Message 4"}));
  EXPECT_NE(log.console.find("   Error: destroyed header or unknown PKT format in PKT '" + P("1.pkt") + "'"),
            std::string::npos);
  EXPECT_NE(log.console.find("   PKT '" + P("1.pkt") + "' skipped."), std::string::npos);
  EXPECT_NE(log.console.find("Sender of PKT '" + P("2.pkt") + "' not match with 2:450/*"), std::string::npos);
  EXPECT_NE(log.file.find("PKT from: 2:450/128"), std::string::npos);
  // Nothing of a skipped packet is touched.
  EXPECT_EQ(Get("1.pkt"), Packet(v3, {m1}));
}

TEST_F(PktBaseTest, PasswordsAreCheckedAndNeverLogged) {
  ASSERT_EQ(Reader().ParseLineForTest("Password: Secret 2:5020/128"), 0);
  ASSERT_EQ(Reader().ParseLineForTest("Password: Other 2:5020/129"), 0);
  Header good;
  good.password = "secret";  // compared without regard to case
  Header wrong;
  wrong.password = "guess";
  Header none;
  Header strange;  // no password configured: the packet must have none either
  strange.origNode = 130;
  strange.password = "x";
  Header other;
  other.origNode = 129;
  other.password = "OTHER";
  Put("1.pkt", Packet(good, {Numbered(1)}));
  Put("2.pkt", Packet(wrong, {Numbered(2)}));
  Put("3.pkt", Packet(none, {Numbered(3)}));
  Put("4.pkt", Packet(strange, {Numbered(4)}));
  Put("5.pkt", Packet(other, {Numbered(5)}));
  PktBase b;
  Bind(b, dir);
  EXPECT_EQ(Walk(b), (Names{"Message 1", "Message 5"}));
  for (const char* n : {"2.pkt", "3.pkt", "4.pkt"}) {
    EXPECT_NE(log.console.find(std::string("Wrong password in PKT '") + P(n) + "'"), std::string::npos) << n;
  }
  PktBase nopw;
  Bind(nopw, "#" + dir);  // "##": any password
  EXPECT_EQ(Walk(nopw).size(), 5u);
  for (const std::string* out : {&log.console, &log.file}) {
    for (const char* pw : {"ecret", "ECRET", "guess", "OTHER", "Other"}) {
      EXPECT_EQ(out->find(pw), std::string::npos) << pw;
    }
  }
}

// A 2+ packet whose old zone field is 0 (as some writers leave it) is from
// the zone of offset 46, and the password configured for that address is
// asked for.
TEST_F(PktBaseTest, Type2PlusSenderZoneAndPointSelectPassword) {
  ASSERT_EQ(Reader().ParseLineForTest("Password: PW 1:322/761.5"), 0);
  Header h;
  h.qOrigZone = 0;
  h.origZone = 1;
  h.origNet = 322;
  h.origNode = 761;
  h.origPoint = 5;
  Put("1.pkt", Packet(h, {Numbered(1)}));  // no password in it
  h.password = "pw";
  Put("2.pkt", Packet(h, {Numbered(2)}));
  PktBase b;
  Bind(b, dir + "!1:322/761.*");
  EXPECT_EQ(Walk(b), (Names{"Message 2"}));
  EXPECT_NE(log.console.find("Wrong password in PKT '" + P("1.pkt") + "'"), std::string::npos);
  EXPECT_NE(log.file.find("PKT from: 1:322/761.5"), std::string::npos);
}

TEST_F(PktBaseTest, DeletionsAreAppliedWhenThePacketCloses) {
  Msg m1 = Numbered(1), m2 = Numbered(2), m3 = Numbered(3);
  Put("a.pkt", Packet(Header{}, {m1, m2, m3}, "TAIL"));
  Put("b.pkt", Packet(Header{}, {Numbered(4), Numbered(5)}, "tail"));
  Put("c.pkt", Packet(Header{}, {Numbered(6)}));
  std::string c = Get("c.pkt");
  PktBase b;
  Bind(b, dir);
  auto del = [](const cMSG& m) {
    std::string s = m.subject;
    return s == "Message 2" || s == "Message 4" || s == "Message 5";
  };
  EXPECT_EQ(Walk(b, del).size(), 6u);
  EXPECT_EQ(Get("a.pkt"), Packet(Header{}, {m1, m3}, "TAIL"));
  EXPECT_FALSE(testutil::Exists(P("b.pkt")));     // every message deleted, walked to its end
  EXPECT_EQ(Get("c.pkt"), c);                     // nothing deleted: untouched
  EXPECT_EQ(Files(), (Names{"a.pkt", "c.pkt"}));  // no temporary file left behind
  EXPECT_NE(log.console.find("...In PKT Exists _deleted_ messages\n...Seek to begin - completed\n"
                             "...Temporary file: '"),
            std::string::npos)
      << log.console;
  // After DeleteMsg, Next yields the message that followed.
  PktBase again;
  Bind(again, P("a.pkt"));
  ASSERT_EQ(again.Rewind(), 1);
  EXPECT_EQ(again.DeleteMsg(), 1);
  EXPECT_EQ(again.DeleteMsg(), 1);
  ASSERT_EQ(again.Next(), 1);
  cMSG msg;
  ASSERT_EQ(again.ReadMsg(msg), 1);
  EXPECT_STREQ(msg.subject, "Message 3");
}

// A walk that stopped before the terminator (an action failed, the run
// ended) deletes nothing it did not see: the unread messages stay.
TEST_F(PktBaseTest, PacketIsDeletedOnlyWhenItsWalkReachedTheEnd) {
  Msg m1 = Numbered(1), m2 = Numbered(2), m3 = Numbered(3);
  Put("a.pkt", Packet(Header{}, {m1, m2, m3}));
  PktBase b;
  Bind(b, dir);
  ASSERT_EQ(b.Rewind(), 1);
  cMSG msg;
  ASSERT_EQ(b.ReadMsg(msg), 1);
  EXPECT_EQ(b.DeleteMsg(), 1);
  ASSERT_EQ(b.Next(), 1);
  ASSERT_EQ(b.ReadMsg(msg), 1);
  EXPECT_EQ(b.DeleteMsg(), 1);
  b.Reset();  // the scan stopped here
  EXPECT_EQ(Get("a.pkt"), Packet(Header{}, {m3}));
  // Rewind applies the deletions of the walk before it the same way.
  ASSERT_EQ(b.Set("#" + dir, kBaseScan), 1);
  ASSERT_EQ(b.Rewind(), 1);
  EXPECT_EQ(b.DeleteMsg(), 1);
  // Rewind closed it before its terminator was read: it stays, without
  // messages.
  EXPECT_EQ(b.Rewind(), 0);
  EXPECT_EQ(Get("a.pkt"), Packet(Header{}, {}));
}

// A damaged stream ends the walk; the deletions made so far are applied
// and the damaged rest is kept byte for byte.
TEST_F(PktBaseTest, DamagedRestIsKeptAndDeletionsApplied) {
  Msg m1 = Numbered(1), m2 = Numbered(2);
  std::string garbage = std::string("\x07\x00", 2) + "garbage that is no message";
  std::string bad = pkttest::HeaderBytes(Header{}) + pkttest::MsgBytes(m1) + pkttest::MsgBytes(m2) + garbage;
  Put("a.pkt", bad);
  // A message whose text runs to the end of the file.
  std::string cut = pkttest::MsgBytes(Numbered(4));
  cut.pop_back();
  Put("b.pkt", pkttest::HeaderBytes(Header{}) + pkttest::MsgBytes(Numbered(3)) + cut);
  // A name that does not end within its field.
  Msg longName = Numbered(6);
  longName.to = std::string(36, 'n');
  Put("c.pkt", Packet(Header{}, {Numbered(5), longName, Numbered(7)}));

  auto delFirst = [](const cMSG& m) {
    std::string s = m.subject;
    return s == "Message 1" || s == "Message 3" || s == "Message 5";
  };
  for (const char* name : {"a.pkt", "b.pkt", "c.pkt"}) {
    PktBase b;
    Bind(b, P(name));
    Walk(b, delFirst);
  }
  EXPECT_EQ(Get("a.pkt"), pkttest::HeaderBytes(Header{}) + pkttest::MsgBytes(m2) + garbage);
  EXPECT_NE(log.console.find("   Error: Wrong signature in PKT '" + P("a.pkt") + "'"), std::string::npos);
  EXPECT_EQ(Get("b.pkt"), pkttest::HeaderBytes(Header{}) + cut);
  EXPECT_NE(log.console.find("   Error reading body of message."), std::string::npos);
  EXPECT_EQ(Get("c.pkt"), pkttest::HeaderBytes(Header{}) + pkttest::MsgBytes(longName) +
                              pkttest::MsgBytes(Numbered(7)) + std::string(2, '\0'));
  EXPECT_NE(log.console.find("   Error: Unable to read message header (ToName) from PKT '" + P("c.pkt") + "'"),
            std::string::npos);
  EXPECT_EQ(Files(), (Names{"a.pkt", "b.pkt", "c.pkt"}));
}

// In a directory a damaged packet ends only itself: a cut header, a cut or
// wrong message stream do not hide the packets listed after it. A packet
// whose messages are damaged is set aside as <name>.bad, its bytes as they
// were, so that no later walk meets it; one with a cut header (which may
// not be a packet of ours at all) is only skipped.
TEST_F(PktBaseTest, DamagedPacketDoesNotHideTheNextOnes) {
  const std::string shortHeader = pkttest::HeaderBytes(Header{}).substr(0, 40);
  const std::string wrongType = pkttest::HeaderBytes(Header{}) + pkttest::MsgBytes(Numbered(2)) + "\x07";
  std::string cut = pkttest::MsgBytes(Numbered(4));
  cut.resize(cut.size() - 3);
  const std::string cutMsg = pkttest::HeaderBytes(Header{}) + cut;
  const std::string noEnd = pkttest::HeaderBytes(Header{}) + pkttest::MsgBytes(Numbered(6));
  Put("a.pkt", shortHeader);
  Put("b.pkt", Packet(Header{}, {Numbered(1)}));
  Put("c.pkt", wrongType);
  Put("d.pkt", Packet(Header{}, {Numbered(3)}));
  Put("e.pkt", cutMsg);
  Put("f.pkt", Packet(Header{}, {Numbered(5)}));
  Put("g.pkt", noEnd);
  Put("h.pkt", Packet(Header{}, {Numbered(7)}));
  PktBase b;
  Bind(b, dir);
  EXPECT_EQ(Walk(b), (Names{"Message 1", "Message 2", "Message 3", "<bad #" + P("e.pkt") + ":1>", "Message 5",
                            "Message 6", "Message 7"}));
  EXPECT_NE(log.console.find("   Error reading PKT header.\n   PKT '" + P("a.pkt") + "' skipped."), std::string::npos);
  EXPECT_EQ(Get("a.pkt"), shortHeader);
  EXPECT_EQ(Get("c.bad"), wrongType);
  EXPECT_EQ(Get("e.bad"), cutMsg);
  EXPECT_EQ(Get("g.pkt"), noEnd);  // it lacks only its terminator: no message is damaged
  EXPECT_EQ(Files(), (Names{"a.pkt", "b.pkt", "c.bad", "d.pkt", "e.bad", "f.pkt", "g.pkt", "h.pkt"}));
  const std::string lines[] = {
      "   Damaged PKT '" + P("c.pkt") + "' (it ends inside the type word after message 1) set aside as '" + P("c.bad") +
          "'",
      "   Damaged PKT '" + P("e.pkt") + "' (it ends inside the text of message 1) set aside as '" + P("e.bad") + "'",
  };
  for (const std::string& line : lines) EXPECT_NE(log.console.find(line), std::string::npos) << line;
  log.console.clear();
  EXPECT_EQ(Walk(b), (Names{"Message 1", "Message 3", "Message 5", "Message 6", "Message 7"}));
  EXPECT_EQ(log.console.find("Damaged"), std::string::npos);
}

// The messages read before the damage are handled: a deleted one is gone
// from the packet set aside, the damaged rest is kept byte for byte, and a
// name taken by an earlier damaged packet is not replaced.
TEST_F(PktBaseTest, SetAsideAfterTheReadableMessages) {
  std::string cut = pkttest::MsgBytes(Numbered(2));
  cut.resize(cut.size() - 3);
  Put("a.pkt", pkttest::HeaderBytes(Header{}) + pkttest::MsgBytes(Numbered(1)) + cut);
  Put("a.bad", "earlier");
  PktBase b;
  Bind(b, dir);
  ASSERT_EQ(b.Rewind(), 1);
  cMSG msg;
  ASSERT_EQ(b.ReadMsg(msg), 1);
  EXPECT_EQ(b.DeleteMsg(), 1);
  ASSERT_EQ(b.Next(), 1);
  EXPECT_EQ(b.ReadMsg(msg), 0);
  EXPECT_EQ(b.MsgName(), "#" + P("a.pkt") + ":2");
  EXPECT_EQ(b.Next(), 0);
  EXPECT_EQ(Get("a.bad"), "earlier");
  EXPECT_EQ(Get("a.1.bad"), pkttest::HeaderBytes(Header{}) + cut);
  EXPECT_FALSE(testutil::Exists(P("a.pkt")));
}

TEST_F(PktBaseTest, DamagedMessageIsABadMessageAndCannotBeDeleted) {
  std::string cut = pkttest::MsgBytes(Numbered(1));
  cut.resize(cut.size() - 3);
  std::string bytes = pkttest::HeaderBytes(Header{}) + cut;
  Put("a.pkt", bytes);
  PktBase b;
  Bind(b, dir);
  ASSERT_EQ(b.Rewind(), 1);
  cMSG msg;
  errno = 0;
  EXPECT_EQ(b.ReadMsg(msg), 0);
  EXPECT_EQ(ClassifyReadFailure(errno), ReadFailure::Bad);
  EXPECT_EQ(b.DeleteMsg(), 0);
  EXPECT_EQ(b.Next(), 0);
  EXPECT_EQ(Get("a.bad"), bytes);
}

// The packet is always either the old one or the new one.
TEST_F(PktBaseTest, FailedCompactionLeavesThePacketAsItWas) {
  std::string bytes = Packet(Header{}, {Numbered(1), Numbered(2)});
  for (int fault = 0; fault < 3; ++fault) {
    Put("a.pkt", bytes);
    Put("a.pkt.bvm", "moves");  // the record of the deletion stays with it
    PktBase b;
    Bind(b, dir);
    ASSERT_EQ(b.Rewind(), 1);
    EXPECT_EQ(b.DeleteMsg(), 1);
    platform::FaultPlan plan;
    if (fault == 0) plan.failRenameAt = 1;
    if (fault == 1) plan.failWriteAt = 2;
    if (fault == 2) plan.failCloseAt = 1;
    platform::SetFaultPlan(plan);
    EXPECT_EQ(b.Rewind(), 0) << fault;
    platform::SetFaultPlan({});
    EXPECT_EQ(Get("a.pkt"), bytes) << fault;
    EXPECT_EQ(Files(), (Names{"a.pkt", "a.pkt.bvm"})) << fault;
  }
  EXPECT_NE(log.console.find("   Unable to rename temporary file to PKT '"), std::string::npos);
  EXPECT_EQ(log.console.find("TPKT.BVK"), std::string::npos);
}

// A compaction's temporary file that no run holds was left by a killed run:
// the next walk removes it; one a running compaction holds stays. A move
// record of an older version is left for the start-up to settle (a walk of
// the read-only modes must not lose it).
TEST_F(PktBaseTest, WalkRemovesLeftTemporaryFilesAndKeepsAnOldMoveRecord) {
  Put("a.pkt", Packet(Header{}, {Numbered(1), Numbered(2)}));
  Put("a.pkt.bvm", "moves");
  Put(".tpkt-left.tmp", "half a packet");
  Put(".tpkt-live.tmp", "being written");
  platform::File live = platform::Open(P(".tpkt-live.tmp"), platform::OpenMode::Read);
  ASSERT_TRUE(live.IsOpen() && platform::TryHoldFile(live.fd()));
  PktBase b;
  Bind(b, dir);
  EXPECT_EQ(Walk(b, [](const cMSG& m) { return std::string(m.subject) == "Message 1"; }),
            (Names{"Message 1", "Message 2"}));
  EXPECT_EQ(Files(), (Names{".tpkt-live.tmp", "a.pkt", "a.pkt.bvm"}));
  EXPECT_EQ(Walk(b), (Names{"Message 2"}));
}

}  // namespace
