// Unpacking in batches under kills and under two copies of the program.
//
// The outbound holds packets of more messages than one batch, so that a run
// writes several batches into each packet's target: a JAM or Squish base
// (each batch one change of the base) or a *.MSG directory (each message
// its own file). Each round the -u run is killed at a random moment, a run
// to the end finishes the work, and then every message must be in the
// target exactly once (the base walked by an independent checker), and no
// packet or claim must stay; the messages are routed back into the outbound
// for the next round.
//
// Two copies: two -u runs started together unpack packets of several nodes
// into one target; every message must end up there exactly once.
//
// Short forms run in `make check`; BRAVIK_RELIABILITY=long runs the long
// forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "msgapi/area_store.h"
#include "tests/helpers/test_util.h"
#include "tests/reliability_util.h"

namespace {

namespace fs = std::filesystem;
using reliability::Census;
using reliability::LongForm;
using reliability::RunOptions;

// A target of one kind: its name in TempMail (relative to the run's
// directory) and how it is counted.
struct Target {
  const char* name;
  std::string tempMail;
  char kind;  // '@', '$' or 0 for a *.MSG directory
};

class UnpackBatchTest : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    dir = tmp.path();
    run.args = {"-c", "bravik.cfg"};
    fs::create_directories(dir + "/temp");
  }

  // The configuration of an unpack, its paths under root ("" : relative).
  std::string Common(const std::string& root = "") const {
    const Target& t = GetParam();
    const std::string temp = t.kind != 0 ? std::string(1, t.kind) + root + t.tempMail.substr(1) : root + t.tempMail;
    return "Address: 2:5020/1\nOutbound: " + root + "out\nCreateMissingBase\nTempMail: " + temp + "\n";
  }
  // Messages 1..count, to `nodes` nodes, routed into the outbound.
  void RouteNew(int count, int nodes) {
    reliability::NetmailSpec spec;
    spec.nodes = nodes;
    spec.fill = 100;
    reliability::WriteNetmail(dir + "/netmail", 1, count, spec);
    testutil::WriteFile(dir + "/bravik.cfg", Common() +
                                                 "KillRoutedMessage: Always\nScanDir: netmail\n"
                                                 "Mask: * * * * * *\nAction: Route Normal %\n");
    ASSERT_EQ(reliability::RunToEnd(dir, run), 0) << reliability::Output(dir);
  }
  // The target's messages back into the outbound.
  void RouteBack(const std::string& cwd) {
    testutil::WriteFile(cwd + "/bravik.cfg", Common() + "KillRoutedMessage: Always\nScanDir: " + GetParam().tempMail +
                                                 "\nMask: * * * * * *\nAction: Route Normal %\n");
    ASSERT_EQ(reliability::RunToEnd(cwd, run), 0) << reliability::Output(cwd);
    testutil::WriteFile(cwd + "/bravik.cfg", Common());
  }
  void CountTarget(const std::string& cwd, Census& c) {
    const Target& t = GetParam();
    const std::string path = cwd + "/" + t.tempMail.substr(t.kind != 0 ? 1 : 0);
    reliability::CountNamed(t.kind != 0 ? t.kind + path : path, c);
  }
  // Every message 1..count once in the target, nothing in the outbound;
  // the number of messages stored twice.
  int ExpectAllOnce(const std::string& cwd, int count, const std::string& when) {
    Census c;
    CountTarget(cwd, c);
    reliability::CountOutbound(cwd + "/out", c);
    for (const std::string& o : c.others) ADD_FAILURE() << when << ": left " << o;
    EXPECT_TRUE(c.inPackets.empty()) << when;
    const int twice = reliability::ExpectAllThere(c, count, when);
    EXPECT_EQ(twice, 0) << when;
    return twice;
  }

  testutil::TempDir tmp;
  std::string dir;
  RunOptions run;
  std::mt19937 rng{20270104};
};

// One node, 2,600 messages: three batches in its packet.
TEST_P(UnpackBatchTest, KilledAnywhereInTheBatchesEachMessageOnce) {
  const int messages = 2600;
  const int rounds = LongForm() ? 60 : 8;
  ASSERT_NO_FATAL_FAILURE(RouteNew(messages, 1));
  testutil::WriteFile(dir + "/bravik.cfg", Common());
  RunOptions unpack = run;
  unpack.args = {"-c", "bravik.cfg", "-u"};
  int status = -1;
  const long full = reliability::TimedRun(dir, unpack, &status);
  ASSERT_EQ(status, 0);
  ExpectAllOnce(dir, messages, "unkilled");
  reliability::KillClock clock(full);
  int kills = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    RouteBack(dir);
    if (clock.Kill(reliability::Start(dir, unpack), rng)) ++kills;
    // Every message whole somewhere (the packet, its claim, the target);
    // the killed run's busy flag goes as the sysop would remove it.
    Census c;
    CountTarget(dir, c);
    reliability::CountOutbound(dir + "/out", c);
    for (int n = 1; n <= messages; ++n) {
      if (c.Count(n) == 0) ADD_FAILURE() << "after kill " << round << ": message " << n << " is lost";
    }
    for (const std::string& f : c.flags) fs::remove(f);
    ASSERT_EQ(reliability::RunToEnd(dir, unpack), 0) << reliability::Output(dir);
    const std::string out = reliability::Output(dir);
    EXPECT_EQ(out.find("Unable to"), std::string::npos) << out;
    ExpectAllOnce(dir, messages, std::string(GetParam().name) + " kill " + std::to_string(round) + ":\n" + out);
  }
  EXPECT_GE(kills, rounds / 2);
  std::printf("-u into %s in batches: %d messages, %d rounds, %d runs killed, 0 lost, 0 twice\n", GetParam().name,
              messages, rounds, kills);
}

// Four nodes, 1,500 messages each; two copies unpack them at once.
TEST_P(UnpackBatchTest, TwoCopiesUnpackEachMessageOnce) {
  const int messages = 6000;
  const int rounds = LongForm() ? 4 : 1;
  ASSERT_NO_FATAL_FAILURE(RouteNew(messages, 4));
  // Both copies work in the same directory, each with its own output.
  RunOptions unpack = run;
  unpack.args = {"-c", "../bravik.cfg", "-u"};
  fs::create_directories(dir + "/a");
  fs::create_directories(dir + "/b");
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    if (round > 0) RouteBack(dir);
    testutil::WriteFile(dir + "/bravik.cfg", Common(dir + "/"));
    pid_t a = reliability::Start(dir + "/a", unpack);
    pid_t b = reliability::Start(dir + "/b", unpack);
    EXPECT_EQ(reliability::Wait(a), 0);
    EXPECT_EQ(reliability::Wait(b), 0);
    for (const char* side : {"/a", "/b"}) {
      const std::string out = reliability::Output(dir + side);
      EXPECT_EQ(out.find("Unable to"), std::string::npos) << out;
    }
    // A node one copy found busy waits for the next run.
    EXPECT_EQ(reliability::RunToEnd(dir + "/a", unpack), 0);
    ExpectAllOnce(dir, messages, std::string(GetParam().name) + " two copies, round " + std::to_string(round));
  }
  std::printf("-u into %s by two copies: %d rounds of %d messages, 0 lost, 0 twice\n", GetParam().name, rounds,
              messages);
}

INSTANTIATE_TEST_SUITE_P(Targets, UnpackBatchTest,
                         ::testing::Values(Target{"JAM", "@temp/net", '@'}, Target{"Squish", "$temp/net", '$'},
                                           Target{"MSG", "temp", 0}),
                         [](const ::testing::TestParamInfo<Target>& i) { return std::string(i.param.name); });

}  // namespace
