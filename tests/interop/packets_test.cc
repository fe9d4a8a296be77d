// Packets as input against real peers: packets made by other software (the
// samples in shared/data and crashmail's crashwrite) read through the packet
// base, a packet base that deletes messages leaving a packet crashmail still
// tosses, and a round trip through the outbound: routed, unpacked by
// `bravik -u` into a *.MSG base, routed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "address/own_addresses.h"
#include "bases/msg_dir_base.h"
#include "bases/pkt_base.h"
#include "bases/pkt_reader.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "message/via.h"
#include "outbound/outbound_settings.h"
#include "outbound/pkt.h"
#include "scan/scan_all.h"
#include "tests/helpers/test_util.h"

namespace {

// Both tools are looked up by absolute path. Tests that need them skip unless the two files exist,
// so a machine without crashmail still runs the rest of the suite.
constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr const char* kCrashwrite = "/usr/bin/crashwrite";

using Names = std::vector<std::string>;

class PacketsTest : public testutil::BravikTest {
 protected:
  // The base fixture is set up first. The sample directory lies beside the source tree, not in it,
  // so tests that read it must check for it before opening files.
  void SetUp() override {
    BravikTest::SetUp();
    data = std::string(BRAVIK_SOURCE_DIR) + "/../shared/data/packets";
  }
  // ASSERT_EQ leaves only this helper when a line is refused: the failure is recorded, but the
  // calling test carries on with its next statement.
  void Parse(const std::string& line) { ASSERT_EQ(Reader().ParseLineForTest(line), 0) << line; }
  bool HaveCrashmail() { return platform::FileExists(kCrashmail) && platform::FileExists(kCrashwrite); }

  // Each argument is put in single quotes so that values with spaces, such as "Ivan Petrov", reach
  // the peer as one word; the arguments themselves must therefore contain no single quote. Output
  // is appended, so peer.out collects what every run of the test printed.
  int RunQuiet(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const std::string& a : argv) cmd += "'" + a + "' ";
    return platform::RunProcess({"/bin/sh", "-c", cmd + ">>'" + tmp.Path("peer.out") + "' 2>&1"});
  }
  std::string Peer() { return testutil::ReadFile(tmp.Path("peer.out")); }

  // One netmail written by crashwrite: the packet's bytes.
  std::string Crashwrite(const std::vector<std::string>& fields) {
    // The counter outlives the call, so each call writes into a directory of its own (cw1, cw2,
    // ...). That is what lets the check below expect exactly one packet there.
    static int n = 0;
    std::string dir = tmp.Path("cw" + std::to_string(++n));
    EXPECT_TRUE(platform::MakeDirs(dir));
    testutil::WriteFile(tmp.Path("text.txt"), "Hello from crashwrite.\nSecond line.\n");
    std::vector<std::string> argv = {kCrashwrite, "DIR", dir, "TEXT", tmp.Path("text.txt")};
    // The caller's keywords follow DIR and TEXT in the order given; most are followed by a value,
    // while FILEATTACH stands alone.
    argv.insert(argv.end(), fields.begin(), fields.end());
    EXPECT_EQ(RunQuiet(argv), 0) << Peer();
    std::vector<platform::DirEntry> made;
    platform::ListDir(dir, "*.pkt", made);
    EXPECT_EQ(made.size(), 1u);
    // A fatal ASSERT cannot be used in a function that returns a value, so a missing packet is
    // recorded by the EXPECT above and an empty string is returned instead of indexing an empty
    // list.
    return made.empty() ? std::string() : testutil::ReadFile(dir + "/" + made[0].name);
  }

  // The messages of several packets behind the first one's header.
  static std::string Join(const std::vector<std::string>& packets) {
    // Only the first packet's header survives, so its sender address and password stand for all
    // joined messages. The list must not be empty.
    std::string joined = packets[0].substr(0, kPktHeaderSize);
    for (const std::string& p : packets) {
      // Reading starts again behind the header of each packet, and ReadPackedMsg moves pos from
      // message to message. The bytes from start up to, but not including, end are copied
      // unchanged; the loop stops at the terminator, which is thus left out.
      size_t pos = kPktHeaderSize;
      PktMsg m;
      while (ReadPackedMsg(p, pos, m) == PktRead::Message) joined += p.substr(m.start, m.end - m.start);
    }
    // The two zero bytes close the joined packet once, in place of the terminators dropped from
    // the single packets.
    return joined + std::string(2, '\0');
  }

