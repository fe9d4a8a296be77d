// Routes stopped at random moments, with the real mailer sending between
// them: Bravik routes netmail into the outbound of our node and is killed
// (SIGKILL) or stopped (SIGTERM) at a random moment; binkd for our node then
// calls binkd for the receiving node on 127.0.0.1 and sends what it may (a
// node whose busy flag is left is not sent; after SIGKILL the flags are
// removed first, as binkd's check for old flags would). At the end a run
// that is not stopped and a last session: every message is once in the
// receiver's inbound or still waiting, none lost, none twice.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "tests/helpers/test_util.h"
#include "tests/interop/peer.h"
#include "tests/reliability_util.h"

namespace {

namespace fs = std::filesystem;
using reliability::Census;
using reliability::RunOptions;

constexpr const char* kBinkd = "/usr/sbin/binkd";

using interop::FreePort;
using Binkd = interop::Peer;

using reliability::SleepMicros;

struct StopCase {
  const char* name;
  int sig;
};

class BinkdKillTest : public ::testing::TestWithParam<StopCase> {
 protected:
  void SetUp() override {
    if (!platform::FileExists(kBinkd)) GTEST_SKIP() << "binkd is not installed (" << kBinkd << ")";
    t = tmp.path();
    for (const char* d : {"netmail", "a/out", "a/in", "a/tmp", "b/out", "b/in", "b/tmp"})
      fs::create_directories(t + "/" + d);
    port = FreePort();
    ASSERT_GT(port, 0);
    const std::string common =
        "loglevel 4\nconlog 4\nsysname \"Test\"\nsysop \"Test\"\nlocation \"Test\"\n"
        "nodeinfo 115200,TCP,BINKP\ntry 1\nhold 0\nmaxclients 1\n";
    testutil::WriteFile(t + "/a/binkd.cfg",
                        common + "log " + t + "/a/binkd.log\ndomain fidonet " + t +
                            "/a/out 2\naddress 2:5020/1@fidonet\ninbound " + t + "/a/in\ninbound-nonsecure " + t +
                            "/a/in\ntemp-inbound " + t + "/a/tmp\niport " + std::to_string(FreePort()) + "\noport " +
                            std::to_string(port) + "\npid-file " + t +
                            "/a/binkd.pid\nnode 2:5020/2@fidonet 127.0.0.1:" + std::to_string(port) + " secret\n");
    testutil::WriteFile(t + "/b/binkd.cfg", common + "log " + t + "/b/binkd.log\ndomain fidonet " + t +
                                                "/b/out 2\naddress 2:5020/2@fidonet\ninbound " + t +
                                                "/b/in\ninbound-nonsecure " + t + "/b/in\ntemp-inbound " + t +
                                                "/b/tmp\niport " + std::to_string(port) + "\npid-file " + t +
                                                "/b/binkd.pid\nnode 2:5020/1@fidonet - secret\n");
    testutil::WriteFile(t + "/bravik.cfg", "Address: 2:5020/1\nOutbound: " + t +
                                               "/a/out\nKillRoutedMessage: Always\nScanDir: " + t +
                                               "/netmail\nMask: * * * * * *\nAction: Route Normal %\n");
    run.args = {"-c", "bravik.cfg"};
  }

  // Our binkd calls the receiver once and sends what the outbound holds for
  // it (nothing while the node's busy flag is there); the receiver's tosser
  // then takes what arrived out of its inbound (binkd refuses a file of a
  // name and size its inbound holds already, and the sender deletes it).
  void Session() {
    Binkd caller({kBinkd, "-p", "-P", "2:5020/2", t + "/a/binkd.cfg"}, t + "/a/stdout");
    const int rc = caller.Wait(30);
    // On a loaded machine binkd -p at times stays after its last session has
    // ended (it misses its child's end) until it is stopped: the session,
    // not binkd's exit, is what this test is about.
    const std::string out = testutil::ReadFile(t + "/a/stdout");
    const size_t begin = out.rfind("BEGIN,");
    const bool sessionEnded =
        begin != std::string::npos && out.find("session closed, quitting", begin) != std::string::npos;
    EXPECT_TRUE(rc == 0 || sessionEnded) << out;
    fs::create_directories(t + "/b/tossed");
    for (const auto& e : fs::directory_iterator(t + "/b/in"))
      if (e.is_regular_file()) fs::rename(e.path(), t + "/b/tossed/" + std::to_string(++tossed_) + ".pkt");
  }

