// The *.MSG base against a real tosser: crashmail tosses a packet of netmail
// into a *.MSG directory that the base reads, and exports a message the base
// wrote into a packet.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "address/ftn_addr.h"
#include "bases/msg_dir_base.h"
#include "bases/pkt_format.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "tests/helpers/test_util.h"

namespace {

// Both tests make the peer do one half of the work and the base the other. In the first,
// crashwrite builds packets, crashmail tosses them and the base reads the result; in the second,
// the base adds a message to a directory crashmail has already used, and the exported packet is
// parsed back. The fixture prepares the directories, preferences and body text both rely on, and
// collects the output of each peer run in one log that failure messages print.
constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr const char* kCrashwrite = "/usr/bin/crashwrite";

class CrashmailMsgTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    // The skip returns from SetUp before anything is created and keeps the test body from running,
    // so a machine without these programs reports a skip, not a failure.
    if (!platform::FileExists(kCrashmail) || !platform::FileExists(kCrashwrite)) {
      GTEST_SKIP() << "crashmail is not installed";
    }
    for (const char* d : {"in", "out", "tmp", "netmail", "bad", "pkt"}) {
      ASSERT_TRUE(platform::MakeDir(tmp.Path(d)));
    }
    testutil::WriteFile(tmp.Path("cm.prefs"), testutil::PointCrashmailPrefs(tmp.path(), "MSG", ""));
    testutil::WriteFile(tmp.Path("text.txt"), "Hello from the point.\nSecond line.\n");
  }

  // Runs a peer program quietly; its output goes to peer.out.
  int RunQuiet(std::vector<std::string> argv) {
    // Single quotes keep an argument such as Ivan Petrov in one piece through the shell, so no
    // argument may itself contain a single quote. The log is opened for appending, so it holds the
    // output of earlier runs in the same test too.
    std::string cmd;
    for (const std::string& a : argv) cmd += "'" + a + "' ";
    return platform::RunProcess({"/bin/sh", "-c", cmd + ">>'" + tmp.Path("peer.out") + "' 2>&1"});
  }

  // One netmail written by crashwrite; the packet's bytes.
  std::string WritePacket(int i, std::vector<std::string> fields) {
    // Each call needs its own number: the directory must hold just the packet made here, or the
    // count below fails.
    std::string dir = tmp.Path("w" + std::to_string(i));
    EXPECT_TRUE(platform::MakeDir(dir));
    std::vector<std::string> argv = {kCrashwrite, "DIR", dir, "TEXT", tmp.Path("text.txt")};
    argv.insert(argv.end(), fields.begin(), fields.end());
    // EXPECT is used because the fatal ASSERT macros only work in functions returning void. After
    // a failure the function carries on and returns an empty string if there is no packet.
    EXPECT_EQ(RunQuiet(argv), 0);
    std::vector<platform::DirEntry> made;
    platform::ListDir(dir, "*.pkt", made);
    EXPECT_EQ(made.size(), 1u);
    return made.empty() ? std::string() : testutil::ReadFile(dir + "/" + made[0].name);
  }

  std::string Peer() { return testutil::ReadFile(tmp.Path("peer.out")); }
};

// The packed messages of several packets in one packet behind the first
// one's header.
std::string JoinPackets(const std::vector<std::string>& packets) {
  // The list must not be empty, since the header is taken from its first packet.
  std::string joined = packets[0].substr(0, kPktHeaderSize);
  for (const std::string& p : packets) {
    size_t end = 0;
    EXPECT_TRUE(FindPacketEnd(p, end));
    // Only the bytes between header and end are taken, so the two zero bytes added after the loop
    // close the joined packet once, behind its last message.
    joined += p.substr(kPktHeaderSize, end - kPktHeaderSize);
  }
  joined += std::string(2, '\0');
  return joined;
}

