// Routing against the real mailer and tosser: Bravik routes netmail into an
// outbound, a binkd for our node sends it to a binkd for the receiving node
// on 127.0.0.1, and crashmail on the receiving side tosses the packets into
// a *.MSG netmail area. Busy flags exclude in both directions.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bases/msg_dir_base.h"
#include "bases/msg_test_files.h"
#include "bases/pkt_format.h"
#include "core/platform.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "recovery/busy_flag.h"
#include "tests/helpers/test_util.h"
#include "tests/interop/peer.h"

namespace {

constexpr const char* kBinkd = "/usr/sbin/binkd";
constexpr const char* kCrashmail = "/usr/bin/crashmail";

using interop::FreePort;
using interop::Peer;

// One test message. Store adds the Local bit itself, so attr holds just the extra flags. With
// 0x0010 set, the subject doubles as the name of the attached file.
struct Netmail {
  const char* to;  // destination, with zone
  const char* toName;
  const char* subject;
  uint16_t attr;
};

// Holds two complete systems under one temporary directory: a/ is the sending node 2:5020/1 and b/
// the receiving one. Mail moves from netmail/ through Bravik into a/out, through two binkd
// processes into b/in, and through crashmail into b/netmail. A test therefore calls Store,
// RunBravik and Deliver in that order, since each step works on the files the previous one left.
class BinkdRouteTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    // A skip raised in SetUp keeps the test body from running, so the tests need no check of their
    // own for the two programs.
    if (!platform::FileExists(kBinkd) || !platform::FileExists(kCrashmail))
      GTEST_SKIP() << "binkd or crashmail is not installed";
    t = tmp.path();
    // Directories such as a/out.001 and a/out/139c0002.pnt are not made here, because the Bravik
    // run is expected to create them for the other zone and for the point.
    for (const char* d : {"netmail", "files", "a/out", "a/in", "a/tmp", "b/out", "b/in", "b/tmp", "b/netmail", "b/bad",
                          "b/cmout", "b/cmtmp"})
      ASSERT_TRUE(platform::MakeDirs(tmp.Path(d)));
    // The port has to be known before the configs are written: it is the receiver's iport, the
    // caller's oport and part of the caller's three node lines.
    port = FreePort();
    ASSERT_GT(port, 0);
    WriteBinkdConfigs();
    WriteCrashmailConfig();
  }

  void WriteBinkdConfigs() {
    std::string common =
        "loglevel 6\nconlog 6\nsysname \"Test\"\nsysop \"Test\"\nlocation \"Test\"\n"
        "nodeinfo 115200,TCP,BINKP\ntry 1\nhold 0\n"
        // One session at a time: the receiver is one system under three
        // addresses, and parallel calls would fight over its flags.
        "maxclients 1\n";
    // The outbound is declared with default zone 2, so zone 2 mail is looked for in a/out itself
    // and zone 1 mail in a/out.001, which is where Bravik must put it. Both inbound settings name
    // the same directory, so where a file lands does not depend on how the session was
    // authenticated.
    testutil::WriteFile(tmp.Path("a/binkd.cfg"), common + "log " + t +
                                                     "/a/binkd.log\n"
                                                     "domain fidonet " +
                                                     t +
                                                     "/a/out 2\n"
                                                     "address 2:5020/1@fidonet\n"
                                                     "inbound " +
                                                     t + "/a/in\ninbound-nonsecure " + t + "/a/in\ntemp-inbound " + t +
                                                     "/a/tmp\n"
                                                     "iport " +
                                                     std::to_string(FreePort()) + "\noport " + std::to_string(port) +
                                                     "\n"
                                                     "pid-file " +
                                                     t +
                                                     "/a/binkd.pid\n"
                                                     "node 2:5020/2@fidonet 127.0.0.1:" +
                                                     std::to_string(port) +
                                                     " secret\n"
                                                     "node 2:5020/2.5@fidonet 127.0.0.1:" +
                                                     std::to_string(port) +
                                                     " secret\n"
                                                     "node 1:100/1@fidonet 127.0.0.1:" +
                                                     std::to_string(port) + " secret\n");
    // The receiver presents all three addresses in one session. That is why a single poll of
    // 2:5020/2 also collects the mail for point 2:5020/2.5 and for 1:100/1. The password must
    // match the caller's node lines, and the dash in place of a host gives this side nothing to
    // call.
    testutil::WriteFile(tmp.Path("b/binkd.cfg"), common + "log " + t +
                                                     "/b/binkd.log\n"
                                                     "domain fidonet " +
                                                     t +
                                                     "/b/out 2\n"
                                                     "address 2:5020/2@fidonet 2:5020/2.5@fidonet 1:100/1@fidonet\n"
                                                     "inbound " +
                                                     t + "/b/in\ninbound-nonsecure " + t + "/b/in\ntemp-inbound " + t +
                                                     "/b/tmp\n"
                                                     "iport " +
                                                     std::to_string(port) +
                                                     "\n"
                                                     "pid-file " +
                                                     t +
                                                     "/b/binkd.pid\n"
                                                     "node 2:5020/1@fidonet - secret\n");
  }

  void WriteCrashmailConfig() {
    // INBOUND is the directory the receiving binkd fills, which joins the two programs. The three
    // AKA lines repeat the addresses in b/binkd.cfg, so that mail to each of them counts as local.
    // OUTBOUND is kept apart from b/out, so crashmail never writes into binkd's queue.
    testutil::WriteFile(tmp.Path("b/cm.prefs"),
                        "SYSOP \"Receiver\"\n"
                        "LOGFILE \"" +
                            t +
                            "/b/cm.log\"\nLOGLEVEL 6\n"
                            "DUPEFILE \"" +
                            t +
                            "/b/dupes\" 200\nDUPEMODE IGNORE\n"
                            "STATSFILE \"" +
                            t +
                            "/b/stats\"\n"
                            "INBOUND \"" +
                            t + "/b/in\"\nOUTBOUND \"" + t +
                            "/b/cmout\"\n"
                            "TEMPDIR \"" +
                            t + "/b/cmtmp\"\nCREATEPKTDIR \"" + t + "/b/cmtmp\"\nPACKETDIR \"" + t +
                            "/b/cmtmp\"\n"
                            "DEFAULTZONE 2\n"
                            "AKA 2:5020/2.0\nDOMAIN \"FidoNet\"\n"
                            "AKA 2:5020/2.5\nDOMAIN \"FidoNet\"\n"
                            "AKA 1:100/1.0\nDOMAIN \"FidoNet\"\n"
                            "NODE 2:5020/1.0 \"\" \"\"\n"
                            "NETMAIL \"NETMAIL\" 2:5020/2.0 MSG \"" +
                            t +
                            "/b/netmail\"\n"
                            "AREA \"BAD\" 2:5020/2.0 MSG \"" +
                            t + "/b/bad\"\n");
  }

  // Stores netmail n.msg from 2:5020/1 with INTL, MSGID and a body.
  void Store(int n, const Netmail& m) {
    // The stored header has room for net and node alone, so the zone travels in INTL and the point
    // in TOPT. For 2:5020/2.5 the text starts with "INTL 2:5020/2 2:5020/1" and "TOPT 5", each
    // behind a 0x01 byte.
    FTNAddr to;
    ParseAddr(to, m.to);
    msgtest::RawHeader h;
    h.from = "Bravik Sysop";
    h.to = m.toName;
    h.subject = m.subject;
    h.origNet = 5020;
    h.origNode = 1;
    h.destNet = static_cast<uint16_t>(PartNumber(to.net));
    h.destNode = static_cast<uint16_t>(PartNumber(to.node));
    h.attr = m.attr | 0x0100;  // Local
    // Three numbers of ten digits each would still need just 49 bytes with the fixed text and the
    // final zero.
    char intl[64];
    std::snprintf(intl, sizeof intl, "\x01INTL %u:%u/%u 2:5020/1\r", PartNumber(to.zone), PartNumber(to.net),
                  PartNumber(to.node));
    std::string text = intl;
    if (PartNumber(to.point)) text += "\x01TOPT " + std::to_string(PartNumber(to.point)) + "\r";
    // The message number completes the serial: message 3 gets 12345673. A one-digit n keeps it at
    // eight digits and different for each message.
    text += "\x01MSGID: 2:5020/1 1234567" + std::to_string(n) + "\r";
    // The number in the body lets the test prove that each text arrived under its own subject.
    text += "Text of message " + std::to_string(n) + ".\rSecond line.\r";
    msgtest::WriteBytes(tmp.Path("netmail/" + std::to_string(n) + ".msg"), msgtest::MsgBytes(h, text));
  }

  // Mail with the crash flag is routed as CRASH and ends in a .cut packet, while the catch-all
  // mask sends the rest as Normal into .out. FileInbound is where Bravik finds an attached file,
  // and the .flo line must name that path.
  std::string Config() {
    return testutil::BaseConfig() + "Outbound: " + t +
           "/a/out\n"
           "FileInbound: " +
           t +
           "/files\n"
           "ScanDir: " +
           t +
           "/netmail\n"
           "Mask: * * * * * +c\n"
           "Action: Route CRASH %\n"
           "Mask: * * * * * *\n"
           "Action: Route Normal %\n";
  }

  testutil::RunResult RunBravik() {
    testutil::WriteFile(tmp.Path("bravik.cfg"), Config());
    return testutil::RunBravik({"-c", tmp.Path("bravik.cfg")}, t);
  }

  // Our binkd calls the receiver once; both are stopped within seconds.
  void Deliver() {
    // The receiver is declared first and so destroyed last, which keeps it running until the
    // caller is gone.
    Peer receiver({kBinkd, "-s", tmp.Path("b/binkd.cfg")}, tmp.Path("b/stdout"));
    // The receiver needs a moment to open its port, or the caller's connection would be refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // With -p binkd works off its queue and exits by itself, so Wait can check its exit code. -P
    // puts the receiver's main address into that queue.
    Peer caller({kBinkd, "-p", "-P", "2:5020/2", tmp.Path("a/binkd.cfg")}, tmp.Path("a/stdout"));
    EXPECT_EQ(0, caller.Wait(30)) << testutil::ReadFile(tmp.Path("a/stdout"));
  }

  std::vector<std::string> Listing(const std::string& dir, const char* pattern) {
    std::vector<platform::DirEntry> entries;
    platform::ListDir(tmp.Path(dir), pattern, entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // Sorting makes the result independent of directory order, so tests can compare it with a
    // fixed list, itself written in sorted order.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string t;
  // The port the receiving binkd listens on, zero until SetUp picks one.
  int port = 0;
};

// Row i is stored as message i + 1. Subjects must stay different, because the received messages
// are collected in maps keyed by subject. A new row also means changing the literal 5 in the loops
// and the expected file lists.
const Netmail kMail[] = {
    {"2:5020/2", "Receiver", "To the node", 0},      {"2:5020/2.5", "Point Five", "To the point", 0},
    {"1:100/1", "Other Zone", "To another zone", 0}, {"2:5020/2", "Receiver", "report.txt", 0x0010},  // file attached
    {"2:5020/2", "Receiver", "Crash mail", 0x0002},
};

TEST_F(BinkdRouteTest, RoutedMailReachesTheReceiverAndItsTosser) {
  for (int i = 0; i < 5; ++i) Store(i + 1, kMail[i]);
  testutil::WriteFile(tmp.Path("files/report.txt"), "The attached report.\n");

  testutil::RunResult r = RunBravik();
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(std::vector<std::string>{}, Listing("netmail", "*"));  // all routed and killed
  // The names are net and node in hex: 5020 is 139c and node 2 is 0002. Messages 1 and 4 share the
  // .out, message 5 is the .cut, and the .flo lists the attached file.
  EXPECT_EQ((std::vector<std::string>{"139c0002.cut", "139c0002.flo", "139c0002.out", "139c0002.pnt"}),
            Listing("a/out", "*"));
  // Inside the .pnt directory the name is the point number in eight hex digits.
  EXPECT_EQ(std::vector<std::string>{"00000005.out"}, Listing("a/out/139c0002.pnt", "*"));
  // Zone 1 differs from the default zone, so its outbound gets the zone in hex as extension; net
  // 100 is 0064.
  EXPECT_EQ(std::vector<std::string>{"00640001.out"}, Listing("a/out.001", "*"));
  EXPECT_EQ(t + "/files/report.txt\n", testutil::ReadFile(tmp.Path("a/out/139c0002.flo")));

  Deliver();
  // Five messages make four packets, since the two Normal ones to 2:5020/2 travel together.
  EXPECT_EQ(4u, Listing("b/in", "*.pkt").size()) << testutil::ReadFile(tmp.Path("a/binkd.log")) << "=== receiver\n"
                                                 << testutil::ReadFile(tmp.Path("b/binkd.log"));
  EXPECT_EQ("The attached report.\n", testutil::ReadFile(tmp.Path("b/in/report.txt")));
  // The pattern covers both .out and .cut, so this checks that binkd removed the packets it sent.
  EXPECT_TRUE(Listing("a/out", "*.?ut").empty());
  EXPECT_TRUE(Listing("a/out", "*.bsy").empty());

  // The toss goes through a shell so that both output streams land in one file, which the later
  // failure messages print.
  testutil::RunResult toss = [&] {
    int status = platform::RunProcess({"/bin/sh", "-c",
                                       std::string(kCrashmail) + " SETTINGS '" + tmp.Path("b/cm.prefs") + "' TOSS >'" +
                                           tmp.Path("b/toss.out") + "' 2>&1"});
    testutil::RunResult res;
    res.status = status;
    res.out = testutil::ReadFile(tmp.Path("b/toss.out"));
    return res;
  }();
  ASSERT_EQ(0, toss.status) << toss.out;
  EXPECT_TRUE(Listing("b/bad", "*.msg").empty()) << toss.out;

  MsgDirBase area;
  ASSERT_EQ(1, area.Set(tmp.Path("b/netmail"), kBaseScan));
  ASSERT_EQ(1, area.Rewind()) << toss.out;
  std::map<std::string, std::string> textBySubject;
  std::map<std::string, std::string> toBySubject;
  // Rewind already stands on the first message, so the loop reads before it calls Next. An empty
  // area has failed the assertion above.
  do {
    cMSG m;
    ASSERT_EQ(1, area.ReadMsg(m)) << area.MsgName();
    std::string raw = testutil::ReadFile(area.MsgName());
    // A *.MSG file starts with a 190-byte header; the text with its control lines follows.
    textBySubject[m.subject] = raw.substr(190);
    toBySubject[m.subject] = std::string(m.toName) + " " + FormatAddr(m.to);
    EXPECT_STREQ("Bravik Sysop", m.fromName);
    EXPECT_EQ("2:5020/1", std::string(FormatAddr(m.from)));
  } while (area.Next());
  // Two messages with equal subjects would merge into one entry and make this count fall short.
  ASSERT_EQ(5u, textBySubject.size()) << toss.out;
  EXPECT_EQ("Receiver 2:5020/2", toBySubject["To the node"]);
  EXPECT_EQ("Point Five 2:5020/2.5", toBySubject["To the point"]);
  EXPECT_EQ("Other Zone 1:100/1", toBySubject["To another zone"]);
  for (int i = 0; i < 5; ++i) {
    std::string subject = kMail[i].subject;
    auto it = textBySubject.find(subject);
    if (it == textBySubject.end()) {
      // crashmail may put the inbound path in front of an attached file.
      for (auto& [s, text] : textBySubject)
        if (s.find(subject) != std::string::npos) it = textBySubject.find(s);
    }
    // This must stop the test, because the next checks dereference the iterator.
    ASSERT_NE(textBySubject.end(), it) << subject;
    EXPECT_NE(std::string::npos, it->second.find("Text of message " + std::to_string(i + 1) + ".\rSecond line.\r"))
        << subject;
    // The Via line contains the program's name and version, so a change of either in the program
    // has to be repeated here.
    EXPECT_NE(std::string::npos, it->second.find("\x01Via 2:5020/1 Bravik 2.05.b4/OS2 ")) << subject;
  }
}

TEST_F(BinkdRouteTest, BusyFlagsExcludeBothWays) {
  Store(1, kMail[0]);
  // A flag made the way binkd makes its own: lower case, its pid inside.
  testutil::WriteFile(tmp.Path("a/out/139c0002.bsy"), std::to_string(getpid()) + "\n");
  testutil::RunResult r = RunBravik();
  // A busy node is no error: the run still exits with 0 and leaves the message for a later run.
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("2:5020/2 is Busy now.")) << r.out;
  EXPECT_EQ(std::vector<std::string>{"1.msg"}, Listing("netmail", "*"));
  // Nothing was packed for the busy node, and the other program's flag is still in place.
  EXPECT_EQ(std::vector<std::string>{"139c0002.bsy"}, Listing("a/out", "*"));
  // The flag belongs to the test, so the test removes it; the next run then routes the message
  // that stayed behind.
  platform::RemoveFile(tmp.Path("a/out/139c0002.bsy"));

  r = RunBravik();
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(std::vector<std::string>{"139c0002.out"}, Listing("a/out", "*"));

  // binkd leaves a node alone while Bravik holds its flag ...
  {
    BusyFlag held;
    // Take gets the outbound name without an extension. The flag lasts as long as this block, and
    // the second Deliver depends on its release at the closing brace.
    ASSERT_EQ(TakeResult::Taken, held.Take(tmp.Path("a/out/139c0002")));
    Deliver();
    EXPECT_TRUE(Listing("b/in", "*.pkt").empty()) << testutil::ReadFile(tmp.Path("a/binkd.log"));
    // Listing just *.out keeps the held flag itself out of the comparison.
    EXPECT_EQ(std::vector<std::string>{"139c0002.out"}, Listing("a/out", "*.out"));
  }
  // ... and sends it once the flag is gone.
  Deliver();
  EXPECT_EQ(1u, Listing("b/in", "*.pkt").size()) << testutil::ReadFile(tmp.Path("a/binkd.log"));
}

}  // namespace
