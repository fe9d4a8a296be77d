#include "rules/route.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "address/own_addresses.h"
#include "bases/msg_base.h"
#include "bases/msg_test_files.h"
#include "bases/pkt_format.h"
#include "core/busy_registry.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "message/cmsg.h"
#include "outbound/node_hold.h"
#include "outbound/outbound_settings.h"
#include "outbound/pkt.h"
#include "outbound/settle.h"
#include "outbound/traffic_log.h"
#include "recovery/fingerprint.h"
#include "recovery/recovery.h"
#include "rules/action.h"
#include "tests/helpers/fixed_clock.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::Exists;
using testutil::ReadFile;
using testutil::WriteFile;

// The dates expected in the Via line and in the traffic record are this instant, so they must
// change with it.
constexpr time_t kNow = 915543907;  // 5 Jan 1999 13:45:07 UTC

// Counts the messages from behind the packet header. The walk stops at the first result that is
// not a message, so for a damaged packet this is the number before the damage.
int Messages(const std::string& packet) {
  size_t pos = kPktHeaderSize;
  PackedMsgView v;
  int n = 0;
  while (NextPackedMsg(packet, pos, v) == WalkStep::Message) ++n;
  return n;
}

// Sets up a fixed clock, the own address 2:5020/1, an outbound and an empty netmail directory. The
// base and the message are members, so a helper can fill them for the test.
class RouteTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    clock = std::make_unique<testutil::FixedClock>(kNow);
    OwnAddrs().main = FTNAddr::Make(2, 5020, 1);
    out = tmp.Path("out");
    // The setting carries the closing slash; the member out does without it, and the tests add
    // their own.
    OutboundCfg().outbound = out + "/";
    netmail = tmp.Path("netmail");
    platform::MakeDirs(netmail);
  }
  void TearDown() override {
    // A test that failed early may have no base, hence the test for null. The base is closed
    // before the fixture underneath is torn down.
    if (base) base->Close();
    base.reset();
    clock.reset();
    BravikTest::TearDown();
  }

  // Stores 1.msg for the address (with INTL) and reads it as the current
  // message of the base.
  void StoreAndRead(const char* to, uint16_t attr = 0) {
    // The stored header has fields for net and node only, so the zone goes into the INTL line and
    // the point into TOPT. For 2:5020/2.5 the header gets 5020 and 2, and the text gets "INTL
    // 2:5020/2 2:5020/1" and "TOPT 5".
    msgtest::RawHeader h;
    h.attr = attr;
    FTNAddr a;
    ParseAddr(a, to);
    h.destNet = static_cast<uint16_t>(PartNumber(a.net));
    h.destNode = static_cast<uint16_t>(PartNumber(a.node));
    h.origNet = 5020;
    h.origNode = 1;
    std::string text = "\x01INTL " + std::to_string(PartNumber(a.zone)) + ":" + std::to_string(h.destNet) + "/" +
                       std::to_string(h.destNode) + " 2:5020/1\r";
    // Point 0 is the node itself and gets no TOPT line.
    if (PartNumber(a.point)) text += "\x01TOPT " + std::to_string(PartNumber(a.point)) + "\r";
    text += "\x01MSGID: 2:5020/1 00000001\rHello\r";
    msgtest::WriteBytes(netmail + "/1.msg", msgtest::MsgBytes(h, text));
    base = MakeBase(netmail);
    ASSERT_TRUE(base);
    // The steps build on each other: the base is set to the directory, opened, moved to its start,
    // and only then read. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(1, base->Set(netmail, kBaseScan));
    ASSERT_EQ(1, base->Open());
    ASSERT_EQ(1, base->Rewind());
    ASSERT_EQ(1, base->ReadMsg(msg));
  }

  // Makes an action as the configuration would give it, without the BeforeRoute and AfterRoute
  // ScanDirs.
  static std::unique_ptr<Action> RouteTo(const char* addr, Flavour f = Flavour::Normal) {
    auto a = std::make_unique<Action>();
    a->type = ActionType::Route;
    ParseAddr(a->addr, addr);
    // An address written without a point means the node, so 2:5020/10 becomes point 0. A "%" keeps
    // the point it was parsed with.
    if (a->addr.point == FTNAddr::NotGiven) a->addr.point = 0;
    a->flavour = f;
    return a;
  }

  std::string out, netmail;
  std::unique_ptr<MsgBase> base;
  cMSG msg;
  std::unique_ptr<testutil::FixedClock> clock;
};