  // Every message a base walk reads.
  static std::vector<cMSG> Walk(MsgBase& b) {
    std::vector<cMSG> msgs;
    // Rewind already stands on the first message, hence the do loop: calling Next before the first
    // ReadMsg would skip it. A result of 0 means there is nothing to read and gives an empty list.
    if (!b.Rewind()) return msgs;
    do {
      cMSG m;
      // A message that cannot be read fails the test but is still added, so later size checks
      // count positions walked and not successful reads.
      EXPECT_EQ(b.ReadMsg(m), 1) << b.MsgName();
      msgs.push_back(std::move(m));
    } while (b.Next());
    return msgs;
  }
  static Names Subjects(const std::vector<cMSG>& msgs) {
    Names s;
    for (const cMSG& m : msgs) s.emplace_back(m.subject);
    return s;
  }

  std::string data;
};

// The sample packets of ../shared/data.
class SharedDataPackets : public PacketsTest {};

TEST_F(SharedDataPackets, RealPacketsAreWalkedWithTheirFields) {
  SHARED_DATA_OR_SKIP(packets, "packets");
  // The passwords are set before any base is opened and stay in force for the whole test,
  // including the two walks after the loop.
  Parse("Password: PassWord 1:99/100");
  Parse("Password: RUSHPKT 21:1/2");
  // The subjects also fix the number and order of the messages in a packet. The other expected
  // values hold for each of its messages, as with the three in 0e7c5b69.pkt.
  struct Case {
    const char* file;
    const char* sender;  // the sender mask that must select the packet
    Names subjects;
    const char* from;
    const char* to;
    unsigned origNet, origNode, destNet, destNode;
    bool echo;
  } cases[] = {
      {"FTN-Packet/46926700.pkt",
       "1:99/100",
       {"Netmail Test Message"},
       "First Sysop",
       "Second Sysop",
       99,
       100,
       99,
       200,
       false},
      {"FTN-Packet/46984d00.pkt",
       "1:99/100",
       {"Echomail Test Message"},
       "First Sysop",
       "Second Sysop",
       99,
       100,
       99,
       200,
       true},
      {"crashmail/15bba400.pkt", "99:99/99", {"Dupe check"}, "Test User", "Test Sysop", 99, 99, 99, 1, true},
      // Its old zone field is 0: the zone comes from the type 2+ field.
      {"python-ftn/sample.pkt",
       "1:322/761",
       {"This is a sample message."},
       "Lars",
       "Someone Else",
       322,
       761,
       99,
       99,
       false},
      {"wwiv/0d73f767.pkt", "21:1/2", {"test 4"}, "rushfan", "All", 1, 2, 1, 1, true},
      {"wwiv/0e7c5b69.pkt", "21:1/2", {"test5", "test 6", "test 7"}, "rushfan", "All", 1, 2, 1, 1, true},
  };
  for (const Case& c : cases) {
    // The copy keeps only the file's own name, so all six samples land side by side in "one",
    // where the checks after the loop open them again. Two samples of the same name would
    // overwrite each other.
    std::string copy = tmp.Path(std::string("one/") + platform::FilePart(c.file).data());
    std::string bytes = testutil::ReadFile(data + "/" + c.file);
    testutil::WriteFile(copy, bytes);
    PktBase b;
    ASSERT_EQ(b.Set("#" + copy + "!" + c.sender, kBaseScan), 1) << c.file;
    std::vector<cMSG> msgs = Walk(b);
    // This comparison must stay beside the loop below: with no messages read, the loop would check
    // nothing and pass.
    EXPECT_EQ(Subjects(msgs), c.subjects) << c.file;
    for (const cMSG& m : msgs) {
      EXPECT_STREQ(m.fromName, c.from) << c.file;
      EXPECT_STREQ(m.toName, c.to) << c.file;
      EXPECT_EQ(PartNumber(m.from.net), c.origNet) << c.file;
      EXPECT_EQ(PartNumber(m.from.node), c.origNode) << c.file;
      EXPECT_EQ(PartNumber(m.to.net), c.destNet) << c.file;
      EXPECT_EQ(PartNumber(m.to.node), c.destNode) << c.file;
      EXPECT_EQ(m.flags.Has(MsgFlag::Echo), c.echo) << c.file;
      EXPECT_NE(m.date, 0u) << c.file;
      EXPECT_FALSE(m.body.empty()) << c.file;
    }
    b.Reset();
    EXPECT_EQ(testutil::ReadFile(copy), bytes) << c.file;  // read, never changed
  }
  // The netmail's zones come from its INTL line.
  PktBase b;
  // The loop compared only net and node numbers; here the full addresses are checked, zone
  // included. The base is opened with "##" and without a sender mask.
  ASSERT_EQ(b.Set("##" + tmp.Path("one/46926700.pkt"), kBaseScan), 1);
  std::vector<cMSG> netmail = Walk(b);
  ASSERT_EQ(netmail.size(), 1u);
  EXPECT_STREQ(FormatAddr(netmail[0].from), "1:99/100");
  EXPECT_STREQ(FormatAddr(netmail[0].to), "1:99/200");
  EXPECT_TRUE(netmail[0].flags.Has(MsgFlag::Private));
  // All of them as one directory.
  PktBase all;
  ASSERT_EQ(all.Set("#" + tmp.Path("one"), kBaseScan), 1);
  // Five of the samples hold one message and 0e7c5b69.pkt holds three, which makes 8. A sample
  // added to the table changes this number.
  EXPECT_EQ(Walk(all).size(), 8u);
}

