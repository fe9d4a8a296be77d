#include "outbound/unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "address/own_addresses.h"
#include "app/state.h"
#include "bases/msg_dir_base.h"
#include "bases/pkt_reader.h"
#include "bases/pkt_test_files.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "message/via.h"
#include "outbound/outbound_settings.h"
#include "outbound/pkt.h"
#include "outbound/unpack_record.h"
#include "recovery/lo_list.h"
#include "scan/scan_all.h"
#include "tests/helpers/test_util.h"

namespace {

using pkttest::Header;
using pkttest::Numbered;
using pkttest::Packet;
using testutil::Exists;
using testutil::ReadFile;
using testutil::WriteFile;

// A target that keeps what is written into it, and can refuse the Nth write.
class MemoryBase : public MsgBase {
 public:
  // The 0 tells a walk that there is nothing to read, so CountMessages finds no messages here
  // however many were written. Tests look at `msgs` instead.
  int Rewind() override {
    ++rewinds;
    return 0;
  }
  int Set(const std::string&, int) override { return 1; }
  int Next() override { return 0; }
  int ReadMsg(cMSG&) override { return 0; }
  int RewriteMsg(cMSG&) override { return 0; }
  int DeleteMsg() override { return 0; }
  int WriteNewMsg(cMSG& m) override {
    // Writes are counted from 1, so a failAt of 0 refuses none. A refused write is counted too,
    // which means that a given failAt refuses one write and lets the later ones through.
    if (++writes == failAt) return 0;
    msgs.push_back(m);
    return 1;
  }
  void Reset() override {}
  std::unique_ptr<RawMsg> ReadRawMsg() override { return nullptr; }
  int WriteRawMsg(const RawMsg&) override { return 0; }
  const std::string& MsgName() override { return name; }
  const std::string& BaseName() override { return name; }
  int Renumber() override { return 1; }
  int CanWrite() override { return 1; }
  int CanScan() override { return 1; }
  int Open() override { return 1; }
  int Close() override { return 1; }

  std::vector<std::string> Subjects() const {
    std::vector<std::string> s;
    for (const cMSG& m : msgs) s.emplace_back(m.subject);
    return s;
  }

  std::vector<cMSG> msgs;
  int writes = 0;
  int failAt = 0;
  int rewinds = 0;
  std::string name = "memory";
};

using Names = std::vector<std::string>;

class UnpackTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    Log().SetLogLevel(5);
    LogLevel() = 5;
    // Zone 2 becomes the home zone: its nodes lie in `out` itself, while a node of zone 1 gets the
    // directory out.001 beside it.
    OwnAddrs().main = FTNAddr::Make(2, 5020, 1);
    Cfg().forceIntl = true;  // the messages carry their zones in INTL lines
    out = tmp.Path("out");
    platform::MakeDirs(out);
    OutboundCfg().outbound = out + "/";
    inbound = tmp.Path("in");
    OutboundCfg().fileInbound = inbound + "/";
    // Messages with the FileAttached flag name these files in their subject, and routing enters
    // them in the node's file list with this directory in front.
    WriteFile(inbound + "/a.zip", "a");
    WriteFile(inbound + "/b.zip", "b");
  }
  // To be called before Route: with this setting the routed message lands in a *.pkt file of the
  // directory, and the node's file list names that packet.
  void UseApkt() {
    apkt = tmp.Path("apkt");
    platform::MakeDirs(apkt);
    OutboundCfg().apktDir = apkt;
  }
  // A message as the Route action hands it over: with our Via line.
  static cMSG Msg(const char* to, const char* subject) {
    cMSG m;
    ParseAddr(m.from, "2:5020/1.7");
    ParseAddr(m.to, to);
    m.SetFromName("Sender Name");
    m.SetToName("Receiver Name");
    m.SetSubject(subject);
    m.date = ParseFtsDate("05 Jan 99  13:45:07");
    m.flags.Set(MsgFlag::Private);
    m.SetBody("Hello\r");
    // A line of another system, so that a test can tell the removal of our own Via line from the
    // loss of them all.
    m.vias.Add("\x01Via 2:5020/9 @20240101.000000 Other 1.0");
    RebuildKludges(m);
    AddVia(m);
    return m;
  }
  // Appends the message to what waits for the node. A failed ASSERT leaves only this function, not
  // the test that called it, so the checks behind the call still run and may fail as a
  // consequence.
  void Route(const char* to, cMSG m, Flavour f = Flavour::Normal) {
    FTNAddr a;
    ParseAddr(a, to);
    PKT pkt;
    ASSERT_EQ(pkt.SetAddress(a), 1);
    ASSERT_EQ(pkt.RouteMsg(m, f), OpenResult::Appended) << to;
    ReleaseHeldNodes();  // as the end of a ScanDir does
  }
  static int Vias(const cMSG& m, const char* what) {
    int n = 0;
    // A Via line without a value is passed over; the others count when the text occurs anywhere in
    // them.
    for (const Kludge& k : m.vias) n += k.value && k.value->find(what) != std::string::npos;
    return n;
  }

  std::string out, inbound, apkt;
  MemoryBase target;
  testutil::LogCapture log;
};

