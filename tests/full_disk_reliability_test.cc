// Full disks and failing writes: routing, unpacking, moving and copying
// with the platform's fault plan failing the Nth write, rename or close (for
// every N until a run no longer meets the fault), and as real runs of the
// program under a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) so that
// writes fail halfway. The failing action reports its error, the scan
// stops, and no message is lost or damaged: packets are restored, source
// messages stay, and a run without the fault then finishes the work.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log_stream.h"
#include "core/platform.h"
#include "tests/helpers/test_util.h"
#include "tests/reliability_util.h"

namespace {

namespace fs = std::filesystem;
using reliability::Census;

// Which call of the platform layer fails.
enum class Fault { Write, Rename, Close };

platform::FaultPlan PlanFor(Fault f, int n) {
  platform::FaultPlan p;
  (f == Fault::Write ? p.failWriteAt : f == Fault::Rename ? p.failRenameAt : p.failCloseAt) = n;
  return p;
}

const char* Name(Fault f) { return f == Fault::Write ? "write" : f == Fault::Rename ? "rename" : "close"; }

class FullDiskTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetFaultPlan({}); }

  // Fails the Nth call of the kind for N = 1, 2, ... in a fresh copy of the
  // setup each time, until 25 runs in a row finish the work without an error
  // (the fault then comes after the last call, or where it does no harm:
  // closing a file that was only read). After each run every message must
  // be there; a run that did not finish must have reported an error; then a
  // run without faults must finish the work. Returns the number of runs
  // that did not finish.
  struct Sweep {
    std::function<void(const std::string&)> setup;  // makes the directory
    bool unpack = false;
    int messages = 0;
    std::function<void(const std::string&, Census&)> count;
    std::function<bool(const std::string&, const Census&)> done;  // the work in the directory is finished
    int maxTwice = 0;                                             // messages that may end up twice
  };
  int RunSweep(const Sweep& s, Fault kind, int* twiceTotal) {
    int faulty = 0;
    for (int n = 1, clean = 0; n < 5000 && clean < 25 && !HasFailure(); ++n) {
      testutil::TempDir tmp;
      s.setup(tmp.path());
      std::string console;
      int status = 0;
      {
        testutil::LogCapture log;
        status = reliability::RunHere(tmp.path(), s.unpack, PlanFor(kind, n));
        console = log.console;
      }
      EXPECT_TRUE(status == 0 || status == 1) << status;
      Census c;
      s.count(tmp.path(), c);
      const std::string when = std::string(Name(kind)) + " " + std::to_string(n) + " failed";
      reliability::ExpectAllThereAndNothingLeft(c, s.messages, when);
      const bool done = s.done(tmp.path(), c);
      const bool reported = console.find("rror") != std::string::npos || console.find("Unable") != std::string::npos;
      if (!done) {
        ++faulty;
        EXPECT_TRUE(reported) << when << ": nothing reported:\n" << console;
        EXPECT_EQ(status, 1) << when << ": unfinished work ended with status 0:\n" << console;
      }
      clean = done && !reported ? clean + 1 : 0;
      {
        testutil::LogCapture quiet;
        EXPECT_EQ(reliability::RunHere(tmp.path(), s.unpack), 0);
      }
      Census after;
      s.count(tmp.path(), after);
      EXPECT_TRUE(s.done(tmp.path(), after)) << when << ": a run without faults did not finish";
      const int twice =
          reliability::ExpectAllThereAndNothingLeft(after, s.messages, when + ", then a run without faults");
      EXPECT_LE(twice, s.maxTwice) << when;
      *twiceTotal += twice;
    }
    return faulty;
  }
};

constexpr const char* kRouteConfig =
    "Address: 2:5020/1\n"
    "Outbound: out\n"
    "FileInbound: files\n"
    "KillRoutedMessage: Always\n"
    "ScanDir: netmail\n"
    "Mask: * * * * * *\n"
    "Action: Route Normal %\n";