TEST_F(SharedDataPackets, DeletingInARealPacketCutsOutExactlyThatMessage) {
  SHARED_DATA_OR_SKIP(packets, "packets");
  std::string bytes = testutil::ReadFile(data + "/wwiv/0e7c5b69.pkt");
  testutil::WriteFile(tmp.Path("in/0e7c5b69.pkt"), bytes);
  std::string sample = testutil::ReadFile(data + "/python-ftn/sample.pkt");
  testutil::WriteFile(tmp.Path("in/sample.pkt"), sample);
  PktBase b;
  ASSERT_EQ(b.Set("##" + tmp.Path("in"), kBaseScan), 1);
  ASSERT_EQ(b.Rewind(), 1);
  cMSG m;
  // Messages are deleted in the middle of the walk, and Next must still go on to the right one:
  // "test 7" follows the deleted "test 6" in the same packet.
  do {
    ASSERT_EQ(b.ReadMsg(m), 1);
    std::string s = m.subject;
    if (s == "test 6" || s == "This is a sample message.") {
      EXPECT_EQ(b.DeleteMsg(), 1);
    }
  } while (b.Next());
  // The expected result is worked out from the untouched bytes. The first message is read only to
  // bring pos to the second, "test 6", whose start and end bound the part that must be missing.
  size_t pos = kPktHeaderSize;
  PktMsg first, second;
  ASSERT_EQ(ReadPackedMsg(bytes, pos, first), PktRead::Message);
  ASSERT_EQ(ReadPackedMsg(bytes, pos, second), PktRead::Message);
  // The base is still open here and has not been reset, so the rewritten packet must be on disk by
  // the time Next has reported the end.
  EXPECT_EQ(testutil::ReadFile(tmp.Path("in/0e7c5b69.pkt")), bytes.substr(0, second.start) + bytes.substr(second.end));
  // Its only message deleted, walked to its end: the packet goes, with the
  // zero bytes behind its terminator.
  EXPECT_FALSE(testutil::Exists(tmp.Path("in/sample.pkt")));
}

