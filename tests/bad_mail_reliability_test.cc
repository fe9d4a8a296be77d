// A bad message that cannot be stored in the bad-mail base (the disk is
// full): it stays where it is, and the error names the message and the
// base it was meant for, not a temporary file. Run in-process with the
// program's own start-up and a failing write.
#include <gtest/gtest.h>

#include <string>

#include "bases/msg_test_files.h"
#include "core/platform.h"
#include "tests/helpers/test_util.h"
#include "tests/reliability_util.h"

namespace {

using testutil::Exists;
using testutil::WriteFile;

class BadMailTest : public testutil::BravikTest {
 protected:
  void TearDown() override {
    platform::SetFaultPlan({});
    BravikTest::TearDown();
  }
};

TEST_F(BadMailTest, AFailedMoveNamesTheMessageAndTheBase) {
  int failed = 0;
  // The write that fails moves along the run until the move succeeds.
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    std::filesystem::remove_all(tmp.Path("net"));
    std::filesystem::remove_all(tmp.Path("bad"));
    WriteFile(tmp.Path("bad/.keep"), "");
    WriteFile(tmp.Path("net/1.msg"), "bad");  // shorter than a header
    std::filesystem::last_write_time(tmp.Path("net/1.msg"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    WriteFile(tmp.Path("bravik.cfg"),
              testutil::BaseConfig() + "BadMessages: MOVE bad\nScanDir: net\nMask: * * * * * *\nAction: Ignore\n");
    testutil::LogCapture log;
    const int status = reliability::RunHere(tmp.path(), false, {.failWriteAt = n});
    EXPECT_EQ(log.console.find(".bravik-"), std::string::npos) << log.console;
    if (Exists(tmp.Path("bad/1.msg"))) {
      EXPECT_FALSE(Exists(tmp.Path("net/1.msg")));
      EXPECT_EQ(status, 0);
      continue;
    }
    ++failed;
    EXPECT_EQ(status, 1) << "a bad message that could not be moved";
    EXPECT_EQ(testutil::ReadFile(tmp.Path("net/1.msg")), "bad");
    EXPECT_NE(log.console.find("Unable to move bad message net/1.msg to bad/, it stays where it is.\n"),
              std::string::npos)
        << log.console;
    // The write that failed is named: the bad-mail base's, or the step
    // log's that comes before it (one entry, or the log itself).
    EXPECT_TRUE(log.console.find("Unable to write message 'bad/', Errno: 28 (No space left on device)\n") !=
                    std::string::npos ||
                log.console.find(".bvl. Errno: 28 (No space left on device)\n") != std::string::npos ||
                log.console.find("Unable to create the step log in bravik-state: No space left on device\n") !=
                    std::string::npos)
        << log.console;
  }
  RecordProperty("runs_the_fault_stopped", failed);
  EXPECT_GE(failed, 1);
}

}  // namespace