// Messages 13..16 already lie in packets of two of the three nodes, so that
// both fresh and existing packets are written; messages 11 and 12 are file
// attaches (their files go into the nodes' file lists).
void RouteSetup(const std::string& dir) {
  testutil::WriteFile(dir + "/bravik.cfg", kRouteConfig);
  fs::create_directories(dir + "/out");
  testutil::WriteFile(dir + "/files/a.zip", "a");
  reliability::NetmailSpec spec;
  spec.nodes = 2;
  reliability::WriteNetmail(dir + "/netmail", 13, 4, spec);
  {
    testutil::LogCapture quiet;
    reliability::RunHere(dir);
  }
  spec.nodes = 3;
  reliability::WriteNetmail(dir + "/netmail", 1, 10, spec);
  spec.attach = [&dir](int) { return dir + "/files/a.zip"; };
  reliability::WriteNetmail(dir + "/netmail", 11, 2, spec);
}

void RouteCount(const std::string& dir, Census& c) {
  reliability::CountBase(dir + "/netmail", c);
  reliability::CountOutbound(dir + "/out", c);
}

TEST_F(FullDiskTest, RoutingWithFailingWritesRenamesAndCloses) {
  Sweep s;
  s.setup = RouteSetup;
  s.messages = 16;
  s.count = RouteCount;
  s.done = [](const std::string&, const Census& c) { return c.inBases.empty(); };
  int twice = 0;
  for (Fault f : {Fault::Write, Fault::Rename, Fault::Close}) {
    const int faulty = RunSweep(s, f, &twice);
    EXPECT_GT(faulty, 0) << Name(f);
    std::printf("routing: %d runs with a failing %s\n", faulty, Name(f));
  }
  EXPECT_EQ(twice, 0);
}

// The outbound holds the packets of 12 messages (two of them file
// attaches, listed in the nodes' file lists); -u takes them apart into the
// TempMail base.
void UnpackSetup(const std::string& dir) {
  RouteSetup(dir);
  {
    testutil::LogCapture quiet;
    reliability::RunHere(dir);
  }
  testutil::WriteFile(dir + "/bravik.cfg", "Address: 2:5020/1\nOutbound: out\nFileInbound: files\nTempMail: temp\n");
  fs::create_directories(dir + "/temp");
}

// A packet claimed for unpacking whose rest could not be put back (the
// fault hit that write too) keeps its record until a later run resumes it.
void KeepClaimRecords(Census& c) {
  std::erase_if(c.others, [](const std::string& f) {
    return f.ends_with(".bvj") && fs::exists(f.substr(0, f.size() - 4) + ".bvu");
  });
}

void UnpackCount(const std::string& dir, Census& c) {
  reliability::CountBase(dir + "/temp", c);
  reliability::CountOutbound(dir + "/out", c);
  KeepClaimRecords(c);
}

TEST_F(FullDiskTest, UnpackingWithFailingWritesRenamesAndCloses) {
  Sweep s;
  s.setup = UnpackSetup;
  s.unpack = true;
  s.messages = 16;
  s.count = UnpackCount;
  s.done = [](const std::string&, const Census& c) { return c.inPackets.empty(); };
  // A packet that cannot be rewritten without the messages already
  // unpacked stays whole: those messages are then unpacked twice.
  s.maxTwice = 16;
  int twice = 0;
  for (Fault f : {Fault::Write, Fault::Rename, Fault::Close}) {
    const int faulty = RunSweep(s, f, &twice);
    EXPECT_GT(faulty, 0) << Name(f);
    std::printf("unpacking: %d runs with a failing %s\n", faulty, Name(f));
  }
  std::printf("unpacking: %d messages unpacked twice\n", twice);
}