TEST_F(PacketsTest, CrashwritePacketsAreRead) {
  if (!HaveCrashmail()) GTEST_SKIP() << "crashmail is not installed";
  // Join keeps the header of the first call, so the packet comes from 2:201/128.5 with the
  // password "secret". The second message is from zone 1, which differs from the zone in that
  // header and so cannot have been taken from it.
  std::string packet = Join({
      Crashwrite({"FROMNAME", "Ivan Petrov", "FROMADDR", "2:201/128.5", "TONAME", "Test Sysop", "TOADDR", "2:200/108",
                  "SUBJECT", "First netmail", "PKTFROMADDR", "2:201/128.5", "PKTTOADDR", "2:200/108", "PASSWORD",
                  "secret"}),
      Crashwrite({"FROMNAME", "Anna Schmidt", "FROMADDR", "1:322/761", "TONAME", "Point Seven", "TOADDR", "2:200/108.7",
                  "SUBJECT", "From another zone", "FILEATTACH"}),
  });
  testutil::WriteFile(tmp.Path("in/00000001.pkt"), packet);
  Parse("Password: secret 2:201/128.5");
  PktBase b;
  // A type 2+ packet from a point: its point comes from the header.
  ASSERT_EQ(b.Set("#" + tmp.Path("in") + "!2:201/128.5", kBaseScan), 1);
  std::vector<cMSG> msgs = Walk(b);
  ASSERT_EQ(Subjects(msgs), (Names{"First netmail", "From another zone"}));
  EXPECT_STREQ(msgs[0].fromName, "Ivan Petrov");
  EXPECT_STREQ(msgs[0].toName, "Test Sysop");
  EXPECT_EQ(msgs[0].from, FTNAddr::Make(2, 201, 128, 5));
  // The text file had line feeds; the body read from the packet has carriage returns.
  EXPECT_EQ(msgs[0].body, "Hello from crashwrite.\rSecond line.\r");
  EXPECT_STREQ(FormatAddr(msgs[1].from), "1:322/761");
  EXPECT_EQ(msgs[1].to, FTNAddr::Make(2, 200, 108, 7));
  EXPECT_TRUE(msgs[1].flags.Has(MsgFlag::FileAttached));
  // The same packet from another sender mask is passed over.
  PktBase other;
  // The mask without a point does not cover 2:201/128.5. Set still succeeds, and the mismatch
  // shows only as a Rewind that finds no message.
  ASSERT_EQ(other.Set("#" + tmp.Path("in") + "!2:201/128", kBaseScan), 1);
  EXPECT_EQ(other.Rewind(), 0);
}

// A ScanDir over a directory of inbound packets deletes the messages its
// mask selects; crashmail tosses the packet that remains.
TEST_F(PacketsTest, PacketScanDirDeletesAndCrashmailTossesTheRest) {
  if (!HaveCrashmail()) GTEST_SKIP() << "crashmail is not installed";
  std::vector<std::string> parts;
  // Kept and deleted messages alternate, so one cut lies between two kept messages and the other
  // directly before the packet's terminator.
  for (const char* subject : {"Keep one", "Kill this", "Keep two", "Kill that too"}) {
    parts.push_back(Crashwrite({"FROMNAME", "Ivan Petrov", "FROMADDR", "2:201/128", "TONAME", "Test Sysop", "TOADDR",
                                "2:200/108", "SUBJECT", subject}));
  }
  testutil::WriteFile(tmp.Path("in/00000001.pkt"), Join(parts));
  Parse("ScanDir: #" + tmp.Path("in"));
  // The fifth field is matched against the subject: "Kill*" takes "Kill this" and "Kill that too"
  // and leaves both "Keep" messages.
  Parse("Mask: * * * * Kill* *");
  Parse("Action: Delete");
  ScanAll();
  std::vector<platform::DirEntry> left;
  platform::ListDir(tmp.Path("in"), "*", left);
  ASSERT_EQ(left.size(), 1u);  // no temporary file beside it
  EXPECT_EQ(left[0].name, "00000001.pkt");

  for (const char* d : {"out", "tmp", "netmail", "bad"}) platform::MakeDirs(tmp.Path(d));
  std::string t = tmp.path();
  // The AKA is the address the messages were written to, so they belong in crashmail's own netmail
  // area. Both areas are of type MSG, which lets the test read the first with MsgDirBase and look
  // for *.msg files in the second.
  testutil::WriteFile(tmp.Path("cm.prefs"), "SYSOP \"Test Sysop\"\nLOGFILE \"" + t +
                                                "/cm.log\"\nLOGLEVEL 6\n"
                                                "DUPEFILE \"" +
                                                t + "/dupes\" 200\nDUPEMODE IGNORE\nSTATSFILE \"" + t +
                                                "/stats\"\n"
                                                "INBOUND \"" +
                                                t + "/in\"\nOUTBOUND \"" + t + "/out\"\nTEMPDIR \"" + t +
                                                "/tmp\"\n"
                                                "CREATEPKTDIR \"" +
                                                t + "/tmp\"\nPACKETDIR \"" + t +
                                                "/out\"\nDEFAULTZONE 2\n"
                                                "AKA 2:200/108.0\nDOMAIN \"FidoNet\"\n"
                                                "NETMAIL \"NETMAIL\" 2:200/108.0 MSG \"" +
                                                t +
                                                "/netmail\"\n"
                                                "AREA \"BAD\" 2:200/108.0 MSG \"" +
                                                t + "/bad\"\n");
  ASSERT_EQ(RunQuiet({kCrashmail, "SETTINGS", tmp.Path("cm.prefs"), "TOSSDIR", tmp.Path("in"), "NOSECURITY"}), 0)
      << Peer();
  MsgDirBase netmail;
  ASSERT_EQ(netmail.Set(tmp.Path("netmail"), kBaseScan), 1);
  Names tossed = Subjects(Walk(netmail));
  // Sorted because only the set of messages matters, not the order in which crashmail numbered
  // them.
  std::sort(tossed.begin(), tossed.end());
  EXPECT_EQ(tossed, (Names{"Keep one", "Keep two"})) << Peer();
  std::vector<platform::DirEntry> bad;
  // Together with the check above this shows that crashmail accepted the rewritten packet whole:
  // no message was put aside in the bad area.
  platform::ListDir(tmp.Path("bad"), "*.msg", bad);
  EXPECT_TRUE(bad.empty()) << Peer();
}