TEST_F(RouteTest, RecipientTargetGoesToTheBossOrThePoint) {
  StoreAndRead("2:5020/2.5");
  testutil::LogCapture log;
  Log().SetLogLevel(9);
  auto boss = RouteTo("%");
  boss->addr.point = 0;  // "%" in the zone only
  // The same message is routed twice in this test, so the first route must not delete it.
  OutboundCfg().killRouted = KillMode::Never;
  ASSERT_EQ(1, RouteAction(*boss, *base, msg));
  EXPECT_NE(std::string::npos, log.file.find("Route message from 2:5020/1 to 2:5020/2.5 via 2:5020/2"));
  EXPECT_EQ(1, Messages(ReadFile(out + "/139c0002.out")));

  auto point = RouteTo("%");
  ASSERT_EQ(1, RouteAction(*point, *base, msg));
  // A point has its packet in a directory named after its boss node, with the point number as the
  // file name: 5 is 00000005.
  EXPECT_EQ(1, Messages(ReadFile(out + "/139c0002.pnt/00000005.out")));
}

// A Crash route writes a .cut packet where a Normal one writes .out.
TEST_F(RouteTest, RoutedMessageCarriesOurViaAndIsKilled) {
  StoreAndRead("1:100/200");
  auto a = RouteTo("2:5020/10", Flavour::Crash);
  ASSERT_EQ(1, RouteAction(*a, *base, msg));
  std::string packet = ReadFile(out + "/139c000a.cut");
  EXPECT_EQ(1, Messages(packet));
  EXPECT_NE(std::string::npos, packet.find("\x01Via 2:5020/1 Bravik 2.05.b4/OS2 05 Jan 1999 13:45:07\r"));
  EXPECT_FALSE(Exists(netmail + "/1.msg"));    // KillRoutedMessage ALWAYS
  EXPECT_TRUE(Exists(out + "/139c000a.bsy"));  // held until the end of the ScanDir
  // Stands for the end of the ScanDir. Before it the flag keeps the node for this run; after it
  // neither the flag nor a route record may be left.
  ReleaseHeldNodes();
  EXPECT_FALSE(Exists(out + "/139c000a.bsy"));
  EXPECT_FALSE(Exists(out + "/139c000a.bvj"));
}

// Never wins over the message's own flag, Flag goes by the 0x0080 bit alone, and Always needs no
// bit.
TEST_F(RouteTest, KillModes) {
  const uint16_t kKillSent = 0x0080;
  struct Case {
    KillMode mode;
    uint16_t attr;
    bool stays;
  } cases[] = {
      {KillMode::Never, kKillSent, true},
      {KillMode::Flag, 0, true},
      {KillMode::Flag, kKillSent, false},
      {KillMode::Always, 0, false},
  };
  for (const Case& c : cases) {
    StoreAndRead("2:5020/2", c.attr);
    OutboundCfg().killRouted = c.mode;
    auto a = RouteTo("2:5020/2");
    ASSERT_EQ(1, RouteAction(*a, *base, msg));
    EXPECT_EQ(c.stays, Exists(netmail + "/1.msg")) << static_cast<int>(c.mode) << " " << c.attr;
    // The next case writes 1.msg anew and replaces the base, so this one is closed first.
    base->Close();
  }
}

TEST_F(RouteTest, BusyNodeLeavesTheMessage) {
  StoreAndRead("2:5020/2");
  // A flag made by hand, as another program working on this node would leave it.
  WriteFile(out + "/139c0002.bsy", "");
  testutil::LogCapture log;
  Log().SetLogLevel(9);
  auto a = RouteTo("2:5020/2");
  EXPECT_EQ(kRouteNotPacked, RouteAction(*a, *base, msg));  // the rest of the group waits
  EXPECT_NE(std::string::npos, log.console.find("2:5020/2 is Busy now."));
  EXPECT_TRUE(Exists(netmail + "/1.msg"));
  EXPECT_FALSE(Exists(out + "/139c0002.out"));
}

