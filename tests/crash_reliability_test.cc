// Crash consistency: the program is killed (SIGKILL) at random moments
// while it routes, unpacks and deletes in a packet base, many times over;
// after every kill each message must still be somewhere whole (its base, a
// packet that ends in its terminator, the unpacking target), and a busy
// flag the killed run left must be reported by the next run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "tests/helpers/test_util.h"
#include "tests/reliability_util.h"

namespace {

namespace fs = std::filesystem;
using reliability::Census;
using reliability::RunOptions;

// The short form of each kill loop runs in `make check`; with
// BRAVIK_RELIABILITY=long (`make reliability`) each runs the long form.
int Rounds(int shortForm, int longForm) { return reliability::LongForm() ? longForm : shortForm; }

constexpr const char* kRouteConfig =
    "Address: 2:5020/1\n"
    "Outbound: out\n"
    "KillRoutedMessage: Always\n"
    "ScanDir: netmail\n"
    "Mask: * * * * * *\n"
    "Action: Route Normal %\n";

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = tmp.path(); }

  void Config(const std::string& text) {
    testutil::WriteFile(dir + "/bravik.cfg", text);
    fs::create_directories(dir + "/out");
  }

  // How long a whole run takes, to spread the kills over it (a guide for
  // the kill times only; nothing is asserted about it).
  long TimeRun(const RunOptions& options) { return reliability::TimedRun(dir, options); }

  // Flags a killed run left. A busy flag (.bsy) blocks its node: the next
  // run must say so. Then they are removed, as the operator
  // (or the mailer's stale-flag check) would. A temporary flag (.bvk) blocks
  // nothing: the next take of the node's flag uses it up.
  bool ReportAndClearFlags(const Census& c, const RunOptions& options, bool checkReport) {
    bool busy = false;
    for (const std::string& f : c.flags) busy |= f.size() > 4 && f.compare(f.size() - 4, 4, ".bsy") == 0;
    if (busy && checkReport) {
      reliability::RunToEnd(dir, options);
      const std::string out = reliability::Output(dir);
      // The router says the node is busy; the unpacker that its packet is
      // locked.
      EXPECT_TRUE(out.find("is Busy now.") != std::string::npos || out.find(" is locked.") != std::string::npos)
          << "a stale flag was not reported:\n"
          << out;
    }
    for (const std::string& f : c.flags) fs::remove(f);
    return busy;
  }

  // What one kill test does: `rounds` runs, each killed at a random moment
  // (the first bound: a whole run and a quarter more); before each run
  // `prepare` may add work, after it `count` takes the census that must
  // hold every message 1..messages() (the number may grow between runs).
  struct KillPlan {
    RunOptions run;
    int rounds = 40;
    std::function<int()> messages;
    std::function<void()> prepare;
    std::function<void(Census&)> count;
    // Whether the run after a kill must report a stale flag; an unpack
    // killed after its node's last packet went has nothing left to report.
    bool reportStale = true;
    // Whether a stale flag shows only while the base holds messages: a
    // route killed after its last one leaves nothing that names the node.
    bool staleShowsWithMessages = false;
  };
  struct KillFigures {
    int kills = 0;
    int staleFlags = 0;
    int twice = 0;
    Census end;
  };
  KillFigures KillRuns(const KillPlan& plan) {
    KillFigures f;
    const long full = TimeRun(plan.run);
    reliability::KillClock clock(full + full / 4);
    for (int round = 0; round < plan.rounds && !HasFailure(); ++round) {
      if (plan.prepare) plan.prepare();
      if (clock.Kill(reliability::Start(dir, plan.run), rng)) ++f.kills;
      Census c;
      plan.count(c);
      reliability::ExpectAllThere(c, plan.messages(), "after kill " + std::to_string(round));
      const bool report = plan.reportStale && f.staleFlags < 3 && (!plan.staleShowsWithMessages || !c.inBases.empty());
      if (ReportAndClearFlags(c, plan.run, report)) ++f.staleFlags;
    }
    // The last run, not killed, finishes the work; no flag stays.
    EXPECT_EQ(reliability::RunToEnd(dir, plan.run), 0);
    plan.count(f.end);
    EXPECT_TRUE(f.end.flags.empty());
    for (const std::string& o : f.end.others) ADD_FAILURE() << "left at the end: " << o;
    f.twice = reliability::ExpectAllThere(f.end, plan.messages(), "at the end");
    return f;
  }

  testutil::TempDir tmp;
  std::string dir;
  std::mt19937 rng{20240601};
};