// -u into a Squish or JAM base, whose messages go in as batches: a write
// that fails inside a batch undoes the whole batch, so every message is
// whole in its packet or in the base (walked by the independent checkers),
// and a run without faults then finishes the work with no message twice.
// Two nodes' packets of 20 messages each: one batch each.
void BaseUnpackSetup(const std::string& dir, char prefix) {
  testutil::WriteFile(dir + "/bravik.cfg",
                      "Address: 2:5020/1\nOutbound: out\nKillRoutedMessage: Always\nScanDir: netmail\n"
                      "Mask: * * * * * *\nAction: Route Normal %\n");
  fs::create_directories(dir + "/out");
  reliability::NetmailSpec spec;
  spec.nodes = 2;
  spec.fill = 100;
  reliability::WriteNetmail(dir + "/netmail", 1, 40, spec);
  {
    testutil::LogCapture quiet;
    ASSERT_EQ(reliability::RunHere(dir), 0);
  }
  fs::create_directories(dir + "/temp");
  testutil::WriteFile(
      dir + "/bravik.cfg",
      std::string("Address: 2:5020/1\nOutbound: out\nCreateMissingBase\nTempMail: ") + prefix + "temp/net\n");
  testutil::LogCapture quiet;
  ASSERT_EQ(reliability::RunHere(dir), 0);  // makes the base
}

TEST_F(FullDiskTest, UnpackingIntoSquishAndJamWithFailingWritesUndoesTheBatch) {
  for (const char prefix : {'@', '$'}) {
    const char* name = prefix == '@' ? "JAM" : "Squish";
    Sweep s;
    s.setup = [prefix](const std::string& dir) { BaseUnpackSetup(dir, prefix); };
    s.unpack = true;
    s.messages = 40;
    s.count = [prefix](const std::string& dir, Census& c) {
      reliability::CountNamed(prefix + dir + "/temp/net", c);
      reliability::CountOutbound(dir + "/out", c);
      KeepClaimRecords(c);
    };
    s.done = [](const std::string&, const Census& c) { return c.inPackets.empty(); };
    int twice = 0;
    const int faulty = RunSweep(s, Fault::Write, &twice);
    EXPECT_GT(faulty, 0) << name;
    EXPECT_EQ(twice, 0) << name;
    std::printf("-u into %s: %d runs with a failing write, %d twice\n", name, faulty, twice);
  }
}

// Move and Copy into another *.MSG base: a message that cannot be written
// into the target stays in its base, and the target holds no torn message.
TEST_F(FullDiskTest, MoveAndCopyWithFailingWritesRenamesAndCloses) {
  for (const char* action : {"Move", "Copy"}) {
    Sweep s;
    s.setup = [action](const std::string& dir) {
      testutil::WriteFile(dir + "/bravik.cfg", std::string("Address: 2:5020/1\nScanDir: netmail\nMask: * * * * * *\n"
                                                           "Action: ") +
                                                   action + " archive\n");
      reliability::WriteNetmail(dir + "/netmail", 1, 12);
      fs::create_directories(dir + "/archive");
    };
    s.messages = 12;
    const bool move = std::string(action) == "Move";
    s.count = [](const std::string& dir, Census& c) {
      reliability::CountBase(dir + "/netmail", c);
      reliability::CountBase(dir + "/archive", c);
    };
    // Moved: the source base is empty. Copied: the archive holds every
    // message (a run without faults copies all of them once more).
    s.done = [move](const std::string& dir, const Census&) {
      Census part;
      reliability::CountBase(dir + (move ? "/netmail" : "/archive"), part);
      return move ? part.inBases.empty() : part.inBases.size() == 12;
    };
    s.maxTwice = move ? 0 : 12;
    int twice = 0;
    for (Fault f : {Fault::Write, Fault::Rename, Fault::Close}) {
      const int faulty = RunSweep(s, f, &twice);
      std::printf("%s: %d runs with a failing %s\n", action, faulty, Name(f));
    }
  }
}

// The busy flag is taken by renaming the temporary flag: only an existing
// flag makes the node busy, a rename that fails for another reason is an
// error that stops the scan.
TEST_F(FullDiskTest, FailingRenameOfTheBusyFlagIsAnErrorNotABusyNode) {
  testutil::TempDir tmp;
  RouteSetup(tmp.path());
  std::string console;
  {
    testutil::LogCapture log;
    reliability::RunHere(tmp.path(), false, PlanFor(Fault::Rename, 1));
    console = log.console;
  }
  EXPECT_EQ(console.find("is Busy now."), std::string::npos) << console;
  EXPECT_NE(console.find("Error routing message"), std::string::npos) << console;
  Census c;
  RouteCount(tmp.path(), c);
  EXPECT_EQ(c.inBases.size(), 12u);
  EXPECT_TRUE(c.flags.empty());
}