TEST_F(UnpackTest, UnpacksNodesPointsAndZonesAndDeletesThePackets) {
  // The packet name is net and node in hexadecimal, four digits each: 222 is 00de and 12 is 000c.
  // For 1:1/2.5 the node gives the directory 00010002.pnt and the point the name 00000005, with
  // .hut for the Hold flavour.
  Route("2:222/12", Msg("2:222/12", "one"));
  Route("2:222/12", Msg("2:222/12", "two"));
  Route("1:1/2.5", Msg("1:1/2.5", "three"), Flavour::Hold);
  ASSERT_TRUE(Exists(out + "/00de000c.out"));
  ASSERT_TRUE(Exists(out + ".001/00010002.pnt/00000005.hut"));
  EXPECT_EQ(UnpackOutbound(target), 1);
  EXPECT_GE(target.rewinds, 1);
  // The two messages of one packet keep their order, and the outbound directory itself comes
  // before its zone directories.
  EXPECT_EQ(target.Subjects(), (Names{"one", "two", "three"}));
  EXPECT_FALSE(Exists(out + "/00de000c.out"));
  EXPECT_FALSE(Exists(out + ".001/00010002.pnt/00000005.hut"));
  EXPECT_FALSE(Exists(out + "/00de000c.bsy"));
  // Our Via line is gone, the other systems' lines stay.
  for (const cMSG& m : target.msgs) {
    EXPECT_EQ(Vias(m, kProgramName), 0);
    EXPECT_EQ(Vias(m, "2:5020/9"), 1);
    EXPECT_STREQ(m.fromName, "Sender Name");
    EXPECT_TRUE(m.flags.Has(MsgFlag::Private));
    EXPECT_EQ(m.date, ParseFtsDate("05 Jan 99  13:45:07"));
  }
  EXPECT_STREQ(FormatAddr(target.msgs[2].to), "1:1/2.5");
  EXPECT_STREQ(FormatAddr(target.msgs[2].from), "2:5020/1.7");
}

// The claims of the outbound's packets go together after one commit: a
// node's second packet is unpacked under the flag its first one still
// holds, and no claim or flag is left at the end.
TEST_F(UnpackTest, PacketsOfOneNodeAreUnpackedUnderTheFlagTheirClaimsHold) {
  Route("2:222/12", Msg("2:222/12", "normal"));
  Route("2:222/12", Msg("2:222/12", "hold"), Flavour::Hold);
  Route("2:222/13", Msg("2:222/13", "other"));
  ASSERT_TRUE(Exists(out + "/00de000c.out"));
  ASSERT_TRUE(Exists(out + "/00de000c.hut"));
  EXPECT_EQ(UnpackOutbound(target), 1);
  Names got = target.Subjects();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Names{"hold", "normal", "other"}));
  std::vector<platform::DirEntry> left;
  ASSERT_TRUE(platform::ListDir(out, "*", left));
  for (const platform::DirEntry& e : left) ADD_FAILURE() << "left in the outbound: " << e.name;
  EXPECT_EQ(log.console.find("is locked"), std::string::npos) << log.console;
}