TEST_F(RouteTest, ResultsThatSkipOrFailTheMessage) {
  struct Case {
    const char* setup;  // what stands in the outbound
    int result;
    const char* log;
  } cases[] = {
      {"null", kRouteNotPacked, "?UT file for address 2:5020/2 is null size. Message "},
      {"short", kRouteNotPacked, "?UT file for address 2:5020/2 is invalid. Message "},
      {"cut", kRouteNotPacked, "?UT file for address 2:5020/2 is invalid. Message "},
      // Another file in place of the node's list: only that node is set aside.
      {"list", kRouteNotPacked, "2:5020/2 set aside for this run: '"},
      {"nodir", 0, "Error routing message "},
  };
  for (const Case& c : cases) {
    StoreAndRead("2:5020/2", std::string(c.setup) == "list" ? 0x0010 : 0);
    std::string setup = c.setup;
    if (setup == "null") WriteFile(out + "/139c0002.out", "");
    if (setup == "short") WriteFile(out + "/139c0002.out", std::string(59, '\0'));
    // A packet cut inside its message stream, as a crash leaves it.
    if (setup == "cut") WriteFile(out + "/139c0002.out", std::string(58, '\0') + std::string("\x02\x00", 2) + "cut");
    if (setup == "list") {
      WriteFile(tmp.Path("in/Subject"), "attached");
      OutboundCfg().fileInbound = tmp.Path("in") + "/";
      platform::MakeDirs(out + "/139c0002.flo");
    }
    if (setup == "nodir") {
      WriteFile(tmp.Path("file"), "");
      OutboundCfg().outbound = tmp.Path("file") + "/";
    }
    testutil::LogCapture log;
    Log().SetLogLevel(9);
    auto a = RouteTo("2:5020/2");
    EXPECT_EQ(c.result, RouteAction(*a, *base, msg)) << setup;
    EXPECT_NE(std::string::npos, log.console.find(c.log)) << setup << "\n" << log.console;
    EXPECT_TRUE(Exists(netmail + "/1.msg")) << setup;  // the message stays
    base->Close();
    OutboundCfg().outbound = out + "/";
    platform::RemoveFile(out + "/139c0002.out");
    ResetPktState();  // a node set aside stays so for the rest of the run
  }
}

// The size counts the body alone: "Hello" and its line end make 6, without the INTL and MSGID
// lines.
TEST_F(RouteTest, TrafficLogRecord) {
  StoreAndRead("2:5020/2");
  OutboundCfg().trafficLog = tmp.Path("traffic.log");
  auto a = RouteTo("2:5020/2");
  ASSERT_EQ(1, RouteAction(*a, *base, msg));
  EXPECT_EQ(
      "-------------------- Packed on 05 Jan 1999 13:45:07 --------------------\n"
      "From : Sender Name, 2:5020/1\n"
      "To   : Recipient Name, 2:5020/2\n"
      "Subj : Subject\n"
      "Date : 05 Jan 99  13:45:07\n"
      "Size : 6\n"
      "Via  : 2:5020/2\n" +
          std::string(72, '-') + "\n",
      ReadFile(tmp.Path("traffic.log")));
}

// Names and subjects come from the network: a line end in them must not
// forge a line of the record.
TEST_F(RouteTest, TrafficLogRecordKeepsItsLines) {
  StoreAndRead("2:5020/2");
  msg.SetSubject("hi\nFrom : Forged, 1:1/1");
  const std::string record = TrafficLogRecord(msg, msg.to);
  EXPECT_NE(record.find("\nSubj : hi?From : Forged, 1:1/1\n"), std::string::npos) << record;
  // The forged words may stay in the record as part of the subject; what must not occur is a line
  // that begins with them.
  EXPECT_EQ(record.find("\nFrom : Forged"), std::string::npos) << record;
}

TEST_F(RouteTest, WithoutOutboundNothingIsWritten) {
  StoreAndRead("2:5020/2");
  OutboundCfg().outbound.clear();
  testutil::LogCapture log;
  Log().SetLogLevel(9);
  auto a = RouteTo("2:5020/2");
  EXPECT_EQ(0, RouteAction(*a, *base, msg));
  EXPECT_NE(std::string::npos, log.console.find("Outbound directory not specified."));
  EXPECT_TRUE(Exists(netmail + "/1.msg"));
  auto p = RouteTo("2:5020/2");
  // The type is set for completeness: PollAction itself reads only the address and the flavour.
  p->type = ActionType::Poll;
  EXPECT_EQ(0, PollAction(*p, msg));
}

