// Unpacking into a JAM or Squish base while writes fail: the platform's
// fault plan fails the Nth write of a -u run (for every N until runs no
// longer meet the fault). A write that fails inside a batch undoes the
// whole batch: after the run every message is whole in its packet or in
// the base (the base walked by an independent checker, its journal empty),
// and a run without faults then finishes the work with no message twice.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/log_stream.h"
#include "core/platform.h"
#include "tests/helpers/test_util.h"
#include "tests/reliability_util.h"

namespace {

namespace fs = std::filesystem;
using reliability::Census;

struct BaseKind {
  const char* name;
  char prefix;
};

class UnpackFullDiskTest : public ::testing::TestWithParam<BaseKind> {
 protected:
  void TearDown() override { platform::SetFaultPlan({}); }

  static constexpr int kMessages = 40;

  // Two nodes' packets of 20 messages each: one batch each.
  void Setup(const std::string& dir) {
    testutil::WriteFile(dir + "/bravik.cfg",
                        "Address: 2:5020/1\nOutbound: out\nKillRoutedMessage: Always\nScanDir: netmail\n"
                        "Mask: * * * * * *\nAction: Route Normal %\n");
    reliability::NetmailSpec spec;
    spec.nodes = 2;
    spec.fill = 100;
    reliability::WriteNetmail(dir + "/netmail", 1, kMessages, spec);
    {
      testutil::LogCapture quiet;
      ASSERT_EQ(reliability::RunHere(dir), 0);
    }
    fs::create_directories(dir + "/temp");
    testutil::WriteFile(dir + "/bravik.cfg", std::string("Address: 2:5020/1\nOutbound: out\nCreateMissingBase\n"
                                                         "TempMail: ") +
                                                 GetParam().prefix + "temp/net\n");
    testutil::LogCapture quiet;
    ASSERT_EQ(reliability::RunHere(dir), 0);  // makes the base
  }
  void Count(const std::string& dir, Census& c) {
    if (GetParam().prefix == '@') {
      reliability::CountJam(dir + "/temp/net", c);
    } else {
      reliability::CountSquish(dir + "/temp/net", c);
    }
    reliability::CountOutbound(dir + "/out", c);
    // A claim whose rest could not be put back keeps its record until a
    // later run resumes it.
    std::erase_if(c.others, [](const std::string& f) {
      return f.ends_with(".bvj") && fs::exists(f.substr(0, f.size() - 4) + ".bvu");
    });
  }
  // Every message there, nothing damaged or left over; how many twice.
  int Check(const Census& c, const std::string& when) {
    return reliability::ExpectAllThereAndNothingLeft(c, kMessages, when);
  }
};

TEST_P(UnpackFullDiskTest, FailingWriteUndoesTheBatch) {
  int faulty = 0, twice = 0;
  for (int n = 1, clean = 0; n < 1000 && clean < 15 && !HasFailure(); ++n) {
    testutil::TempDir tmp;
    const std::string dir = tmp.path();
    ASSERT_NO_FATAL_FAILURE(Setup(dir));
    std::string console;
    int status = 0;
    {
      testutil::LogCapture log;
      platform::FaultPlan plan;
      plan.failWriteAt = n;
      status = reliability::RunHere(dir, true, plan);
      console = log.console;
    }
    const std::string when = "write " + std::to_string(n) + " failed";
    Census c;
    Count(dir, c);
    Check(c, when);
    const bool done = c.inPackets.empty();
    const bool reported = console.find("Unable") != std::string::npos || console.find("rror") != std::string::npos;
    if (!done) {
      ++faulty;
      EXPECT_TRUE(reported) << when << ": nothing reported:\n" << console;
      EXPECT_EQ(status, 1) << when << ":\n" << console;
    }
    clean = done && !reported ? clean + 1 : 0;
    {
      testutil::LogCapture quiet;
      EXPECT_EQ(reliability::RunHere(dir, true), 0);
    }
    Census after;
    Count(dir, after);
    EXPECT_TRUE(after.inPackets.empty()) << when << ": a run without faults did not finish";
    twice += Check(after, when + ", then a run without faults");
  }
  EXPECT_GT(faulty, 0);
  EXPECT_EQ(twice, 0);
  std::printf("-u into %s: %d runs with a failing write, 0 lost, %d twice\n", GetParam().name, faulty, twice);
}

INSTANTIATE_TEST_SUITE_P(Bases, UnpackFullDiskTest, ::testing::Values(BaseKind{"JAM", '@'}, BaseKind{"Squish", '$'}),
                         [](const ::testing::TestParamInfo<BaseKind>& i) { return std::string(i.param.name); });

}  // namespace
