// Concurrency: two runs of the program routing into one outbound at the same
// time (from two bases, and from one), a node held by a busy flag of
// another program, and a tosser still writing the messages. Every message
// ends up in exactly one packet, no packet is interleaved (each packed
// message reads whole and every packet ends in its terminator), busy nodes
// are skipped and routed by a later run, and no flag is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "bases/msg_test_files.h"
#include "tests/helpers/test_util.h"
#include "tests/reliability_util.h"

namespace {

using reliability::Census;
using reliability::RunOptions;

std::string RouteConfig(const std::string& base, const std::string& outbound = "out") {
  return "Address: 2:5020/1\n"
         "Outbound: " +
         outbound +
         "\n"
         "KillRoutedMessage: Always\n"
         "ScanDir: " +
         base +
         "\n"
         "Mask: * * * * * *\n"
         "Action: Route Normal %\n";
}

// Starts the runs in dir/runA and dir/runB at once and waits for both,
// which must succeed; their outputs together.
std::string RunBothAtOnce(const std::string& dir) {
  RunOptions run;
  run.args = {"-c", "bravik.cfg"};
  pid_t pa = reliability::Start(dir + "/runA", run);
  pid_t pb = reliability::Start(dir + "/runB", run);
  EXPECT_EQ(reliability::Wait(pa), 0) << reliability::Output(dir + "/runA");
  EXPECT_EQ(reliability::Wait(pb), 0) << reliability::Output(dir + "/runB");
  return reliability::Output(dir + "/runA") + reliability::Output(dir + "/runB");
}

void CountAll(const std::string& dir, Census& c) {
  reliability::CountBase(dir + "/a", c);
  reliability::CountBase(dir + "/b", c);
  reliability::CountOutbound(dir + "/out", c);
}

// Two runs, each on its own base, both routing to the same three nodes, are
// started together again and again until both bases are empty.
TEST(ConcurrencyTest, TwoRunsRouteIntoOneOutbound) {
  testutil::TempDir tmp;
  const std::string dir = tmp.path();
  const int kEach = 1500;
  reliability::NetmailSpec spec;
  spec.nodes = 3;
  reliability::WriteNetmail(dir + "/a", 1, kEach, spec);
  reliability::WriteNetmail(dir + "/b", kEach + 1, kEach, spec);
  // Each run starts in a directory of its own (its outputs go there) and
  // names the bases and the outbound by absolute paths.
  testutil::WriteFile(dir + "/runA/bravik.cfg", RouteConfig(dir + "/a", dir + "/out"));
  std::filesystem::create_directories(dir + "/out");
  testutil::WriteFile(dir + "/runB/bravik.cfg", RouteConfig(dir + "/b", dir + "/out"));
  int rounds = 0, busy = 0;
  for (; rounds < 30; ++rounds) {
    Census before;
    reliability::CountBase(dir + "/a", before);
    reliability::CountBase(dir + "/b", before);
    if (before.inBases.empty()) break;
    const std::string out = RunBothAtOnce(dir);
    // Contention is no error: the node is busy, the message waits.
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    for (size_t p = out.find("is Busy now."); p != std::string::npos; p = out.find("is Busy now.", p + 1)) ++busy;
  }
  Census c;
  CountAll(dir, c);
  EXPECT_TRUE(c.inBases.empty()) << "not routed after " << rounds << " rounds";
  for (const std::string& d : c.damage) ADD_FAILURE() << d;
  for (const std::string& f : c.flags) ADD_FAILURE() << "flag left: " << f;
  for (int n = 1; n <= 2 * kEach; ++n) EXPECT_EQ(c.Count(n), 1) << "message " << n;
  std::printf("two runs: %d messages in %d packets after %d rounds, %d busy reports seen\n", 2 * kEach, c.packets,
              rounds, busy);
}

// Two runs on the same base at once: each message is held by the run that
// reads it, so the other skips it (locked, or already gone), and a deleted
// message's file, closed a little later, is never read again by the other.
TEST(ConcurrencyTest, TwoRunsOnOneBaseRouteEachMessageOnce) {
  testutil::TempDir tmp;
  const std::string dir = tmp.path();
  testutil::WriteFile(dir + "/runA/bravik.cfg", RouteConfig(dir + "/a", dir + "/out"));
  std::filesystem::create_directories(dir + "/out");
  testutil::WriteFile(dir + "/runB/bravik.cfg", RouteConfig(dir + "/a", dir + "/out"));
  reliability::NetmailSpec spec;
  spec.nodes = 3;
  int rounds = 0, total = 0;
  for (; rounds < 3; ++rounds) {
    reliability::WriteNetmail(dir + "/a", total + 1, 3000, spec);
    total += 3000;
    // Until the base is empty: a message skipped as locked, or whose node
    // was busy, is routed by a later round.
    for (int again = 0; again < 30; ++again) {
      Census before;
      reliability::CountBase(dir + "/a", before);
      if (before.inBases.empty()) break;
      RunBothAtOnce(dir);
    }
  }
  Census c;
  reliability::CountBase(dir + "/a", c);
  reliability::CountOutbound(dir + "/out", c);
  EXPECT_TRUE(c.inBases.empty());
  for (const std::string& f : c.flags) ADD_FAILURE() << "flag left: " << f;
  const int twice = reliability::ExpectAllThere(c, total, "two runs on one base");
  EXPECT_EQ(twice, 0);
  std::printf("two runs on one base: %d messages in %d packets, %d rounds, %d stored twice\n", total, c.packets, rounds,
              twice);
}

// A busy flag of another program (a mailer sending the node's mail) holds
// node 2:5020/3: its messages stay in the base and the run says the node is
// busy; the flag itself is never touched. Once the mailer is done, the next
// run routes them.
TEST(ConcurrencyTest, NodeHeldByAnotherProgramIsSkippedAndRoutedLater) {
  testutil::TempDir tmp;
  const std::string dir = tmp.path();
  reliability::NetmailSpec spec;
  spec.nodes = 3;  // nodes 2, 3 and 4
  reliability::WriteNetmail(dir + "/a", 1, 30, spec);
  testutil::WriteFile(dir + "/bravik.cfg", RouteConfig("a"));
  std::filesystem::create_directories(dir + "/out");
  testutil::WriteFile(dir + "/out/139c0003.bsy", "binkd 4242\n");
  RunOptions run;
  run.args = {"-c", "bravik.cfg"};
  ASSERT_EQ(reliability::RunToEnd(dir, run), 0);
  const std::string out = reliability::Output(dir);
  EXPECT_NE(out.find("2:5020/3 is Busy now."), std::string::npos) << out;
  EXPECT_EQ(testutil::ReadFile(dir + "/out/139c0003.bsy"), "binkd 4242\n");
  EXPECT_FALSE(testutil::Exists(dir + "/out/139c0003.out"));
  Census held;
  CountAll(dir, held);
  EXPECT_EQ(held.inBases.size(), 10u);  // the messages to node 3
  for (const auto& [n, times] : held.inBases) EXPECT_EQ(n % 3, 1) << n;

  std::remove((dir + "/out/139c0003.bsy").c_str());
  ASSERT_EQ(reliability::RunToEnd(dir, run), 0);
  Census done;
  CountAll(dir, done);
  EXPECT_TRUE(done.inBases.empty());
  EXPECT_TRUE(done.damage.empty());
  EXPECT_TRUE(done.flags.empty());
  for (int n = 1; n <= 30; ++n) EXPECT_EQ(done.Count(n), 1) << "message " << n;
}

// A tosser that writes each message as its header, then its text in pieces
// of 4 KB with pauses between them, then the final NUL, while the program
// routes the directory again and again: no message is packed cut short, and
// every one is packed whole once by a run after its writer is done.
TEST(ConcurrencyTest, MessagesStillBeingWrittenAreLeftForTheNextRun) {
  testutil::TempDir tmp;
  const std::string dir = tmp.path();
  const int count = reliability::LongForm() ? 400 : 40;
  std::filesystem::create_directories(dir + "/a");
  std::filesystem::create_directories(dir + "/out");
  testutil::WriteFile(dir + "/bravik.cfg", RouteConfig("a"));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 1; n <= count; ++n) {
      msgtest::RawHeader h;
      h.subject = reliability::Subject(n);
      h.origNet = h.destNet = 5020;
      h.origNode = 1;
      h.destNode = static_cast<uint16_t>(2 + n % 3);
      const std::string bytes = msgtest::MsgBytes(
          h, "\x01INTL 2:5020/" + std::to_string(h.destNode) + " 2:5020/1\r" + reliability::Body(n, 9000));
      const int fd = open((dir + "/a/" + std::to_string(n) + ".msg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      for (size_t at = 0; at < bytes.size();) {
        const size_t piece = at == 0 ? 190 : std::min<size_t>(4096, bytes.size() - at);
        ASSERT_EQ(write(fd, bytes.data() + at, piece), static_cast<ssize_t>(piece));
        at += piece;
        reliability::SleepMicros(3000);
      }
      close(fd);
    }
    done = true;
  });
  RunOptions run;
  run.args = {"-c", "bravik.cfg"};
  int runs = 0, met = 0;
  while (!done) {
    EXPECT_EQ(reliability::RunToEnd(dir, run), 0) << reliability::Output(dir);
    ++runs;
    if (reliability::Output(dir).find("tried again next run") != std::string::npos) ++met;
  }
  writer.join();
  EXPECT_EQ(reliability::RunToEnd(dir, run), 0) << reliability::Output(dir);
  Census c;
  CountAll(dir, c);
  EXPECT_TRUE(c.inBases.empty()) << runs << " runs";
  EXPECT_EQ(c.badMessageFiles, 0);
  EXPECT_EQ(reliability::ExpectAllThereAndNothingLeft(c, count, "after the writer"), 0);
  EXPECT_GT(met, 0) << runs << " runs";  // the runs did meet the writer at work
}

// Two copies that find the TempMail base missing create it at once: one
// makes it, the other opens what the first made, and both run.
TEST(ConcurrencyTest, TwoCopiesCreatingAMissingTempMailBothRun) {
  testutil::TempDir tmp;
  const std::string dir = tmp.path();
  for (int round = 0; round < 24; ++round) {
    const std::string base = (round % 2 ? "@" : "$") + dir + "/temp" + std::to_string(round) + "/net";
    SCOPED_TRACE(base);
    for (const char* run : {"/runA", "/runB"})
      testutil::WriteFile(dir + run + "/bravik.cfg", "Address: 2:5020/1\nCreateMissingBase\nTempMail: " + base + "\n");
    RunBothAtOnce(dir);
  }
}

}  // namespace