  void Count(Census& c) {
    reliability::CountBase(t + "/netmail", c);
    reliability::CountOutbound(t + "/a/out", c);
    reliability::CountOutbound(t + "/b/in", c);
    reliability::CountOutbound(t + "/b/tossed", c);
  }

  testutil::TempDir tmp;
  std::string t;
  int port = 0;
  RunOptions run;
  std::mt19937 rng{20250315};
  int tossed_ = 0;
};

TEST_P(BinkdKillTest, EachMessageReceivedOrWaitingOnce) {
  const StopCase& k = GetParam();
  const int kBatch = 400;
  reliability::NetmailSpec spec;
  spec.nodes = 1;  // every message to 2:5020/2
  spec.fill = 100;
  int total = kBatch;
  reliability::WriteNetmail(t + "/netmail", 1, kBatch, spec);
  Binkd receiver({kBinkd, "-s", t + "/b/binkd.cfg"}, t + "/b/stdout");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // The first bound of the stops: a whole run on a copy of the world.
  long bound = 1;
  {
    testutil::TempDir timing;
    testutil::WriteFile(timing.path() + "/bravik.cfg",
                        "Address: 2:5020/1\nOutbound: out\nKillRoutedMessage: Always\nScanDir: netmail\n"
                        "Mask: * * * * * *\nAction: Route Normal %\n");
    reliability::WriteNetmail(timing.path() + "/netmail", 1, kBatch, spec);
    bound = reliability::TimedRun(timing.path(), run);
  }
  int rounds = 0, kills = 0, held = 0;
  std::set<int> lost;  // messages missing after some round, or at the end
  for (; rounds < (reliability::LongForm() ? 80 : 15); ++rounds) {
    Census before;
    reliability::CountBase(t + "/netmail", before);
    if (before.inBases.size() < kBatch / 4) {
      reliability::WriteNetmail(t + "/netmail", total + 1, kBatch, spec);
      total += kBatch;
    }
    const pid_t pid = reliability::Start(t, run);
    const long at = std::uniform_int_distribution<long>(0, bound)(rng);
    SleepMicros(at);
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      bound = std::max(1L, std::max(at, bound / 2));
    } else {
      kill(pid, k.sig);
      if (reliability::Wait(pid) != 0) ++kills;
    }
    std::vector<fs::path> flags;
    for (const auto& e : fs::directory_iterator(t + "/a/out"))
      if (e.path().extension() == ".bsy") flags.push_back(e.path());
    if (k.sig == SIGKILL) {
      for (const fs::path& f : flags) fs::remove(f);
    } else {
      held += static_cast<int>(flags.size());
    }
    Session();
    Census c;
    Count(c);
    for (int n = 1; n <= total; ++n)
      if (c.Count(n) == 0) lost.insert(n);
  }
  EXPECT_EQ(reliability::RunToEnd(t, run), 0) << reliability::Output(t);
  Session();
  Census end;
  Count(end);
  Census received;
  reliability::CountOutbound(t + "/b/tossed", received);
  int doubled = 0;
  for (int n = 1; n <= total; ++n) {
    if (end.Count(n) == 0) lost.insert(n);
    doubled += end.Count(n) > 1 ? 1 : 0;
  }
  std::cout << "binkd sessions between routes stopped by " << k.name << ": " << total << " messages, "
            << received.packets << " packets received, " << rounds << " rounds, " << kills << " kills, " << held
            << " flags held, " << lost.size() << " lost, " << doubled << " doubled, " << end.damage.size() << " damaged"
            << std::endl;
  for (const std::string& d : end.damage) ADD_FAILURE() << d;
  EXPECT_TRUE(lost.empty()) << "first lost: " << (lost.empty() ? 0 : *lost.begin());
  // After SIGKILL the flags are removed as too old: binkd may send a packet
  // whose last message's outcome the killed run had not logged yet (the one
  // write between the message's type word and its outcome), and that
  // message is routed again. At most one a kill; none after SIGTERM, whose
  // handler keeps the flag of an undecided route.
  EXPECT_LE(doubled, k.sig == SIGKILL ? kills : 0);
  EXPECT_TRUE(end.inBases.empty()) << "not routed by the last run";
  EXPECT_TRUE(end.flags.empty());
  EXPECT_GT(received.packets, 0) << testutil::ReadFile(t + "/a/binkd.log");
}

INSTANTIATE_TEST_SUITE_P(Signals, BinkdKillTest,
                         ::testing::Values(StopCase{"SIGKILL", SIGKILL}, StopCase{"SIGTERM", SIGTERM}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
