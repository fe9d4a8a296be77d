// JAM bases against the real programs that share them on Linux: crashmail
// tosses netmail into a JAM area that the library reads; messages the
// library writes, rewrites and kills are exported by crashmail, accepted by
// its maintenance tool and served by jamnntpd.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/platform.h"
#include "msgapi/jam_format.h"
#include "msgapi/msgapi.h"
#include "tests/helpers/test_util.h"

namespace {

using msgapi::Area;
using msgapi::AreaMode;
using msgapi::AreaType;
using msgapi::FieldOf;
using msgapi::MsgMode;
using msgapi::NetAddr;
using msgapi::SetField;
using msgapi::Xmsg;

constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr const char* kCrashmaint = "/usr/bin/crashmaint";
constexpr const char* kCrashwrite = "/usr/bin/crashwrite";
constexpr const char* kJamnntpd = "/usr/sbin/jamnntpd";

// A header for messages written here.
Xmsg Header(const std::string& subj, NetAddr dest, uint32_t attr) {
  Xmsg x;
  SetField(x.from, "Test Sysop");
  SetField(x.to, "Remote Person");
  SetField(x.subj, subj);
  x.orig = NetAddr{2, 200, 108, 0};
  x.dest = dest;
  x.attr = attr;
  x.dateWritten = msgapi::ToDosStamp(msgapi::CivilTime{2024, 3, 15, 14, 30, 42});
  SetField(x.ftscDate, msgapi::FtscDateOf(x.dateWritten));
  return x;
}

class JamPeersTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    if (!platform::FileExists(kCrashmail) || !platform::FileExists(kCrashwrite)) {
      GTEST_SKIP() << "crashmail is not installed";
    }
    for (const char* d : {"in", "out", "tmp", "pkt"}) ASSERT_TRUE(platform::MakeDir(tmp.Path(d)));
    testutil::WriteFile(tmp.Path("cm.prefs"), testutil::PointCrashmailPrefs(tmp.path(), "JAM", "FORCEINTL\n"));
    testutil::WriteFile(tmp.Path("text.txt"), "Hello from the point.\nSecond line.\n");
  }

  std::string Base() const { return tmp.Path("netmail"); }

  int RunQuiet(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const std::string& a : argv) cmd += "'" + a + "' ";
    return platform::RunProcess({"/bin/sh", "-c", cmd + ">>'" + tmp.Path("peer.out") + "' 2>&1"});
  }
  std::string Peer() { return testutil::ReadFile(tmp.Path("peer.out")); }

  // crashwrite puts one netmail into a packet of its own in pkt/.
  void WritePacket(int i, std::vector<std::string> fields) {
    std::string dir = tmp.Path("w" + std::to_string(i));
    ASSERT_TRUE(platform::MakeDir(dir));
    std::vector<std::string> argv = {kCrashwrite, "DIR", dir, "TEXT", tmp.Path("text.txt")};
    argv.insert(argv.end(), fields.begin(), fields.end());
    ASSERT_EQ(RunQuiet(argv), 0) << Peer();
    std::vector<platform::DirEntry> made;
    platform::ListDir(dir, "*.pkt", made);
    ASSERT_EQ(made.size(), 1u);
    testutil::WriteFile(tmp.Path("copy" + std::to_string(i) + ".pkt"), testutil::ReadFile(dir + "/" + made[0].name));
    ASSERT_TRUE(
        platform::RenameNoReplace(dir + "/" + made[0].name, tmp.Path("pkt/0000000" + std::to_string(i) + ".pkt")));
  }

  void Toss() {
    ASSERT_EQ(RunQuiet({kCrashmail, "SETTINGS", tmp.Path("cm.prefs"), "TOSSDIR", tmp.Path("pkt"), "NOSECURITY"}), 0)
        << Peer();
  }

  // Three netmails tossed by crashmail: from a point, from another zone to
  // one of our points, and a file attach.
  void TossThree() {
    WritePacket(1, {"FROMNAME", "Ivan Petrov", "FROMADDR", "2:201/128.5", "TONAME", "Test Sysop", "TOADDR", "2:200/108",
                    "SUBJECT", "First netmail"});
    WritePacket(2, {"FROMNAME", "Anna Schmidt", "FROMADDR", "1:322/761", "TONAME", "Point Seven", "TOADDR",
                    "2:200/108.7", "SUBJECT", "From another zone"});
    WritePacket(3, {"FROMNAME", "Bob", "FROMADDR", "2:201/128", "TONAME", "Test Sysop", "TOADDR", "2:200/108",
                    "SUBJECT", "readme.txt", "FILEATTACH"});
    Toss();
  }

  struct Read {
    Xmsg hdr;
    std::string ctrl, text;
  };
  // Every message of the base by subject, addresses converted as the base
  // kind converts them.
  std::map<std::string, Read> ReadAll(uint32_t* count = nullptr) {
    std::map<std::string, Read> out;
    auto area = Area::Open(Base(), AreaMode::Normal, AreaType::Jam);
    EXPECT_TRUE(area) << msgapi::LastError();
    if (!area) return out;
    uint32_t n = 0;
    for (uint32_t i = 1; i <= area->HighMsg(); ++i) {
      auto m = area->OpenMsg(MsgMode::Read, i);
      if (!m) {
        EXPECT_EQ(msgapi::LastError(), msgapi::kErrNoEntry) << i;
        continue;
      }
      Read r{m->data().header, m->data().ctrl, m->data().text};
      msgapi::ConvertControlInfo(r.ctrl, &r.hdr.orig, &r.hdr.dest);
      out[std::string(FieldOf(r.hdr.subj))] = r;
      ++n;
    }
    if (count) *count = n;
    return out;
  }
};