// Real runs of the program under a file-size limit: a write that would
// make a file larger than the limit fails (EFBIG; SIGXFSZ is ignored), as on
// a disk that fills up while the program writes. Routing, then unpacking,
// each for a range of limits; after each limited run every message is there
// and whole, and a run without the limit finishes the work.
TEST_F(FullDiskTest, RoutingAndUnpackingUnderAFileSizeLimit) {
  const std::vector<uint64_t> limits = {1, 59, 60, 61, 200, 400, 700, 1000, 1500, 3000, 6000, 12000};
  int stopped = 0, twice = 0;
  for (uint64_t limit : limits) {
    testutil::TempDir tmp;
    const std::string dir = tmp.path();
    testutil::WriteFile(dir + "/bravik.cfg", kRouteConfig);
    fs::create_directories(dir + "/out");
    fs::create_directories(dir + "/files");
    reliability::NetmailSpec small, large;
    small.fill = 100;
    large.fill = 900;
    reliability::WriteNetmail(dir + "/netmail", 1, 10, small);
    reliability::WriteNetmail(dir + "/netmail", 11, 10, large);
    reliability::RunOptions run;
    run.args = {"-c", "bravik.cfg"};
    run.fileSizeLimit = limit;
    const std::string when = "routing, limit " + std::to_string(limit);
    const int status = reliability::RunToEnd(dir, run);
    const std::string out = reliability::Output(dir);
    Census c;
    RouteCount(dir, c);
    reliability::ExpectAllThereAndNothingLeft(c, 20, when);
    EXPECT_EQ(status, c.inBases.empty() ? 0 : 1) << when;
    if (!c.inBases.empty()) {
      ++stopped;
      EXPECT_NE(out.find("Error routing message"), std::string::npos) << when << ":\n" << out;
    }
    run.fileSizeLimit = 0;
    EXPECT_EQ(reliability::RunToEnd(dir, run), 0);
    Census routed;
    RouteCount(dir, routed);
    EXPECT_TRUE(routed.inBases.empty()) << when;
    EXPECT_EQ(reliability::ExpectAllThereAndNothingLeft(routed, 20, when + ", then without the limit"), 0);

    // The packets taken apart again under the same limit.
    testutil::WriteFile(dir + "/bravik.cfg", "Address: 2:5020/1\nOutbound: out\nTempMail: temp\n");
    fs::create_directories(dir + "/temp");
    run.args = {"-c", "bravik.cfg", "-u"};
    run.fileSizeLimit = limit;
    const std::string unpackWhen = "unpacking, limit " + std::to_string(limit);
    const int unpackStatus = reliability::RunToEnd(dir, run);
    Census u;
    UnpackCount(dir, u);
    reliability::ExpectAllThereAndNothingLeft(u, 20, unpackWhen);
    EXPECT_EQ(unpackStatus, u.inPackets.empty() ? 0 : 1) << unpackWhen;
    if (!u.inPackets.empty()) {
      ++stopped;
      const std::string uout = reliability::Output(dir);
      // The write that failed is named: a message's, or the step log's
      // that must come before it.
      EXPECT_NE(uout.find("Unable to write "), std::string::npos) << unpackWhen << ":\n" << uout;
    }
    run.fileSizeLimit = 0;
    EXPECT_EQ(reliability::RunToEnd(dir, run), 0);
    Census unpacked;
    UnpackCount(dir, unpacked);
    EXPECT_TRUE(unpacked.inPackets.empty()) << unpackWhen;
    twice += reliability::ExpectAllThereAndNothingLeft(unpacked, 20, unpackWhen + ", then without the limit");
  }
  EXPECT_GT(stopped, 0);
  std::printf("file-size limit: %zu limits, %d runs stopped by it, %d messages unpacked twice\n", limits.size(),
              stopped, twice);
}

}  // namespace
