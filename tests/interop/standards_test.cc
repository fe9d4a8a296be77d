// One netmail from a *.MSG base through a JAM base and a Squish base into a
// packet, as other FTN software reads each of them: jamnntpd serves the JAM
// copy (Via lines, FLAGS, the attached file, a cut control line, the date to
// the second), and crashmail tosses the packet into a *.MSG base of its own,
// where every field a standard keeps is what the original said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bases/msg_dir_base.h"
#include "bases/pkt_format.h"
#include "bases/pkt_reader.h"
#include "core/platform.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "msgapi/jam_format.h"
#include "msgapi/msgapi.h"
#include "tests/helpers/test_util.h"

namespace {

// Takes one netmail through four formats and compares what comes out with what went in.
// WriteOriginal puts the message into a *.MSG base, and Run lets the program carry it through JAM
// and Squish into a packet, so a test calls them in that order. Run leaves the log and the
// packet's bytes in the fixture for the checks. One test decodes the JAM header file itself and
// then asks jamnntpd for the article; the other reads the packet and has crashmail toss it. A
// machine without the peer programs skips the parts that need them.
constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr const char* kJamnntpd = "/usr/sbin/jamnntpd";

// 8 bytes of name and 2000 of filler make 2008, far over the 255 bytes the JAM copy is expected to
// keep: the name and 247 x.
const std::string kLongLine = "X-LONG: " + std::string(2000, 'x');

class StandardsTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    if (!platform::FileExists(kCrashmail)) GTEST_SKIP() << "crashmail is not installed";
    // The jam and squish bases are not made here: CreateMissingBase in the configuration has the
    // program create them.
    for (const char* d : {"netmail", "out", "files", "toss", "cmnet", "cmbad", "in", "tmp"})
      ASSERT_TRUE(platform::MakeDirs(tmp.Path(d)));
    // The subject of the original names this file, and the flow file beside the packet must list
    // it by this path.
    testutil::WriteFile(tmp.Path("files/report.zip"), "zip");
  }

  // Each argument goes between single quotes, so none may contain one itself. Output is appended,
  // so peer.out holds that of every call in the test.
  int RunQuiet(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const std::string& a : argv) cmd += "'" + a + "' ";
    return platform::RunProcess({"/bin/sh", "-c", cmd + ">>'" + tmp.Path("peer.out") + "' 2>&1"});
  }
  // Streamed into assertions, where it is read only when the assertion fails.
  std::string Peer() { return testutil::ReadFile(tmp.Path("peer.out")); }

  // The original: a point of zone 2 writes to a node of zone 1, with a file
  // attached, a date on an odd second and the control lines of an editor.
  void WriteOriginal() {
    MsgDirBase netmail;
    ASSERT_EQ(netmail.Set(tmp.Path("netmail"), kBaseTarget), 1);
    netmail.Rewind();
    cMSG m;
    ParseAddr(m.from, "2:5020/1.7");
    ParseAddr(m.to, "1:234/5");
    m.SetFromName("Point Seven");
    m.SetToName("Remote Sysop");
    m.SetSubject("report.zip");
    // The odd second shows whether the time survives: a packed stamp that counts seconds in twos,
    // as Squish has, would turn 07 into 06.
    m.date = ParseFtsDate("25 Sep 24  12:00:07");
    // Local and KillSent concern only the sending system and must be gone from the packet. Direct
    // and Immediate have no bit in the packet's attribute, which is expected to be 0x0011, so they
    // can reach crashmail's base only as words in the text.
    for (MsgFlag f : {MsgFlag::Private, MsgFlag::FileAttached, MsgFlag::Local, MsgFlag::KillSent, MsgFlag::Direct,
                      MsgFlag::Immediate})
      m.flags.Set(f);
    m.kludges.Add("\x01MSGID: 2:5020/1.7 1a2b3c4d");
    m.kludges.Add("\x01REPLY: 1:234/5 5e6f7a8b");
    m.kludges.Add("\x01PID: Editor 1.0");
    m.kludges.Add("\x01" + kLongLine);
    // The literal is split because C is a hexadecimal digit: "\x01CHRS" in one piece would read
    // \x01C as a single escape.
    m.kludges.Add(
        "\x01"
        "CHRS: LATIN-1 2");
    m.SetBody("Text line one\rSecond line\r");
    // Two Via lines, so that their order in the copies can be checked as well as their presence.
    m.vias.Add("\x01Via 2:5020/1.7 @20240925.120007 Editor 1.0");
    m.vias.Add("\x01Via 2:5020/1 @20240925.120009 Tosser 2.0");
    ASSERT_EQ(netmail.WriteNewMsg(m), 1);
  }

  // *.MSG -> JAM (copied) -> Squish (copied) -> routed to 1:234/5.
  void Run() {
    const std::string t = tmp.path();
    // The three ScanDir blocks depend on their order: each scans the base that the one before it
    // filled, within a single run. A leading @ names a JAM base and $ a Squish base. The last mask
    // asks for an address in zone 1, which of the two addresses only the destination 1:234/5 has.
    testutil::WriteFile(tmp.Path("bravik.cfg"),
                        testutil::BaseConfig() + "CreateMissingBase\nOutbound: " + t + "/out\nFileInbound: " + t +
                            "/files\nLogFile: " + t + "/bravik.log\nLogLevel: 5\n" + "ScanDir: " + t +
                            "/netmail\nMask: * * * * * *\nAction: Copy @" + t + "/jam\n" + "ScanDir: @" + t +
                            "/jam\nMask: * * * * * *\nAction: Copy $" + t + "/squish\n" + "ScanDir: $" + t +
                            "/squish\nMask: * * * 1:*/*.* * *\nAction: Route Normal 1:234/5\n");
    testutil::RunResult run = testutil::RunBravik({"-c", tmp.Path("bravik.cfg")}, t);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    log = testutil::ReadFile(tmp.Path("bravik.log"));
    // The name is the destination in hexadecimal: zone 1 gives the directory suffix .001, net 234
    // is 00ea and node 5 is 0005. The extension .out is the Normal flavour that the Route action
    // asks for.
    packet = testutil::ReadFile(tmp.Path("out.001/00ea0005.out"));
    // A packet of exactly the header size would hold no message, hence greater and not equal.
    ASSERT_GT(packet.size(), kPktHeaderSize) << log;
  }

  // Filled by Run, which has to stay void because the ASSERT macros return without a value.
  std::string log, packet;
};