// The message has no INTL line, so "%" takes over a destination without a zone. The route must
// fail, and not put a packet under some made-up node.
TEST_F(RouteTest, NetmailWithoutZoneIsNotRoutedToNowhere) {
  msgtest::RawHeader h;
  h.destNet = 5020;
  h.destNode = 2;
  msgtest::WriteBytes(netmail + "/1.msg", msgtest::MsgBytes(h, "Hello\r"));
  base = MakeBase(netmail);
  ASSERT_EQ(1, base->Set(netmail, kBaseScan));
  ASSERT_EQ(1, base->Open());
  ASSERT_EQ(1, base->Rewind());
  ASSERT_EQ(1, base->ReadMsg(msg));
  testutil::LogCapture log;
  Log().SetLogLevel(9);
  auto a = RouteTo("%");
  EXPECT_EQ(0, RouteAction(*a, *base, msg));
  EXPECT_NE(std::string::npos, log.console.find("Error routing message "));
  EXPECT_TRUE(Exists(netmail + "/1.msg"));
  std::vector<platform::DirEntry> none;
  // Holds both when the outbound was never made and when it exists but is empty.
  EXPECT_FALSE(platform::ListDir(out, "*", none) && !none.empty());
}

// A Hold poll leaves a .hlo file. A busy node counts as success, so the actions behind the poll
// still run.
TEST_F(RouteTest, PollAction) {
  StoreAndRead("2:5020/2");
  testutil::LogCapture log;
  Log().SetLogLevel(9);
  auto p = RouteTo("2:5020/3", Flavour::Hold);
  p->type = ActionType::Poll;
  EXPECT_EQ(1, PollAction(*p, msg));
  EXPECT_TRUE(Exists(out + "/139c0003.hlo"));
  // Lets go of the flag from the first poll, so that the file written next is the only reason for
  // the node to be busy.
  ReleaseHeldNodes();  // as the end of a ScanDir does
  WriteFile(out + "/139c0003.bsy", "");
  EXPECT_EQ(1, PollAction(*p, msg));
  EXPECT_NE(std::string::npos, log.console.find("2:5020/3 is Busy now."));
  EXPECT_NE(std::string::npos, log.file.find("Poll 2:5020/3"));
}

// The whole program: a *.MSG base scanned, its netmail routed, the
// @BeforeRoute and @AfterRoute ScanDirs run around each Route with the
// target in MsgRoutedVia.
class RouteProgramTest : public testutil::BravikTest {};

TEST_F(RouteProgramTest, RouteScanDirsSeeTheTarget) {
  const std::string t = tmp.path();
  platform::MakeDirs(t + "/netmail");
  msgtest::RawHeader h;
  h.destNet = 5020;
  h.destNode = 2;
  h.origNet = 5020;
  h.origNode = 1;
  h.attr = 0x0080;  // KillSent
  msgtest::WriteBytes(t + "/netmail/1.msg", msgtest::MsgBytes(h, "\x01INTL 2:5020/2 2:5020/1\rHello\r"));
  h.attr = 0;
  h.subject = "Keep me";
  msgtest::WriteBytes(t + "/netmail/2.msg", msgtest::MsgBytes(h, "\x01INTL 2:5020/2 2:5020/1\rHello again\r"));
  WriteFile(t + "/via.tpl", "@Subject via @MsgRoutedVia\n");
  WriteFile(t + "/out/.keep", "");
  WriteFile(t + "/bravik.cfg", testutil::BaseConfig() + "LogFile: " + t +
                                   "/bravik.log\nLogLevel: 2\n"
                                   "Outbound: " +
                                   t +
                                   "/out\n"
                                   "TrafficLog: " +
                                   t +
                                   "/traffic.log\n"
                                   "KillRoutedMessage: Flag\n"
                                   "ScanDir: @BeforeRoute\nMask: * * * * * *\nAction: AppendToFile " +
                                   t + "/via.tpl " + t +
                                   "/before.txt\n"
                                   "ScanDir: @AfterRoute\nMask: * * * * * *\nAction: AppendToFile " +
                                   t + "/via.tpl " + t +
                                   "/after.txt\n"
                                   "ScanDir: " +
                                   t + "/netmail\nMask: * * * * * *\nAction: Route Hold 2:5020/3\n");
  testutil::RunResult r = testutil::RunBravik({"-c", t + "/bravik.cfg"}, t);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("Subject via 2:5020/3\nKeep me via 2:5020/3\n", ReadFile(t + "/before.txt"));
  EXPECT_EQ("Subject via 2:5020/3\nKeep me via 2:5020/3\n", ReadFile(t + "/after.txt"));
  std::string log = ReadFile(t + "/bravik.log");
  EXPECT_NE(std::string::npos, log.find(" Execute 'BeforeRoute' ScanDir.")) << log;
  EXPECT_NE(std::string::npos, log.find(" Execute 'AfterRoute' ScanDir.")) << log;
  EXPECT_FALSE(Exists(t + "/netmail/1.msg"));  // KillSent: killed
  EXPECT_TRUE(Exists(t + "/netmail/2.msg"));   // kept
  EXPECT_EQ(2, Messages(ReadFile(t + "/out/139c0003.hut")));
  EXPECT_NE(std::string::npos, ReadFile(t + "/traffic.log").find("Via  : 2:5020/3\n"));
  EXPECT_FALSE(Exists(t + "/out/139c0003.bsy"));
}