TEST_F(CrashmailMsgTest, TossedNetmailReadsWithAllItsFields) {
  std::string packet = JoinPackets({
      WritePacket(1, {"FROMNAME", "Ivan Petrov", "FROMADDR", "2:201/128.5", "TONAME", "Test Sysop", "TOADDR",
                      "2:200/108", "SUBJECT", "First netmail"}),
      WritePacket(2, {"FROMNAME", "Anna Schmidt", "FROMADDR", "1:322/761", "TONAME", "Point Seven", "TOADDR",
                      "2:200/108.7", "SUBJECT", "From another zone"}),
      WritePacket(3, {"FROMNAME", "Bob", "FROMADDR", "2:201/128", "TONAME", "Test Sysop", "TOADDR", "2:200/108",
                      "SUBJECT", "readme.txt", "FILEATTACH"}),
  });
  testutil::WriteFile(tmp.Path("pkt/00000001.pkt"), packet);
  ASSERT_EQ(RunQuiet({kCrashmail, "SETTINGS", tmp.Path("cm.prefs"), "TOSSDIR", tmp.Path("pkt"), "NOSECURITY"}), 0)
      << Peer();

  MsgDirBase base;
  ASSERT_EQ(base.Set(tmp.Path("netmail"), kBaseScan), 1);
  ASSERT_EQ(base.Rewind(), 1) << Peer();
  std::map<std::string, cMSG> bySubject;
  std::map<std::string, std::string> dateText;
  // Rewind already stands on the first message, so it is read before the first Next.
  do {
    cMSG m;
    ASSERT_EQ(base.ReadMsg(m), 1) << base.MsgName();
    // crashmail names its files N.msg; the log shows the name on disk.
    EXPECT_EQ(base.MsgName().substr(base.MsgName().size() - 4), ".msg");
    std::string raw = testutil::ReadFile(base.MsgName());
    // The date text is taken straight from the file, after the names and subject: 36 + 36 + 72 =
    // 144. strnlen stops at 20 bytes in case the field has no terminator.
    dateText[m.subject] = std::string(raw.data() + 144, strnlen(raw.data() + 144, 20));
    bySubject[m.subject] = std::move(m);
  } while (base.Next());
  // Checked before the lookups below, because operator[] would quietly add an empty message for a
  // missing subject. Two messages with the same subject would also lower this count.
  ASSERT_EQ(bySubject.size(), 3u) << Peer();

  const cMSG& first = bySubject["First netmail"];
  EXPECT_STREQ(first.fromName, "Ivan Petrov");
  EXPECT_STREQ(first.toName, "Test Sysop");
  EXPECT_EQ(first.from, FTNAddr::Make(2, 201, 128, 5));  // point from FMPT
  EXPECT_EQ(PartNumber(first.to.zone), 2u);
  EXPECT_EQ(PartNumber(first.to.net), 200u);
  EXPECT_EQ(PartNumber(first.to.node), 108u);
  // The line feeds of text.txt arrive as carriage returns, and the exact match shows that no
  // control lines are left in the body.
  EXPECT_EQ(first.body, "Hello from the point.\rSecond line.\r");
  EXPECT_TRUE(first.flags.Has(MsgFlag::Private));

  const cMSG& other = bySubject["From another zone"];
  EXPECT_STREQ(other.fromName, "Anna Schmidt");
  EXPECT_STREQ(other.toName, "Point Seven");
  EXPECT_EQ(PartNumber(other.from.zone), 1u);  // zones from INTL
  EXPECT_EQ(PartNumber(other.from.net), 322u);
  EXPECT_EQ(PartNumber(other.from.node), 761u);
  EXPECT_EQ(other.to, FTNAddr::Make(2, 200, 108, 7));  // point from TOPT

  const cMSG& attach = bySubject["readme.txt"];
  EXPECT_STREQ(attach.fromName, "Bob");
  EXPECT_TRUE(attach.flags.Has(MsgFlag::FileAttached));

  for (auto& [subject, m] : bySubject) {
    EXPECT_NE(m.date, 0u) << subject;
    // Formatting the numeric date again must give the text on disk, so a conversion that loses
    // even a second fails here.
    EXPECT_EQ(FtsDateText(m.date), dateText[subject]) << subject;
  }
}