TEST_F(JamPeersTest, TossedNetmailReadsWithAllItsFields) {
  TossThree();
  uint32_t count = 0;
  auto all = ReadAll(&count);
  ASSERT_EQ(count, 3u) << Peer();

  const Read& first = all["First netmail"];
  EXPECT_EQ(FieldOf(first.hdr.from), "Ivan Petrov");
  EXPECT_EQ(FieldOf(first.hdr.to), "Test Sysop");
  EXPECT_EQ(first.hdr.orig, (NetAddr{2, 201, 128, 5}));  // point from FMPT
  EXPECT_EQ(first.hdr.dest, (NetAddr{2, 200, 108, 0}));
  EXPECT_TRUE(first.hdr.attr & msgapi::kAttrPrivate);
  EXPECT_EQ(first.text, "Hello from the point.\rSecond line.\r");
  EXPECT_NE(first.ctrl.find("\x01MSGID: 2:201/128.5"), std::string::npos) << first.ctrl;

  const Read& other = all["From another zone"];
  EXPECT_EQ(FieldOf(other.hdr.from), "Anna Schmidt");
  EXPECT_EQ(FieldOf(other.hdr.to), "Point Seven");
  EXPECT_EQ(other.hdr.orig, (NetAddr{1, 322, 761, 0}));  // zones from INTL
  EXPECT_EQ(other.hdr.dest, (NetAddr{2, 200, 108, 7}));  // point from TOPT

  const Read& attach = all["readme.txt"];
  EXPECT_EQ(FieldOf(attach.hdr.from), "Bob");
  EXPECT_TRUE(attach.hdr.attr & msgapi::kAttrFile);

  // The date of each message is the one in its packet (the first packed
  // message's date text sits at offset 72 of a packet), to the second: JAM
  // keeps whole seconds.
  for (int i = 1; i <= 3; ++i) {
    std::string pkt = testutil::ReadFile(tmp.Path("copy" + std::to_string(i) + ".pkt"));
    ASSERT_GT(pkt.size(), 92u);
    std::string date(pkt.data() + 72);
    ASSERT_EQ(date.size(), 19u);
    bool found = false;
    for (auto& [s, r] : all) found |= FieldOf(r.hdr.ftscDate) == date;
    EXPECT_TRUE(found) << date << " / " << FieldOf(all.begin()->second.hdr.ftscDate);
  }
}