// The JAM copy as the JAM format has it, and as jamnntpd serves it.
TEST_F(StandardsTest, JamCopyIsWhatJamReadersShow) {
  WriteOriginal();
  Run();
  // Opening it shows that the base is accepted as JAM; it is closed again before the file is read
  // directly.
  auto area = msgapi::Area::Open(tmp.Path("jam"), msgapi::AreaMode::Normal, msgapi::AreaType::Jam);
  ASSERT_TRUE(area);
  area.reset();
  // The subfields and the header, straight from the file.
  const std::string jhr = testutil::ReadFile(tmp.Path("jam.jhr"));
  // Message headers start behind the 1024 bytes of the base's own header. The size is checked
  // first because substr throws when its start lies past the end.
  ASSERT_GT(jhr.size(), 1024u + msgapi::kJamMsgHeaderSize);
  msgapi::JamMsgHeader h;
  ASSERT_TRUE(msgapi::DecodeJamMsgHeader(std::string_view(jhr).substr(1024), &h));
  EXPECT_EQ(h.dateWritten, msgapi::SecondsFromCivil(msgapi::CivilTime{2024, 9, 25, 12, 0, 7}));
  // Only these three bits are compared here; the full set of attributes is checked in jamnntpd's
  // answer.
  EXPECT_EQ(h.attribute & (msgapi::kJamDirect | msgapi::kJamImmediate | msgapi::kJamFileAttach),
            msgapi::kJamDirect | msgapi::kJamImmediate | msgapi::kJamFileAttach);
  const std::vector<msgapi::JamSubfield> fields =
      msgapi::DecodeJamSubfields(std::string_view(jhr).substr(1024 + msgapi::kJamMsgHeaderSize, h.subfieldLen));
  std::vector<std::string> kludges, enclosed, flags, traces;
  for (const msgapi::JamSubfield& f : fields) {
    if (f.loId == msgapi::kJamFtsKludge) kludges.push_back(f.data);
    if (f.loId == msgapi::kJamEnclosedFile) enclosed.push_back(f.data);
    if (f.loId == msgapi::kJamFlags) flags.push_back(f.data);
    if (f.loId == msgapi::kJamTrace) traces.push_back(f.data);
  }
  for (const std::string& k : kludges) EXPECT_LE(k.size(), 255u);
  // MSGID, REPLY and PID are absent because JAM has subfields of their own for them. The others
  // keep their order and lose the leading \x01. The Via lines are expected here as plain control
  // lines, which is why the trace list must be empty.
  EXPECT_EQ(kludges, (std::vector<std::string>{kLongLine.substr(0, 255), "CHRS: LATIN-1 2",
                                               "Via 2:5020/1.7 @20240925.120007 Editor 1.0",
                                               "Via 2:5020/1 @20240925.120009 Tosser 2.0"}));
  EXPECT_TRUE(traces.empty());
  EXPECT_EQ(enclosed, (std::vector<std::string>{"report.zip"}));
  EXPECT_EQ(flags, (std::vector<std::string>{"DIR IMM"}));  // the words stay beside the bits
  EXPECT_NE(log.find("1 control line(s) longer than 255 bytes cut to that length."), std::string::npos) << log;

  // The checks above have run by now, and a failure among them still counts in spite of the skip.
  if (!platform::FileExists(kJamnntpd)) GTEST_SKIP() << "jamnntpd is not installed";
  const std::string t = tmp.path();
  testutil::WriteFile(tmp.Path("nntp.groups"), "BRAVIK.NETMAIL A 2:5020/1 " + tmp.Path("jam") + "\n");
  testutil::WriteFile(tmp.Path("nntp.allow"), "127.0.0.1 A -\n");
  testutil::WriteFile(tmp.Path("nntp.users"), "");
  testutil::WriteFile(tmp.Path("nntp.xlat"), "read LATIN-1 iso-8859-1\npost iso-8859-1 LATIN-1\n");
  // QUIT comes last so that the server ends the connection, which in turn ends the cat that
  // collects the answer.
  testutil::WriteFile(tmp.Path("nntp.in"), "GROUP BRAVIK.NETMAIL\r\nARTICLE 1\r\nQUIT\r\n");
  // The script runs in a network namespace of its own, so port 5119 cannot clash with another
  // program, but the loopback there starts down and has to be brought up. It needs bash for
  // /dev/tcp. The loop tries 100 times, 0.1 seconds apart, about 10 seconds in all, before the
  // real connection is opened as descriptor 3. The trap stops the server however the script ends.
  testutil::WriteFile(tmp.Path("nntp.sh"),
                      "ip link set lo up || exit 3\n'" + std::string(kJamnntpd) + "' -p 5119 -m 5 -g '" + t +
                          "/nntp.groups' -a '" + t + "/nntp.allow' -u '" + t + "/nntp.users' -x '" + t +
                          "/nntp.xlat' -l '" + t +
                          "/nntp.log' -noecholog >/dev/null 2>&1 &\nserver=$!\n"
                          "trap 'kill $server 2>/dev/null; wait $server' EXIT\n"
                          "for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/5119) 2>/dev/null && break; sleep 0.1; "
                          "done\nexec 3<>/dev/tcp/127.0.0.1/5119 || exit 4\ncat '" +
                          t + "/nntp.in' >&3\ntimeout 20 cat <&3 >'" + t + "/nntp.out'\n");
  // Any nonzero status skips the rest, be it from unshare, the script's own 3 and 4, or a timeout.
  if (platform::RunProcess({"timeout", "60", "unshare", "-n", "/bin/bash", tmp.Path("nntp.sh")}) != 0)
    GTEST_SKIP() << "no private network namespace for the server";
  const std::string s = testutil::ReadFile(tmp.Path("nntp.out"));
  // Each line is searched with its line end, so text added behind the value fails too. TypeNet is
  // not a flag of the original: it is JAM's mark for netmail.
  for (const std::string& line : std::vector<std::string>{
           "Date: Wed, 25 Sep 2024 12:00:07 GMT", "X-JAM-From: Point Seven <2:5020/1.7>",
           "X-JAM-To: Remote Sysop <1:234/5>", "X-JAM-FTSKLUDGE: Via 2:5020/1.7 @20240925.120007 Editor 1.0",
           "X-JAM-FTSKLUDGE: Via 2:5020/1 @20240925.120009 Tosser 2.0", "X-JAM-FLAGS: DIR IMM",
           "X-JAM-Attributes: Local Private KillSent Immediate Direct FAttach TypeNet"}) {
    EXPECT_NE(s.find(line + "\r\n"), std::string::npos) << line << "\n" << s;
  }
  // jamnntpd shows the first 199 bytes of a control line.
  EXPECT_NE(s.find("\r\nX-JAM-FTSKLUDGE: " + kLongLine.substr(0, 199) + "\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\r\n\r\nText line one\r\nSecond line"), std::string::npos) << s;
}