// The messages of a packet, as text without this system's Via line (which
// carries the time of the route).
Names PacketTexts(const std::string& data) {
  Names texts;
  size_t pos = kPktHeaderSize;
  PktMsg m;
  while (ReadPackedMsg(data, pos, m) == PktRead::Message) {
    // A copy is taken because the Via line is cut out of it.
    std::string text(m.text);
    // The space after 2:5020/1 matters: without it the search would also match the point's line,
    // "Via 2:5020/1.7", which has to stay. The last match is used, and only if the program's name
    // appears behind it.
    size_t via = text.rfind(std::string("\x01Via 2:5020/1 "));
    if (via != std::string::npos && text.find(kProgramName, via) != std::string::npos) {
      // The length includes the closing carriage return: with the line at 40 and its return at 90,
      // 51 characters go. If there is no return, npos + 1 wraps to 0 and the length becomes huge,
      // so erase cuts to the end of the text.
      text.erase(via, text.find('\r', via) + 1 - via);
    }
    texts.push_back(std::string(m.fromName) + "|" + std::string(m.toName) + "|" + std::string(m.subject) + "|" +
                    std::to_string(m.header.attr) + "|" + text);
  }
  // The loop also stops at a damaged message; only this check tells a proper end of the packet
  // from an early stop.
  EXPECT_EQ(ReadPackedMsg(data, pos, m), PktRead::End);
  return texts;
}