// Writes into the base crashmail made from TossThree: a new message for
// export (4), a copy of message 1 (5), a longer rewrite of message 3 and a
// kill of message 2.
void ChangeBase(const std::string& base) {
  auto area = Area::Open(base, AreaMode::Normal, AreaType::Jam);
  ASSERT_TRUE(area) << msgapi::LastError();
  auto out = area->OpenMsg(MsgMode::Create, 0);
  ASSERT_TRUE(out);
  ASSERT_TRUE(
      out->Write(Header("Written by the library", NetAddr{2, 201, 128, 3}, msgapi::kAttrPrivate | msgapi::kAttrLocal),
                 std::string("Text of the exported message.\rSecond line.\r\0", 44),
                 std::string("\x01MSGID: 2:200/108 12345678\x01PID: Bravik\0", 39)));
  ASSERT_EQ(out->number(), 4u);
  auto one = area->OpenMsg(MsgMode::Read, 1);
  ASSERT_TRUE(one);
  Xmsg copyHdr = one->data().header;
  SetField(copyHdr.subj, "Copy of the first");
  auto copy = area->OpenMsg(MsgMode::Create, 0);
  ASSERT_TRUE(copy->Write(copyHdr, one->data().text + '\0', one->data().ctrl + '\0'));
  ASSERT_EQ(copy->number(), 5u);
  auto three = area->OpenMsg(MsgMode::Read, 3);
  ASSERT_TRUE(three);
  Xmsg h3 = three->data().header;
  SetField(h3.subj, "readme.txt rewritten");
  auto re = area->OpenMsg(MsgMode::Create, 3);
  ASSERT_TRUE(re);
  ASSERT_TRUE(
      re->Write(h3, three->data().text + "A longer text after the rewrite.\r" + '\0', three->data().ctrl + '\0'));
  ASSERT_TRUE(area->KillMsg(2));
}

// A base the library made is crashmail's netmail area: crashmail exports the
// message written into it, marks it sent, and keeps the base (it recreates a
// JAM base that lacks any of its four files, last-read file included).
// crashmail's scan cannot read a message with 128 or more bytes of subfields,
// its own included, so this one stays short.
TEST_F(JamPeersTest, MessageWrittenHereIsExportedByCrashmail) {
  auto area = Area::Open(Base(), AreaMode::CreateIfMissing, AreaType::Jam);
  ASSERT_TRUE(area);
  auto out = area->OpenMsg(MsgMode::Create, 0);
  ASSERT_TRUE(out->Write(Header("From the library", NetAddr{2, 201, 128, 3}, msgapi::kAttrPrivate | msgapi::kAttrLocal),
                         std::string("Text of the exported message.\rSecond line.\r\0", 44),
                         std::string("\x01MSGID: 2:200/108 1\0", 20)));
  area.reset();

  ASSERT_EQ(RunQuiet({kCrashmail, "SETTINGS", tmp.Path("cm.prefs"), "SCAN"}), 0) << Peer();
  EXPECT_NE(Peer().find("1 message exported"), std::string::npos) << Peer();
  EXPECT_EQ(Peer().find("Creating JAM messagebase"), std::string::npos) << Peer();
  std::vector<platform::DirEntry> packets;
  platform::ListDir(tmp.Path("out"), "*.pkt", packets);
  ASSERT_EQ(packets.size(), 1u) << Peer();
  std::string pkt = testutil::ReadFile(tmp.Path("out/" + packets[0].name));
  EXPECT_NE(pkt.find(std::string("Remote Person\0Test Sysop\0From the library\0", 42)), std::string::npos);
  EXPECT_NE(pkt.find("\x01INTL 2:201/128 2:200/108\r"), std::string::npos);
  EXPECT_NE(pkt.find("\x01TOPT 3\r"), std::string::npos);
  EXPECT_NE(pkt.find("\x01MSGID: 2:200/108 1\r"), std::string::npos);
  EXPECT_NE(pkt.find("Text of the exported message.\rSecond line.\r"), std::string::npos);

  // crashmail marked it sent in the base; the library reads that back.
  auto all = ReadAll();
  ASSERT_EQ(all.count("From the library"), 1u);
  EXPECT_TRUE(all["From the library"].hdr.attr & msgapi::kAttrSent);
  EXPECT_EQ(all["From the library"].hdr.dest, (NetAddr{2, 201, 128, 3}));
}