// Zone directories are the outbound's name, a dot and three hexadecimal
// digits; nothing else beside the outbound is entered.
TEST_F(UnpackTest, OnlyExactZoneDirectoriesAreEntered) {
  // In turn, the names fail on letters that are not hexadecimal, one digit, four digits, a last
  // character beyond f, and twice on a longer name before the dot (outx.001 and outbound.002).
  // Each holds a good packet, so entering one of them would show up as an extra message.
  std::string pkt = Packet(Header{}, {Numbered(1)});
  for (const char* d : {".old", ".1", ".0001", ".00g", "x.001", "bound.002"}) {
    WriteFile(out + d + "/00010002.out", pkt);
  }
  WriteFile(out + ".00a/00010002.out", pkt);
  // Hexadecimal digits in upper case count as well. Both good directories hold the same message,
  // which is why the number of messages is checked and not their subjects.
  WriteFile(out + ".00A/00010003.out", pkt);
  UnpackOutbound(target);
  EXPECT_EQ(target.msgs.size(), 2u);
  EXPECT_FALSE(Exists(out + ".00a/00010002.out"));
  for (const char* d : {".old", ".1", ".0001", ".00g", "x.001", "bound.002"}) {
    EXPECT_TRUE(Exists(out + d + "/00010002.out")) << d;
  }
}

TEST_F(UnpackTest, LockedEmptyAndShortPacketsStay) {
  std::string pkt = Packet(Header{}, {Numbered(1)});
  WriteFile(out + "/00010002.out", pkt);
  // Stands for a flag that another program holds. It has to be there still after the run, because
  // unpacking may remove only a flag it has set itself.
  WriteFile(out + "/00010002.bsy", "");
  WriteFile(out + "/00010003.out", "");
  // Not empty, but too short for a packet, so it is reported as wrong and not as one of null size.
  WriteFile(out + "/00010004.out", std::string(59, '\0'));
  WriteFile(out + "/00010005.out", pkt);
  platform::SetMode(out + "/00010005.out", 0444);  // read-only: not unpacked
  UnpackOutbound(target);
  EXPECT_TRUE(target.msgs.empty());
  EXPECT_EQ(ReadFile(out + "/00010002.out"), pkt);
  EXPECT_TRUE(Exists(out + "/00010002.bsy"));
  EXPECT_TRUE(Exists(out + "/00010003.out"));
  EXPECT_TRUE(Exists(out + "/00010004.out"));
  EXPECT_TRUE(Exists(out + "/00010005.out"));
  EXPECT_NE(log.console.find("Packet " + out + "/00010002.out is locked."), std::string::npos);
  EXPECT_NE(log.console.find("Packet " + out + "/00010003.out have null size. Skipped."), std::string::npos);
  EXPECT_NE(log.console.find("Packet " + out + "/00010004.out is wrong."), std::string::npos);
  // The flag is not left behind for a packet that was skipped, or the node would stay locked.
  EXPECT_FALSE(Exists(out + "/00010003.bsy"));
}

// binkd's call flag (".csy", made while it calls the node): the node's packet
// and file list stay where they are, in either case of the flag's name,
// while a route still appends to them, as binkd allows.
TEST_F(UnpackTest, CallInProgressKeepsTheNodesPacketAndFileList) {
  cMSG m = Msg("2:222/12", "a.zip");
  m.flags.Set(MsgFlag::FileAttached);
  for (const char* flag : {"/00de000c.csy", "/00DE000C.CSY"}) {
    WriteFile(out + flag, "binkd\n");
    Route("2:222/12", m);
    UnpackOutbound(target);
    EXPECT_TRUE(target.msgs.empty()) << flag;
    EXPECT_TRUE(Exists(out + "/00de000c.out")) << flag;
    EXPECT_EQ(ReadFile(out + "/00de000c.flo"), inbound + "/a.zip\n") << flag;
    EXPECT_TRUE(Exists(out + flag));
    EXPECT_NE(log.console.find("Packet " + out + "/00de000c.out is locked."), std::string::npos) << log.console;
    ASSERT_TRUE(platform::RemoveFile(out + flag));
  }
  UnpackOutbound(target);
  EXPECT_EQ(target.Subjects(), (Names{"a.zip", "a.zip"}));
  EXPECT_FALSE(Exists(out + "/00de000c.out"));
  EXPECT_FALSE(Exists(out + "/00de000c.flo"));
}