// Bravik routes netmail into the outbound; `bravik -u` unpacks it into the
// TempMail base: the original messages without this system's Via line, the
// packets and their file-list entries gone; routed again from there, the
// same packets come back.
TEST_F(PacketsTest, RoundTripThroughTheOutbound) {
  const std::string t = tmp.path();
  for (const char* d : {"netmail", "temp", "out", "files"}) platform::MakeDirs(tmp.Path(d));
  testutil::WriteFile(tmp.Path("files/report.zip"), "zip");
  // The three configurations share their directories and differ in what they scan: netmail,
  // nothing, and temp. The file list can name report.zip only under the "files" directory given
  // here.
  const std::string common = testutil::BaseConfig() + "Outbound: " + t + "/out\nTempMail: " + t +
                             "/temp\nFileInbound: " + t + "/files\nForceINTL\n";
  // The two messages to zone 2 go to the hub 2:5020/2 in one packet; the one to zone 1 is held for
  // the point 1:1/2.5.
  const std::string routes =
      "Mask: * * * 2:*/*.* * *\nAction: Route Normal 2:5020/2\n"
      "Mask: * * * 1:*/*.* * *\nAction: Route Hold 1:1/2.5\n";
  testutil::WriteFile(tmp.Path("route.cfg"), common + "ScanDir: " + t + "/netmail\n" + routes);
  testutil::WriteFile(tmp.Path("unpack.cfg"), common);
  testutil::WriteFile(tmp.Path("again.cfg"), common + "ScanDir: " + t + "/temp\n" + routes);

  // The originals, as a *.MSG base holds them (zones in INTL lines).
  Cfg().forceIntl = true;
  OwnAddrs().main = FTNAddr::Make(2, 5020, 1);
  {
    MsgDirBase netmail;
    ASSERT_EQ(netmail.Set(tmp.Path("netmail"), kBaseTarget), 1);
    netmail.Rewind();
    struct Original {
      const char* to;
      const char* subject;
      bool attach;
    } originals[] = {{"2:5030/7", "First", false}, {"2:5040/8.1", "Second", false}, {"1:1/2.5", "report.zip", true}};
    for (const Original& o : originals) {
      cMSG m;
      ParseAddr(m.from, "2:5020/1.7");
      ParseAddr(m.to, o.to);
      m.SetFromName("Point Seven");
      m.SetToName("Remote Sysop");
      m.SetSubject(o.subject);
      m.date = ParseFtsDate("25 Sep 24  12:00:00");
      m.flags.Set(MsgFlag::Private);
      if (o.attach) m.flags.Set(MsgFlag::FileAttached);
      m.SetBody(std::string("Text of ") + o.subject + "\rSecond line\r");
      // This Via belongs to the sending point and is part of the original, so unpacking must keep
      // it while removing the line of 2:5020/1.
      m.vias.Add("\x01Via 2:5020/1.7 @20240925.120000 Editor 1.0");
      ASSERT_EQ(netmail.WriteNewMsg(m), 1);
    }
  }
  // The texts are taken from the messages as read back from disk, not from those built above. Both
  // sides of the later comparison have then been through a *.MSG file.
  std::map<std::string, std::string> originalText;
  {
    MsgDirBase netmail;
    ASSERT_EQ(netmail.Set(tmp.Path("netmail"), kBaseScan), 1);
    for (const cMSG& m : Walk(netmail)) {
      std::string text = std::string(FormatAddr(m.from)) + " " + FormatAddr(m.to) + " " + m.fromName + " " + m.toName +
                         " " + FtsDateText(m.date) + " " + std::to_string(m.ToFtsAttr()) + "\n";
      KludgeText(m, text);
      BodyAndTailText(m, text);
      originalText[m.subject] = text;
    }
  }
  ASSERT_EQ(originalText.size(), 3u);

  testutil::RunResult run = testutil::RunBravik({"-c", tmp.Path("route.cfg")}, t);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The names follow from the addresses in hexadecimal: net 5020 is 139c and node 2 is 0002. Zone
  // 1 gets its own directory with the suffix .001, and point 5 a file in the node's .pnt
  // directory. The hold packet ends in .hut, its file list in .hlo.
  const std::string hub = t + "/out/139c0002.out", point = t + "/out.001/00010002.pnt/00000005.hut";
  const std::string pointLo = t + "/out.001/00010002.pnt/00000005.hlo";
  // The contents are saved now because unpacking removes the files, and the last step compares the
  // new packets with them.
  const std::string hubPacket = testutil::ReadFile(hub), pointPacket = testutil::ReadFile(point);
  ASSERT_EQ(PacketTexts(hubPacket).size(), 2u) << run.out;
  ASSERT_EQ(PacketTexts(pointPacket).size(), 1u) << run.out;
  ASSERT_EQ(testutil::ReadFile(pointLo), t + "/files/report.zip\n");

  run = testutil::RunBravik({"-c", tmp.Path("unpack.cfg"), "-u"}, t);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(testutil::Exists(hub)) << run.out;
  EXPECT_FALSE(testutil::Exists(point)) << run.out;
  EXPECT_FALSE(testutil::Exists(pointLo)) << run.out;
  MsgDirBase temp;
  ASSERT_EQ(temp.Set(tmp.Path("temp"), kBaseScan), 1);
  std::vector<cMSG> unpacked = Walk(temp);
  ASSERT_EQ(unpacked.size(), 3u) << run.out;
  for (const cMSG& m : unpacked) {
    // This must be built exactly as the text stored for the original, field by field, or every
    // comparison fails.
    std::string text = std::string(FormatAddr(m.from)) + " " + FormatAddr(m.to) + " " + m.fromName + " " + m.toName +
                       " " + FtsDateText(m.date) + " " + std::to_string(m.ToFtsAttr()) + "\n";
    KludgeText(m, text);
    BodyAndTailText(m, text);
    // A subject that is not in the map yields an empty text, so an unexpected message shows up as
    // a difference.
    EXPECT_EQ(text, originalText[m.subject]) << m.subject;
  }

  run = testutil::RunBravik({"-c", tmp.Path("again.cfg")}, t);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The new Via carries another time, so the packets are compared through PacketTexts and not byte
  // for byte.
  EXPECT_EQ(PacketTexts(testutil::ReadFile(hub)), PacketTexts(hubPacket)) << run.out;
  EXPECT_EQ(PacketTexts(testutil::ReadFile(point)), PacketTexts(pointPacket)) << run.out;
  EXPECT_EQ(testutil::ReadFile(pointLo), t + "/files/report.zip\n");
  // The base object was opened before the second routing; walking it again must show the deletions
  // made by the other process.
  EXPECT_TRUE(Walk(temp).empty());  // routed and killed
}

}  // namespace