// The packet from the Squish base, and crashmail's *.MSG of it: the fields
// a standard keeps, one row each.
TEST_F(StandardsTest, RoundTripKeepsEveryStandardField) {
  WriteOriginal();
  Run();
  size_t pos = kPktHeaderSize;
  PktMsg pm;
  ASSERT_EQ(ReadPackedMsg(packet, pos, pm), PktRead::Message);
  // Private and FileAttached only: Local, KillSent and the rest are zeroed.
  EXPECT_EQ(pm.header.attr, 0x0011);
  const std::string text(pm.text);
  // INTL names the destination first and carries no points, so the sender's point 7 needs the FMPT
  // line.
  EXPECT_NE(text.find("\x01INTL 1:234/5 2:5020/1\r"), std::string::npos) << text;
  EXPECT_NE(text.find("\x01"
                      "FMPT 7\r"),
            std::string::npos)
      << text;
  // The path stands without a leading ^ or #, which would ask the mailer to delete or truncate the
  // file once sent.
  EXPECT_EQ(testutil::ReadFile(tmp.Path("out.001/00ea0005.flo")), tmp.Path("files/report.zip") + "\n");

  const std::string t = tmp.path();
  // Crashmail plays the destination, 1:234/5, so the message is for its own NETMAIL area.
  testutil::WriteFile(tmp.Path("cm.prefs"),
                      "SYSOP \"Remote Sysop\"\nLOGFILE \"" + t + "/cm.log\"\nLOGLEVEL 6\nDUPEFILE \"" + t +
                          "/dupes\" 200\nDUPEMODE IGNORE\nSTATSFILE \"" + t + "/stats\"\nINBOUND \"" + t +
                          "/in\"\nOUTBOUND \"" + t + "/tmp\"\nTEMPDIR \"" + t + "/tmp\"\nCREATEPKTDIR \"" + t +
                          "/tmp\"\nPACKETDIR \"" + t +
                          "/tmp\"\nDEFAULTZONE 1\nAKA 1:234/5.0\nDOMAIN \"FidoNet\"\n"
                          "NETMAIL \"NETMAIL\" 1:234/5.0 MSG \"" +
                          t + "/cmnet\"\nAREA \"BAD\" 1:234/5.0 MSG \"" + t + "/cmbad\"\n");
  testutil::WriteFile(tmp.Path("toss/00000001.pkt"), packet);
  ASSERT_EQ(RunQuiet({kCrashmail, "SETTINGS", tmp.Path("cm.prefs"), "TOSSDIR", tmp.Path("toss"), "NOSECURITY"}), 0)
      << Peer();
  std::vector<platform::DirEntry> tossed;
  platform::ListDir(tmp.Path("cmnet"), "*.msg", tossed);
  // Exactly one file: a message that was refused or tossed twice gives another count.
  ASSERT_EQ(tossed.size(), 1u) << Peer();
  // The raw bytes serve the control lines and the body; the names, addresses, date and flags come
  // from the program's own reader below.
  const std::string file = testutil::ReadFile(tmp.Path("cmnet/" + tossed[0].name));
  MsgDirBase cm;
  ASSERT_EQ(cm.Set(tmp.Path("cmnet"), kBaseScan), 1);
  ASSERT_EQ(cm.Rewind(), 1);
  cMSG m;
  ASSERT_EQ(cm.ReadMsg(m), 1);
  std::string kludges;
  KludgeText(m, kludges);

  // A text search yields "kept" or else the text that was searched or the control lines found, so
  // a failing row prints what was there instead. X-LONG has no row, as the JAM copy has already
  // cut it.
  struct Row {
    const char* field;
    std::string got, want;
  } rows[] = {
      {"from name", m.fromName, "Point Seven"},
      {"to name", m.toName, "Remote Sysop"},
      {"subject", m.subject, "report.zip"},
      {"from address", FormatAddr(m.from), "2:5020/1.7"},
      {"to address", FormatAddr(m.to), "1:234/5"},
      {"date", MsgDateText(m), "25 Sep 24  12:00:07"},
      {"private", m.flags.Has(MsgFlag::Private) ? "yes" : "no", "yes"},
      {"file attached", m.flags.Has(MsgFlag::FileAttached) ? "yes" : "no", "yes"},
      {"direct, immediate",
       std::string(m.flags.Has(MsgFlag::Direct) ? "DIR" : "") + (m.flags.Has(MsgFlag::Immediate) ? " IMM" : ""),
       "DIR IMM"},
      {"MSGID", file.find("\x01MSGID: 2:5020/1.7 1a2b3c4d\r") != std::string::npos ? "kept" : kludges, "kept"},
      {"REPLY", file.find("\x01REPLY: 1:234/5 5e6f7a8b\r") != std::string::npos ? "kept" : kludges, "kept"},
      {"PID", file.find("\x01PID: Editor 1.0\r") != std::string::npos ? "kept" : kludges, "kept"},
      {"CHRS",
       file.find("\x01"
                 "CHRS: LATIN-1 2\r") != std::string::npos
           ? "kept"
           : kludges,
       "kept"},
      {"body", file.find("Text line one\rSecond line\r") != std::string::npos ? "kept" : file, "kept"},
      {"first Via", file.find("\x01Via 2:5020/1.7 @20240925.120007 Editor 1.0\r") != std::string::npos ? "kept" : file,
       "kept"},
      {"second Via", file.find("\x01Via 2:5020/1 @20240925.120009 Tosser 2.0\r") != std::string::npos ? "kept" : file,
       "kept"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.field;
}

}  // namespace