// Names on disk keep their case: the packet and its list in upper case are
// found, and the node's flag is the one the mailer and the router use.
TEST_F(UnpackTest, UpperCaseNamesOnDiskAreUnpackedUnderTheNodesFlag) {
  WriteFile(out + "/00010002.OUT", Packet(Header{}, {Numbered(1)}));
  WriteFile(out + "/00010003.CUT", Packet(Header{}, {Numbered(2)}));
  // The flag is in lower case and the packet in upper case. If the flag's name were built with the
  // case of the packet's extension, it would be missed and Message 2 would turn up in the target.
  WriteFile(out + "/00010003.bsy", "");
  UnpackOutbound(target);
  EXPECT_EQ(target.Subjects(), (Names{"Message 1"}));
  EXPECT_FALSE(Exists(out + "/00010002.OUT"));
  EXPECT_TRUE(Exists(out + "/00010003.CUT"));
  EXPECT_FALSE(Exists(out + "/00010002.bsy"));
  EXPECT_FALSE(Exists(out + "/00010002.BSY"));
}

TEST_F(UnpackTest, AttachedFilesLeaveTheFileList) {
  cMSG m = Msg("2:222/12", "a.zip");
  m.flags.Set(MsgFlag::FileAttached);
  m.flags.Set(MsgFlag::KillFileSent);
  Route("2:222/12", m);
  Route("2:222/12", Msg("2:222/12", "plain"));
  ASSERT_EQ(ReadFile(out + "/00de000c.flo"), "^" + inbound + "/a.zip\n");
  // Adds an entry that belongs to no message in the packet; it must outlive the removal of a.zip,
  // and without gaining a prefix.
  WriteFile(out + "/00de000c.flo", "^" + inbound + "/a.zip\n" + inbound + "/b.zip\n");
  UnpackOutbound(target);
  EXPECT_EQ(target.Subjects(), (Names{"a.zip", "plain"}));
  EXPECT_EQ(ReadFile(out + "/00de000c.flo"), inbound + "/b.zip\n");
  // The last entry gone, the list goes.
  Route("2:222/12", m);
  // The list still holds b.zip from the first half. Removing it lets the next Route start a new
  // one with a.zip alone, while the packet now holds two messages that both name this file.
  platform::RemoveFile(out + "/00de000c.flo");
  Route("2:222/12", m);
  UnpackOutbound(target);
  EXPECT_FALSE(Exists(out + "/00de000c.flo"));
  EXPECT_FALSE(Exists(out + "/00de000c.out"));
}