TEST_F(JamPeersTest, CrashmaintWorksOnTheChangedBase) {
  if (!platform::FileExists(kCrashmaint)) GTEST_SKIP() << "crashmaint is not installed";
  TossThree();
  ChangeBase(Base());
  // crashmaint keeps the newest KEEPNUM messages by deleting the lowest
  // numbers, as many as the base header counts above that number: with four
  // live messages (1, 3 rewritten, 4, 5) and KEEPNUM 3 it deletes 1.
  std::string prefs = testutil::ReadFile(tmp.Path("cm.prefs"));
  prefs.insert(prefs.find("AREA \"BAD\""), "KEEPNUM 3\n");
  testutil::WriteFile(tmp.Path("cm.prefs"), prefs);
  ASSERT_EQ(RunQuiet({kCrashmaint, "MAINT", "VERBOSE", "SETTINGS", tmp.Path("cm.prefs"), "PATTERN", "NETMAIL"}), 0);
  std::string out = Peer().substr(Peer().rfind("Processing NETMAIL"));
  EXPECT_NE(out.find("Deleting message #1 by number\n 1 messages deleted by number, 3 messages left"),
            std::string::npos)
      << out;

  auto area = Area::Open(Base(), AreaMode::Normal, AreaType::Jam);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->HighMsg(), 5u);
  EXPECT_EQ(area->NumMsg(), 3u);
  for (uint32_t n : {1u, 2u}) {
    EXPECT_FALSE(area->OpenMsg(MsgMode::Read, n)) << n;
    EXPECT_EQ(msgapi::LastError(), msgapi::kErrNoEntry) << n;
  }
  auto all = ReadAll();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all["readme.txt rewritten"].text,
            "Hello from the point.\rSecond line.\rA longer text after the rewrite.\r");
  EXPECT_TRUE(all["readme.txt rewritten"].hdr.attr & msgapi::kAttrFile);
  EXPECT_EQ(all["Written by the library"].hdr.dest, (NetAddr{2, 201, 128, 3}));
  EXPECT_EQ(all["Copy of the first"].text, "Hello from the point.\rSecond line.\r");
}

// One NNTP session with jamnntpd serving the base, in a network namespace of
// its own so that nothing outside the test can reach the server. Returns the
// transcript ("" when the namespace cannot be made).
std::string NntpSession(const testutil::TempDir& tmp, const std::string& base, const std::string& commands) {
  testutil::WriteFile(tmp.Path("nntp.groups"), "BRAVIK.NETMAIL A 2:200/108 " + base + "\n");
  testutil::WriteFile(tmp.Path("nntp.allow"), "127.0.0.1 A -\n");
  testutil::WriteFile(tmp.Path("nntp.users"), "");
  testutil::WriteFile(tmp.Path("nntp.xlat"), "read LATIN-1 iso-8859-1\npost iso-8859-1 LATIN-1\n");
  testutil::WriteFile(tmp.Path("nntp.in"), commands + "QUIT\r\n");
  std::string t = tmp.path();
  std::string script =
      "ip link set lo up || exit 3\n"
      "'" +
      std::string(kJamnntpd) + "' -p 5119 -m 5 -g '" + t + "/nntp.groups' -a '" + t + "/nntp.allow' -u '" + t +
      "/nntp.users' -x '" + t + "/nntp.xlat' -l '" + t +
      "/nntp.log' -noecholog >/dev/null 2>&1 &\n"
      "server=$!\n"
      "trap 'kill $server 2>/dev/null; wait $server' EXIT\n"
      "for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/5119) 2>/dev/null && break; sleep 0.1; done\n"
      "exec 3<>/dev/tcp/127.0.0.1/5119 || exit 4\n"
      "cat '" +
      t +
      "/nntp.in' >&3\n"
      "timeout 20 cat <&3 >'" +
      t + "/nntp.out'\n";
  testutil::WriteFile(tmp.Path("nntp.sh"), script);
  int rc = platform::RunProcess({"timeout", "60", "unshare", "-n", "/bin/bash", tmp.Path("nntp.sh")});
  if (rc != 0) return "";
  return testutil::ReadFile(tmp.Path("nntp.out"));
}