// Thousands of messages routed to four nodes. After every kill: every
// message in the base or in a packet that ends in its terminator. The base
// is filled up again whenever it runs low.
TEST_F(CrashTest, KilledWhileRouting) {
  const int kBatch = 1000;
  Config(kRouteConfig);
  int total = kBatch;
  reliability::WriteNetmail(dir + "/netmail", 1, kBatch);
  KillPlan plan;
  plan.run.args = {"-c", "bravik.cfg"};
  plan.rounds = Rounds(50, 150);
  plan.staleShowsWithMessages = true;
  plan.prepare = [&] {
    Census c;
    reliability::CountBase(dir + "/netmail", c);
    if (c.inBases.size() >= kBatch / 4) return;
    reliability::WriteNetmail(dir + "/netmail", total + 1, kBatch);
    total += kBatch;
  };
  plan.count = [&](Census& c) {
    reliability::CountBase(dir + "/netmail", c);
    reliability::CountOutbound(dir + "/out", c);
  };
  plan.messages = [&] { return total; };
  KillFigures f = KillRuns(plan);
  EXPECT_TRUE(f.end.inBases.empty());
  EXPECT_EQ(0, f.twice);
  std::printf("routing: %d messages, %d runs killed, 0 lost, %d stored twice, %d stale busy flags\n", total, f.kills,
              f.twice, f.staleFlags);
}

// The outbound is taken apart into the TempMail base (-u, or the Unpack
// option of the ScanDir that scans it) and the scan of that base routes
// the messages back into packets: each run is killed at a random moment of
// this round trip. After every kill: every message in the TempMail base or
// in a packet that ends in its terminator (or claimed for unpacking); at
// the end none twice.
class RoundTripTest : public CrashTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RoundTripTest, KilledWhileUnpackingAndRoutingBack) {
  const bool option = GetParam();
  const std::string scanDir = option ? "ScanDir: temp Unpack\n" : "ScanDir: temp\n";
  Config("Address: 2:5020/1\nOutbound: out\nTempMail: temp\nKillRoutedMessage: Always\n" + scanDir +
         "Mask: * * * * * *\nAction: Route Normal %\n");
  const int kMessages = 600;
  KillPlan plan;
  plan.rounds = Rounds(40, 120);
  plan.messages = [] { return kMessages; };
  // The messages start in packets: routed there by a run on the TempMail
  // base (without -u; the Unpack option finds nothing to unpack yet).
  reliability::WriteNetmail(dir + "/temp", 1, kMessages);
  RunOptions routeOnly;
  routeOnly.args = {"-c", "bravik.cfg"};
  ASSERT_EQ(reliability::RunToEnd(dir, routeOnly), 0);
  plan.run.args = {"-c", "bravik.cfg"};
  if (!option) plan.run.args.emplace_back("-u");
  plan.count = [&](Census& c) {
    reliability::CountBase(dir + "/temp", c);
    reliability::CountOutbound(dir + "/out", c);
  };
  KillFigures f = KillRuns(plan);
  if (!option) {
    EXPECT_TRUE(f.end.inBases.empty());  // the option unpacks again at the end of the last run
  }
  EXPECT_EQ(0, f.twice);
  std::printf("%s and routing back: %d messages, %d runs killed, 0 lost, %d stored twice, %d stale busy flags\n",
              option ? "Unpack option" : "-u", kMessages, f.kills, f.twice, f.staleFlags);
}