TEST_F(UnpackTest, ApktPacketsNamedByTheFileList) {
  UseApkt();
  cMSG m = Msg("2:222/12", "a.zip");
  m.flags.Set(MsgFlag::FileAttached);
  Route("2:222/12", m, Flavour::Crash);
  std::vector<platform::DirEntry> made;
  platform::ListDir(apkt, "*.pkt", made);
  ASSERT_EQ(made.size(), 1u);
  // The name of the packet is chosen while routing, so it has to be looked up; the check above
  // makes sure that there is just one to take.
  std::string routed = apkt + "/" + made[0].name;
  // Other entries of the list stay as they are; a damaged APKT packet stays
  // with its entry.
  std::string damaged = apkt + "/0000abcd.pkt";
  // A good header followed by two bytes that start neither a message nor the end of the packet.
  WriteFile(damaged, pkttest::HeaderBytes(Header{}) + std::string("\x05\x00", 2));
  // A sound packet named by the list but lying outside the APKT directory. It is somebody's file
  // to send, so neither the file nor its entry may be touched.
  WriteFile(tmp.Path("elsewhere/0000abce.pkt"), Packet(Header{}, {Numbered(9)}));
  // The new entries go behind those that routing wrote, so that the routed packet and its attached
  // a.zip are still listed when the run starts.
  std::string list = ReadFile(out + "/00de000c.clo");
  list += "#" + inbound + "/b.zip\n^" + damaged + "\n^" + tmp.Path("elsewhere/0000abce.pkt") + "\n";
  WriteFile(out + "/00de000c.clo", list);
  UnpackOutbound(target);
  EXPECT_EQ(target.Subjects(), (Names{"a.zip"}));
  EXPECT_FALSE(Exists(routed));
  EXPECT_TRUE(Exists(damaged));
  EXPECT_TRUE(Exists(tmp.Path("elsewhere/0000abce.pkt")));
  // Only the entries of the unpacked packet and of its attached file are gone; the others keep
  // their prefixes and their order.
  EXPECT_EQ(ReadFile(out + "/00de000c.clo"),
            "#" + inbound + "/b.zip\n^" + damaged + "\n^" + tmp.Path("elsewhere/0000abce.pkt") + "\n");
  EXPECT_NE(log.console.find("   Error: Destroyed packet."), std::string::npos);
}