// The configuration has no Outbound line and asks for a Poll; the run must end with a status other
// than 0 and name the reason.
TEST_F(RouteProgramTest, RouteWithoutOutboundIsRefused) {
  const std::string t = tmp.path();
  platform::MakeDirs(t + "/netmail");
  WriteFile(t + "/bravik.cfg",
            testutil::BaseConfig() + "ScanDir: " + t + "/netmail\nMask: * * * * * *\nAction: Poll Crash 2:5020/3\n");
  testutil::RunResult r = testutil::RunBravik({"-c", t + "/bravik.cfg"}, t);
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Outbound directory not specified.")) << r.out;
}

}  // namespace

// A run killed between the steps of a route leaves its step log; the next
// run settles it at start-up, or before it uses the node.
class RouteRecordTest : public RouteTest {
 protected:
  // A run's start: its step log, and the settling of what killed runs left.
  void StartRun() {
    Cfg().stateDir = tmp.Path("state");
    recovery::Places places;
    places.bases = {netmail};
    places.dirs = {out};
    ASSERT_EQ(1, recovery::Steps().Start(places));
  }
  // The route as a killed run leaves it: packed, not yet deleted.
  void PackWithoutDeleting(const char* node) {
    FTNAddr t;
    ParseAddr(t, node);
    RouteSource src{base->BaseName(), base->MsgName(), recovery::Fingerprint(msg)};
    PKT pkt;
    ASSERT_EQ(1, pkt.SetAddress(t));
    ASSERT_EQ(OpenResult::Appended, pkt.RouteMsg(msg, Flavour::Normal, &src));
    ReleaseHeldNodes();
    ASSERT_EQ(1, base->Rewind());  // lets go of the message, as the end of a run does
  }
  // The route as a run killed inside the pack leaves it, done in a child:
  // the message's bytes behind the terminator, its type word not written.
  void PackCutOffInChild(const char* node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      StartRun();
      SetPackInterruptForTest([] {
        RemoveRegisteredBusyFlags();  // as the signal handlers do: the undecided node's flag stays
        _exit(0);
      });
      PackWithoutDeleting(node);
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  size_t LogsLeft() {
    std::vector<platform::DirEntry> logs;
    platform::ListDir(tmp.Path("state"), "*.bvl", logs);
    return logs.size();
  }
};

TEST_F(RouteRecordTest, PackedMessageIsDeletedByTheNextRun) {
  StoreAndRead("2:5020/10");
  StartRun();
  PackWithoutDeleting("2:5020/10");
  recovery::Steps().Abandon();  // killed
  ASSERT_TRUE(Exists(netmail + "/1.msg"));
  ASSERT_EQ(1u, LogsLeft());
  StartRun();
  EXPECT_FALSE(Exists(netmail + "/1.msg"));
  EXPECT_EQ(1, Messages(ReadFile(out + "/139c000a.out")));
  EXPECT_FALSE(Exists(out + "/139c000a.bsy"));
  recovery::Steps().Finish();
  EXPECT_EQ(0u, LogsLeft());
}

// The message the step names was replaced by another under its number
// (its header differs): the other message stays.
TEST_F(RouteRecordTest, AnotherMessageUnderTheSameNameStays) {
  StoreAndRead("2:5020/10");
  StartRun();
  PackWithoutDeleting("2:5020/10");
  recovery::Steps().Abandon();
  std::string other = ReadFile(netmail + "/1.msg");
  other[72] ^= 1;  // the subject
  WriteFile(netmail + "/1.msg", other);
  StartRun();
  EXPECT_EQ(other, ReadFile(netmail + "/1.msg"));
  recovery::Steps().Finish();
  EXPECT_EQ(0u, LogsLeft());
}

// Killed while the message's bytes stood behind the old terminator: the
// node's flag stays for the mailer, the packet is cut back to exactly what
// it was, the message stays.
TEST_F(RouteRecordTest, CutOffAppendIsCutBack) {
  StoreAndRead("2:5020/10");
  OutboundCfg().killRouted = KillMode::Never;
  auto a = RouteTo("2:5020/10");
  ASSERT_EQ(1, RouteAction(*a, *base, msg));
  ReleaseHeldNodes();
  OutboundCfg().killRouted = KillMode::Always;
  const std::string before = ReadFile(out + "/139c000a.out");
  PackCutOffInChild("2:5020/10");
  ASSERT_GT(ReadFile(out + "/139c000a.out").size(), before.size());
  ASSERT_TRUE(Exists(out + "/139c000a.bsy"));
  platform::RemoveFile(out + "/139c000a.bsy");  // the killed run's flag, cleared by the operator
  StartRun();
  EXPECT_EQ(before, ReadFile(out + "/139c000a.out"));
  EXPECT_TRUE(Exists(netmail + "/1.msg"));
}

// A node whose flag someone else holds keeps its step; the first route to
// it once it is free settles it, and the message the step names, when it is
// the one being routed, is not packed twice.
TEST_F(RouteRecordTest, StepOnABusyNodeIsSettledByTheNextRouteToIt) {
  StoreAndRead("2:5020/10");
  StartRun();
  PackWithoutDeleting("2:5020/10");
  recovery::Steps().Abandon();
  WriteFile(out + "/139c000a.bsy", "");
  StartRun();
  EXPECT_EQ(1u, recovery::Steps().waitingSteps());
  EXPECT_TRUE(Exists(netmail + "/1.msg"));
  platform::RemoveFile(out + "/139c000a.bsy");
  ASSERT_EQ(1, base->Rewind());
  ASSERT_EQ(1, base->ReadMsg(msg));
  auto a = RouteTo("2:5020/10");
  RouteAction(*a, *base, msg);
  ReleaseHeldNodes();
  EXPECT_EQ(1, Messages(ReadFile(out + "/139c000a.out")));
  EXPECT_FALSE(Exists(netmail + "/1.msg"));
  EXPECT_EQ(0u, recovery::Steps().waitingSteps());
}

// The same when the killed run had not packed the message whole: settling
// the node leaves the message in its base, and the route packs it.
TEST_F(RouteRecordTest, UnpackedStepOnABusyNodeLeavesTheMessageToTheRoute) {
  StoreAndRead("2:5020/10");
  PackCutOffInChild("2:5020/10");
  WriteFile(out + "/139c000a.bsy", "");  // now another program's flag
  StartRun();
  EXPECT_EQ(1u, recovery::Steps().waitingSteps());
  platform::RemoveFile(out + "/139c000a.bsy");
  ASSERT_EQ(1, base->Rewind());
  ASSERT_EQ(1, base->ReadMsg(msg));
  auto a = RouteTo("2:5020/10");
  EXPECT_EQ(1, RouteAction(*a, *base, msg));
  ReleaseHeldNodes();
  EXPECT_EQ(1, Messages(ReadFile(out + "/139c000a.out")));
  EXPECT_FALSE(Exists(netmail + "/1.msg"));
  EXPECT_EQ(0u, recovery::Steps().waitingSteps());
}

// A record that cannot be used must not lead to any deletion. It is removed all the same, so it
// does not come up again in later runs.
TEST_F(RouteRecordTest, DamagedRecordIsRemovedAndNothingTouched) {
  StoreAndRead("2:5020/10");
  WriteFile(out + "/139c000a.bvj", "bravik-record 1\nkind route\npacket x\nend 0\n");
  SettleLeftRecords();
  EXPECT_FALSE(Exists(out + "/139c000a.bvj"));
  EXPECT_TRUE(Exists(netmail + "/1.msg"));
}