INSTANTIATE_TEST_SUITE_P(UnpackBy, RoundTripTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Option" : "CommandLine"; });

// -u alone: the outbound unpacked into the TempMail base, each run killed
// at a random moment; when the packets run low, the messages are routed
// back into them (a run that is not killed). After every kill: every
// message in the TempMail base or a packet (also one claimed for
// unpacking); at the end none twice.
TEST_F(CrashTest, KilledWhileUnpacking) {
  const std::string kUnpack = "Address: 2:5020/1\nOutbound: out\nTempMail: temp\n";
  const std::string kRouteBack = kUnpack +
                                 "KillRoutedMessage: Always\nScanDir: temp\nMask: * * * * * *\n"
                                 "Action: Route Normal %\n";
  const int kMessages = 600;
  reliability::WriteNetmail(dir + "/temp", 1, kMessages);
  RunOptions route;
  route.args = {"-c", "bravik.cfg"};
  int refills = 0;
  auto refill = [&] {
    Config(kRouteBack);
    ASSERT_EQ(reliability::RunToEnd(dir, route), 0);
    Config(kUnpack);
    ++refills;
  };
  refill();
  KillPlan plan;
  plan.rounds = Rounds(40, 120);
  plan.messages = [] { return kMessages; };
  plan.run.args = {"-c", "bravik.cfg", "-u"};
  plan.reportStale = false;
  plan.prepare = [&] {
    Census c;
    reliability::CountOutbound(dir + "/out", c);
    if (c.inPackets.size() < kMessages / 4) refill();
  };
  plan.count = [&](Census& c) {
    reliability::CountBase(dir + "/temp", c);
    reliability::CountOutbound(dir + "/out", c);
  };
  KillFigures f = KillRuns(plan);
  EXPECT_TRUE(f.end.inPackets.empty());
  EXPECT_EQ(0, f.twice);
  std::printf("-u: %d messages, %d runs killed, %d refills, 0 lost, %d stored twice\n", kMessages, f.kills, refills,
              f.twice);
}

// Moves between the three kinds of base: each run moves every message from
// a *.MSG directory into a Squish base, from there into a JAM base and from
// there back into the directory, and is killed at a random moment. After
// every kill: every message whole in one of the bases (each base walked by
// an independent checker); at the end none twice.
TEST_F(CrashTest, KilledWhileMovingBetweenBaseKinds) {
  const std::string msgs = dir + "/netmail", squish = dir + "/sq/net", jam = dir + "/jam/net";
  const std::string kMoves =
      "Address: 2:5020/1\nCreateMissingBase\n"
      "ScanDir: netmail\nMask: * * * * * *\nAction: Move $sq/net\n"
      "ScanDir: $sq/net\nMask: * * * * * *\nAction: Move @jam/net\n"
      "ScanDir: @jam/net\nMask: * * * * * *\nAction: Move netmail\n";
  // A run that moves nothing: it opens the bases, which plays back a change
  // of a Squish or JAM base cut short, and settles the move records.
  const std::string kTouchNothing =
      "Address: 2:5020/1\n"
      "ScanDir: netmail\nMask: * * * * \"No such\" *\nAction: Delete\n"
      "ScanDir: $sq/net\nMask: * * * * \"No such\" *\nAction: Delete\n"
      "ScanDir: @jam/net\nMask: * * * * \"No such\" *\nAction: Delete\n";
  Config(kMoves);
  fs::create_directories(dir + "/sq");
  fs::create_directories(dir + "/jam");
  const int kMessages = 300;
  reliability::WriteNetmail(msgs, 1, kMessages);
  KillPlan plan;
  plan.rounds = Rounds(15, 60);
  plan.messages = [] { return kMessages; };
  plan.run.args = {"-c", "bravik.cfg"};
  plan.count = [&](Census& c) {
    Config(kTouchNothing);
    EXPECT_EQ(reliability::RunToEnd(dir, plan.run), 0);
    Config(kMoves);
    reliability::CountBase(msgs, c);
    reliability::CountSquish(squish, c);
    reliability::CountJam(jam, c);
  };
  KillFigures f = KillRuns(plan);
  EXPECT_EQ(0, f.twice);
  EXPECT_EQ(static_cast<size_t>(kMessages), f.end.inBases.size());
  std::printf("moves *.MSG -> Squish -> JAM -> *.MSG: %d messages, %d runs killed, 0 lost, %d stored twice\n",
              kMessages, f.kills, f.twice);
}

// A packet base whose messages are moved into a *.MSG base: each moved
// message is deleted from its packet, and the deletions are applied when the
// packet is closed. After every kill: every message in a packet that ends in
// its terminator or in the *.MSG base. When the packets run low, the
// messages are routed into packets again (runs that are not killed) and the
// packets put back. At the end none twice: the packet's move record names
// the messages moved out of it before its close.
TEST_F(CrashTest, KilledWhileDeletingInAPacketBase) {
  const std::string kPacketBaseConfig =
      "Address: 2:5020/1\n"
      "ScanDir: ##in\n"
      "Mask: * * * * * *\n"
      "Action: Move netmail\n";
  const int kMessages = 600;
  KillPlan plan;
  plan.rounds = Rounds(40, 120);
  plan.messages = [] { return kMessages; };
  plan.run.args = {"-c", "bravik.cfg"};
  reliability::WriteNetmail(dir + "/netmail", 1, kMessages);
  int refills = 0;
  auto refill = [&] {
    // A run that names the packet base settles what the killed one left
    // and moves the rest, before routing changes the target.
    if (fs::exists(dir + "/in")) {
      ASSERT_EQ(reliability::RunToEnd(dir, plan.run), 0);
    }
    Config(kRouteConfig);
    ASSERT_EQ(reliability::RunToEnd(dir, plan.run), 0);
    fs::create_directories(dir + "/in");
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir + "/out")) {
      fs::rename(e.path(), dir + "/in/" + std::to_string(++refills) + "-" + std::to_string(++n) + ".pkt");
    }
    Config(kPacketBaseConfig);
  };
  refill();
  plan.prepare = [&] {
    Census c;
    reliability::CountOutbound(dir + "/in", c);
    if (c.inPackets.size() < kMessages / 4) refill();
  };
  plan.count = [&](Census& c) {
    reliability::CountBase(dir + "/netmail", c);
    reliability::CountOutbound(dir + "/in", c);
  };
  KillFigures f = KillRuns(plan);
  EXPECT_TRUE(f.end.inPackets.empty());
  EXPECT_TRUE(f.end.others.empty());
  EXPECT_EQ(0, f.twice);
  std::printf("packet base: %d messages, %d runs killed, %d refills, 0 lost, %d stored twice\n", kMessages, f.kills,
              refills, f.twice);
}

}  // namespace