TEST_F(UnpackTest, FileInApktDirectory) {
  UseApkt();
  // The extension may be in either case and the separator may be a backslash, but the file must
  // lie directly in the directory: a subdirectory, a way out through `..` and a bare name are all
  // refused.
  struct Case {
    std::string entry;
    bool in;
  } cases[] = {
      {apkt + "/0000abcd.pkt", true},
      {apkt + "/0000ABCD.PKT", true},
      {apkt + "\\0000abcd.Pkt", true},
      {apkt + "/sub/0000abcd.pkt", false},
      {apkt + "/../apkt2/0000abcd.pkt", false},
      {apkt + "/0000abcd.out", false},
      {apkt + "/0000abcd", false},
      {tmp.Path("APKT") + "/0000abcd.pkt", false},  // another directory here
      {"0000abcd.pkt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileInAPKT(c.entry), c.in) << c.entry;
}

// A packet is deleted only when its walk reached the terminator; what could
// not be unpacked stays, without the messages already in the target.
TEST_F(UnpackTest, DamagedPacketKeepsWhatWasNotUnpacked) {
  // Starts with 3, whereas a packed message starts with 2 and the terminator is 0, so the walk has
  // to stop here with bytes left over.
  std::string garbage = std::string("\x03\x00", 2) + "not a message";
  std::string head = pkttest::HeaderBytes(Header{});
  WriteFile(out + "/00010002.out", head + pkttest::MsgBytes(Numbered(1)) + pkttest::MsgBytes(Numbered(2)) + garbage);
  std::string cut = pkttest::MsgBytes(Numbered(4));
  cut.resize(cut.size() - 5);
  WriteFile(out + "/00010003.out", head + pkttest::MsgBytes(Numbered(3)) + cut);
  // The 40 characters of this sender name keep the message from being unpacked. As nothing was
  // written before it, the packet must come out byte for byte as it went in.
  pkttest::Msg longName = Numbered(6);
  longName.from = std::string(40, 'f');
  WriteFile(out + "/00010004.out", head + pkttest::MsgBytes(longName) + std::string(2, '\0'));
  WriteFile(out + "/00010005.out", head + pkttest::MsgBytes(Numbered(5)));  // no terminator
  UnpackOutbound(target);
  EXPECT_EQ(target.Subjects(), (Names{"Message 1", "Message 2", "Message 3", "Message 5"}));
  // Messages 1 and 2 are cut out of the packet that stays. What is left is the header and the part
  // that could not be read, in a form that a later run can walk again.
  EXPECT_EQ(ReadFile(out + "/00010002.out"), head + garbage);
  EXPECT_EQ(ReadFile(out + "/00010003.out"), head + cut);
  EXPECT_EQ(ReadFile(out + "/00010004.out"), head + pkttest::MsgBytes(longName) + std::string(2, '\0'));
  EXPECT_FALSE(Exists(out + "/00010005.out"));  // nothing left behind its header
  // A second run unpacks nothing twice.
  UnpackOutbound(target);
  EXPECT_EQ(target.msgs.size(), 4u);
}

TEST_F(UnpackTest, FailedWriteKeepsTheRestOfThePacket) {
  std::string head = pkttest::HeaderBytes(Header{});
  WriteFile(out + "/00010002.out", Packet(Header{}, {Numbered(1), Numbered(2), Numbered(3)}, "tail"));
  // Message 1 is written, the write of Message 2 is refused and Message 3 is not tried, since the
  // unpacking of a packet stops at the first failure. The packet keeps messages 2 and 3 and its
  // extra bytes.
  target.failAt = 2;
  UnpackOutbound(target);
  EXPECT_EQ(target.Subjects(), (Names{"Message 1"}));
  EXPECT_EQ(ReadFile(out + "/00010002.out"), Packet(Header{}, {Numbered(2), Numbered(3)}, "tail"));
  EXPECT_NE(log.console.find("   Unable to write message to base memory"), std::string::npos);
  target.failAt = 0;
  UnpackOutbound(target);
  EXPECT_EQ(target.Subjects(), (Names{"Message 1", "Message 2", "Message 3"}));
  EXPECT_FALSE(Exists(out + "/00010002.out"));
  // No temporary file is left beside the packets.
  std::vector<platform::DirEntry> left;
  // The pattern takes in every name, so a claimed packet, a record or a busy flag left behind
  // would be found as well.
  platform::ListDir(out, "*", left);
  EXPECT_TRUE(left.empty());
}

TEST_F(UnpackTest, UnreadableFileListKeepsTheMessageInItsPacket) {
  cMSG m = Msg("2:222/12", "a.zip");
  m.flags.Set(MsgFlag::FileAttached);
  Route("2:222/12", Msg("2:222/12", "plain"));
  Route("2:222/12", m);
  std::string before = ReadFile(out + "/00de000c.out");
  // Routing has made a real list here, which must go before a directory can take its name.
  platform::RemoveFile(out + "/00de000c.flo");
  platform::MakeDirs(out + "/00de000c.flo");  // a list that cannot be read
  UnpackOutbound(target);
  // The plain message has no attached file and needs no list. The other one must not be written,
  // because its file could not be taken out of the list and would still be sent to the node.
  EXPECT_EQ(target.Subjects(), (Names{"plain"}));
  std::string now = ReadFile(out + "/00de000c.out");
  size_t pos = kPktHeaderSize;
  PktMsg pm;
  ASSERT_EQ(ReadPackedMsg(now, pos, pm), PktRead::Message);
  EXPECT_EQ(pm.subject, "a.zip");
  // The packet was written anew with the one message left and a proper terminator, not merely cut
  // off.
  EXPECT_EQ(ReadPackedMsg(now, pos, pm), PktRead::End);
}

// The whole road into a *.MSG base.
TEST_F(UnpackTest, IntoAMsgBase) {
  std::string netmail = tmp.Path("netmail");
  platform::MakeDirs(netmail);
  MsgDirBase base;
  // Bound as a target, the way a base is used that unpacking writes into. The same object is then
  // read back, which needs the Rewind below to start at the first message.
  ASSERT_EQ(base.Set(netmail, kBaseTarget), 1);
  Route("2:222/12", Msg("2:222/12", "one"));
  Route("2:222/12", Msg("2:222/12", "two"));
  UnpackOutbound(base);
  ASSERT_EQ(base.Rewind(), 1);
  cMSG got;
  ASSERT_EQ(base.ReadMsg(got), 1);
  EXPECT_STREQ(got.subject, "one");
  EXPECT_EQ(Vias(got, kProgramName), 0);
  ASSERT_EQ(base.Next(), 1);
  ASSERT_EQ(base.ReadMsg(got), 1);
  EXPECT_STREQ(got.subject, "two");
  // No third message: each of the two was stored once.
  EXPECT_EQ(base.Next(), 0);
}

// The Unpack option of a ScanDir unpacks into the ScanDir's own base before
// it is scanned.
TEST_F(UnpackTest, ScanDirOptionUnpacksIntoItsBase) {
  std::string netmail = tmp.Path("netmail");
  platform::MakeDirs(netmail);
  Route("2:222/12", Msg("2:222/12", "one"));
  // Drops the settings made in SetUp, so that the outbound comes from the configuration line
  // below. The message has to be routed before this, while the fixture's settings still hold.
  ResetAllState();
  Log().SetLogLevel(2);
  ASSERT_EQ(Reader().ParseLineForTest("Outbound: " + out), 0);
  ASSERT_EQ(Reader().ParseLineForTest("ScanDir: " + netmail + " Unpack"), 0);
  ASSERT_EQ(Reader().ParseLineForTest("ScanDir: #" + netmail + " Unpack"), -1);  // a packet base cannot be written
  testutil::LogCapture scan;
  ScanAll();
  EXPECT_NE(scan.console.find("Unpack outbound to " + netmail + "/"), std::string::npos);
  EXPECT_FALSE(Exists(out + "/00de000c.out"));
  // A fresh object on the same directory, so the message is read from disk and not from what the
  // ScanDir's base remembers.
  MsgDirBase base;
  ASSERT_EQ(base.Set(netmail, kBaseScan), 1);
  ASSERT_EQ(base.Rewind(), 1);
  cMSG got;
  ASSERT_EQ(base.ReadMsg(got), 1);
  EXPECT_STREQ(got.subject, "one");
}

}  // namespace

// An unpack an older version left killed: the packet claimed, its record at
// the second message (alone, or the first of a batch that runs to the end of
// the packet), of which the killed run had written none, some or all.
// Settled once, the rest of the packet is back under its name without what
// the target holds; unpacked again, every message is in the target once.
TEST_F(UnpackTest, KilledUnpackOfAnOlderVersionIsSettledWithoutDoubles) {
  struct Case {
    bool batch;
    int writtenBeforeKill;  // of the messages from the record's on
  };
  for (Case c : {Case{false, 1}, Case{false, 0}, Case{true, 0}, Case{true, 1}, Case{true, 2}}) {
    SCOPED_TRACE(std::to_string(c.batch) + " " + std::to_string(c.writtenBeforeKill));
    testutil::TempDir dirs;
    std::string netmail = dirs.Path("netmail");
    platform::MakeDirs(netmail);
    MsgDirBase base;
    ASSERT_EQ(base.Set(netmail, kBaseTarget), 1);
    Route("2:222/12", Msg("2:222/12", "one"));
    Route("2:222/12", Msg("2:222/12", "one"));  // the same twice: both stay
    Route("2:222/12", Msg("2:222/12", "three"));
    const std::string packet = out + "/00de000c.out";
    std::string data = ReadFile(packet);
    ASSERT_TRUE(platform::RenameNoReplace(packet, ClaimedName(packet)));
    size_t pos = kPktHeaderSize;
    UnpackJob job{base};
    PktMsg m;
    ASSERT_EQ(ReadPackedMsg(data, pos, m), PktRead::Message);
    ASSERT_EQ(UnpackMessage(job, m), MessageResult::Written);
    UnpackProgress p{out + "/00de000c", packet, base.BaseName(), "", pos, 1};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(ReadPackedMsg(data, pos, m), PktRead::Message);
      if (i < c.writtenBeforeKill) {
        ASSERT_EQ(UnpackMessage(job, m), MessageResult::Written);
      }
    }
    if (c.batch) p.upto = pos;
    WriteFile(UnpackRecordPath(packet), EncodeRecord(MakeUnpackRecord(p)));
    SettleOldUnpack(p);
    EXPECT_FALSE(Exists(ClaimedName(packet)));
    EXPECT_FALSE(Exists(UnpackRecordPath(packet)));
    EXPECT_FALSE(Exists(out + "/00de000c.bsy"));
    UnpackOutbound(base);
    EXPECT_EQ(CountMessages(base), 3u);
    EXPECT_FALSE(Exists(packet));
  }
}