// The article of that number from a transcript: its status line, headers and
// body, or "" when the server did not return it.
std::string Article(const std::string& transcript, uint32_t n) {
  std::string start = "220 " + std::to_string(n) + " ";
  size_t at = transcript.find(start);
  if (at == std::string::npos) return "";
  size_t end = transcript.find("\r\n.\r\n", at);
  return transcript.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(JamPeersTest, JamnntpdServesEveryArticle) {
  if (!platform::FileExists(kJamnntpd)) GTEST_SKIP() << "jamnntpd is not installed";
  TossThree();
  ChangeBase(Base());
  std::string s = NntpSession(tmp, Base(),
                              "GROUP BRAVIK.NETMAIL\r\nXOVER 1-5\r\nARTICLE 1\r\nARTICLE 2\r\n"
                              "ARTICLE 3\r\nARTICLE 4\r\nARTICLE 5\r\n");
  if (s.empty()) GTEST_SKIP() << "no private network namespace for the server";
  EXPECT_NE(s.find(" 1 5 BRAVIK.NETMAIL Group selected"), std::string::npos) << s;
  // The overview lists the live articles with their subjects.
  EXPECT_NE(s.find("\r\n1\tFirst netmail\t"), std::string::npos) << s;
  EXPECT_EQ(s.find("\r\n2\t"), std::string::npos) << s;
  EXPECT_NE(s.find("\r\n3\treadme.txt rewritten\t"), std::string::npos) << s;
  EXPECT_NE(s.find("\r\n4\tWritten by the library\t"), std::string::npos) << s;
  EXPECT_NE(s.find("\r\n5\tCopy of the first\t"), std::string::npos) << s;

  EXPECT_EQ(Article(s, 2), "");
  std::string one = Article(s, 1);
  EXPECT_NE(one.find("X-JAM-From: Ivan Petrov <2:201/128.5>"), std::string::npos) << one;
  EXPECT_NE(one.find("\r\n\r\nHello from the point.\r\nSecond line."), std::string::npos) << one;

  std::string three = Article(s, 3);
  EXPECT_NE(three.find("Subject: readme.txt rewritten\r\n"), std::string::npos) << three;
  EXPECT_NE(three.find("X-JAM-From: Bob <2:201/128>"), std::string::npos) << three;
  EXPECT_NE(three.find("Second line.\r\nA longer text after the rewrite."), std::string::npos) << three;

  std::string four = Article(s, 4);
  EXPECT_NE(four.find("Subject: Written by the library\r\n"), std::string::npos) << four;
  EXPECT_NE(four.find("X-JAM-From: Test Sysop <2:200/108>\r\n"), std::string::npos) << four;
  EXPECT_NE(four.find("X-JAM-To: Remote Person <2:201/128.3>\r\n"), std::string::npos) << four;
  EXPECT_NE(four.find("X-JAM-MSGID: 2:200/108 12345678\r\n"), std::string::npos) << four;
  EXPECT_NE(four.find("X-JAM-PID: Bravik\r\n"), std::string::npos) << four;
  EXPECT_NE(four.find("Date: Fri, 15 Mar 2024 14:30:42 GMT\r\n"), std::string::npos) << four;
  EXPECT_NE(four.find("X-JAM-Attributes: Local Private TypeNet\r\n"), std::string::npos) << four;
  EXPECT_NE(four.find("\r\n\r\nText of the exported message.\r\nSecond line."), std::string::npos) << four;

  std::string five = Article(s, 5);
  EXPECT_NE(five.find("Subject: Copy of the first\r\n"), std::string::npos) << five;
  EXPECT_NE(five.find("X-JAM-To: Test Sysop <2:200/108>"), std::string::npos) << five;
}

// A sender name that fills all 36 bytes, and a control line far longer than
// one subfield may be (the library cuts it to fit): jamnntpd serves that
// message whole and the one after it.
TEST_F(JamPeersTest, JamnntpdServesFullNamesAndACutControlLine) {
  if (!platform::FileExists(kJamnntpd)) GTEST_SKIP() << "jamnntpd is not installed";
  auto area = Area::Open(Base(), AreaMode::CreateIfMissing, AreaType::Jam);
  ASSERT_TRUE(area);
  Xmsg x = Header("Long kludge", NetAddr{2, 201, 128, 0}, msgapi::kAttrPrivate);
  SetField(x.from, std::string(36, 'F'));
  const std::string ctrl = "\x01MSGID: 2:200/108 1\x01PID: " + std::string(100000, 'p') + '\0';
  ASSERT_TRUE(area->OpenMsg(MsgMode::Create, 0)->Write(x, std::string("Body one.\r\0", 11), ctrl));
  ASSERT_TRUE(area->OpenMsg(MsgMode::Create, 0)
                  ->Write(Header("After it", NetAddr{2, 201, 128, 0}, 0), std::string("Body two.\r\0", 11),
                          std::string("\x01MSGID: 2:200/108 2\0", 20)));
  area.reset();
  std::string s = NntpSession(tmp, Base(), "GROUP BRAVIK.NETMAIL\r\nARTICLE 1\r\nARTICLE 2\r\n");
  if (s.empty()) GTEST_SKIP() << "no private network namespace for the server";
  const std::string one = Article(s, 1);
  EXPECT_NE(one.find("X-JAM-From: " + std::string(36, 'F') + " <2:200/108>"), std::string::npos) << one.substr(0, 600);
  EXPECT_NE(one.find("X-JAM-PID: ppp"), std::string::npos) << one.substr(0, 600);
  EXPECT_NE(one.find("\r\n\r\nBody one."), std::string::npos) << one.substr(0, 600);
  EXPECT_NE(Article(s, 2).find("\r\n\r\nBody two."), std::string::npos) << s.substr(0, 600);
}

// Messages written as one batch (as -u writes a packet's messages: the
// parts of all of them gathered, the base header written once at the end)
// behind one written alone: jamnntpd serves all four.
TEST_F(JamPeersTest, JamnntpdServesMessagesWrittenInABatch) {
  if (!platform::FileExists(kJamnntpd)) GTEST_SKIP() << "jamnntpd is not installed";
  {
    auto area = Area::Open(Base(), AreaMode::CreateIfMissing, AreaType::Jam);
    ASSERT_TRUE(area);
    auto write = [&area](const std::string& subj, int n) {
      auto out = area->OpenMsg(MsgMode::Create, 0);
      ASSERT_TRUE(out);
      const std::string ctrl = "\x01MSGID: 2:200/108 " + std::to_string(n);
      ASSERT_TRUE(out->Write(Header(subj, NetAddr{2, 201, 128, 3}, msgapi::kAttrPrivate | msgapi::kAttrLocal),
                             std::string("Text ") + std::to_string(n) + ".\r" + '\0', ctrl + '\0'));
      EXPECT_EQ(out->number(), static_cast<uint32_t>(n));
    };
    write("Alone", 1);
    ASSERT_TRUE(area->BeginBatch());
    for (int n = 2; n <= 4; ++n) write("Batch " + std::to_string(n), n);
    ASSERT_TRUE(area->EndBatch());
  }
  std::string s = NntpSession(tmp, Base(), "GROUP BRAVIK.NETMAIL\r\nXOVER 1-4\r\nARTICLE 3\r\n");
  if (s.empty()) GTEST_SKIP() << "no private network namespace for the server";
  EXPECT_NE(s.find(" 4 1 4 BRAVIK.NETMAIL Group selected"), std::string::npos) << s;
  EXPECT_NE(s.find("\r\n1\tAlone\t"), std::string::npos) << s;
  for (int n = 2; n <= 4; ++n) {
    EXPECT_NE(s.find("\r\n" + std::to_string(n) + "\tBatch " + std::to_string(n) + "\t"), std::string::npos) << s;
  }
  const std::string three = Article(s, 3);
  EXPECT_NE(three.find("X-JAM-MSGID: 2:200/108 3\r\n"), std::string::npos) << three;
  EXPECT_NE(three.find("\r\n\r\nText 3."), std::string::npos) << three;
}

}  // namespace