TEST_F(CrashmailMsgTest, WrittenMessageIsExportedByCrashmail) {
  // A netmail area in use: crashmail has tossed a message into it (crashmail
  // keeps 1.msg as its high-water mark and never exports it).
  testutil::WriteFile(tmp.Path("pkt/00000001.pkt"),
                      WritePacket(1, {"FROMNAME", "Ivan Petrov", "FROMADDR", "2:201/128.5", "TONAME", "Test Sysop",
                                      "TOADDR", "2:200/108"}));
  ASSERT_EQ(RunQuiet({kCrashmail, "SETTINGS", tmp.Path("cm.prefs"), "TOSSDIR", tmp.Path("pkt"), "NOSECURITY"}), 0);
  Cfg().forceIntl = true;
  MsgDirBase base;
  ASSERT_EQ(base.Set(tmp.Path("netmail"), kBaseTarget), 1);
  // Confirms that the tossed message is there before the new one is written, so the new one does
  // not become 1.msg.
  ASSERT_EQ(base.Rewind(), 1) << Peer();
  cMSG m;
  m.from = FTNAddr::Make(2, 200, 108);
  m.to = FTNAddr::Make(2, 201, 128, 3);
  m.SetFromName("Test Sysop");
  m.SetToName("Remote Person");
  m.SetSubject("Written by the base");
  m.date = static_cast<uint32_t>(platform::Now());
  m.flags.Set(MsgFlag::Private);
  m.flags.Set(MsgFlag::Local);
  m.SetBody("Text of the exported message.\rSecond line.\r");
  ASSERT_EQ(base.WriteNewMsg(m), 1);

  ASSERT_EQ(RunQuiet({kCrashmail, "SETTINGS", tmp.Path("cm.prefs"), "SCAN"}), 0) << Peer();
  std::vector<platform::DirEntry> packets;
  platform::ListDir(tmp.Path("out"), "*.pkt", packets);
  // One packet, holding one message as the last check shows, means that only the message written
  // here was exported.
  ASSERT_EQ(packets.size(), 1u) << Peer();
  std::string data = testutil::ReadFile(tmp.Path("out/" + packets[0].name));

  // NextPackedMsg moves pos past the message it returns, so the same variable serves the final
  // call that expects the end.
  size_t pos = kPktHeaderSize;
  PackedMsgView v;
  ASSERT_EQ(NextPackedMsg(data, pos, v), WalkStep::Message);
  EXPECT_EQ(v.fromName, "Test Sysop");
  EXPECT_EQ(v.toName, "Remote Person");
  EXPECT_EQ(v.subject, "Written by the base");
  // These header fields carry net and node only; zone and point are checked in the text below,
  // where INTL names the destination before the origin and TOPT gives point 3 of 2:201/128.3.
  EXPECT_EQ(v.header.origNet, 200);
  EXPECT_EQ(v.header.origNode, 108);
  EXPECT_EQ(v.header.destNet, 201);
  EXPECT_EQ(v.header.destNode, 128);
  EXPECT_TRUE(v.header.attr & 0x0001);  // Pvt
  EXPECT_EQ(std::string(v.header.date), FtsDateText(m.date));
  std::string text(v.text);
  EXPECT_NE(text.find("\x01INTL 2:201/128 2:200/108\r"), std::string::npos) << text;
  EXPECT_NE(text.find("\x01TOPT 3\r"), std::string::npos) << text;
  EXPECT_NE(text.find("Text of the exported message.\rSecond line.\r"), std::string::npos) << text;
  EXPECT_EQ(NextPackedMsg(data, pos, v), WalkStep::End);
}

}  // namespace
