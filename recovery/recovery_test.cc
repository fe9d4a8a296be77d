#include "recovery/recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bases/msg_dir_base.h"
#include "bases/msg_test_files.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "recovery/fingerprint.h"
#include "recovery/step_log.h"
#include "tests/helpers/test_util.h"

namespace {

using recovery::LogEntry;
using recovery::Mark;

class RecoveryTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    Cfg().stateDir = tmp.Path("state");
    places.bases = {"$" + tmp.Path("base/net"), "##" + tmp.Path("in") + "/*.pkt!*:*/*.*", tmp.Path("netmail/")};
    places.dirs = {tmp.Path("out")};
  }

  std::vector<std::string> Logs() const {
    std::vector<platform::DirEntry> e;
    platform::ListDir(tmp.Path("state"), "*.bvl", e);
    std::vector<std::string> out;
    for (const auto& d : e) out.push_back(tmp.Path("state/" + d.name));
    return out;
  }

  // A log a dead copy left: its intent and outcomes, nothing done.
  std::string DeadLog(const std::vector<LogEntry>& entries) {
    platform::MakeOwnDir(tmp.Path("state"));
    std::string bytes = "BVLOG1\n";
    for (const LogEntry& e : entries) bytes += recovery::EncodeEntry(e);
    const std::string path = tmp.Path("state/run-1-1-00000000.bvl");
    testutil::WriteFile(path, bytes);
    return path;
  }

  testutil::TempDir tmp;
  recovery::Places places;
};

// A record may name only the configured places: the files of a Squish base,
// the packets of a packet base's directory, a *.MSG directory, the outbound
// and its zone directories; never a neighbour whose name merely begins the
// same.
TEST_F(RecoveryTest, RecordsNameOnlyConfiguredPlaces) {
  places.dirs.push_back(tmp.Path("out") + ".");
  ASSERT_EQ(1, recovery::Steps().Start(places));
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {tmp.Path("base/net.sqd"), true},       {tmp.Path("base/net"), true},
      {tmp.Path("base/network.sqd"), false},  {tmp.Path("in/1.pkt"), true},
      {tmp.Path("inbox/1.pkt"), false},       {tmp.Path("netmail/3.msg"), true},
      {tmp.Path("out/139c0001.out"), true},   {tmp.Path("out.002/00020001.out"), true},
      {tmp.Path("outside/x"), false},         {"/etc/crontab", false},
      {tmp.Path("out/../etc/passwd"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(recovery::Steps().Allowed(c.path), c.allowed) << c.path;
}

// A torn last entry is dropped; the whole entries before it stay.
TEST_F(RecoveryTest, TornTailIsDropped) {
  Record r;
  r.Add("kind", "move");
  std::string bytes = "BVLOG1\n" + recovery::EncodeEntry(LogEntry{Mark::Intent, 1, r});
  const std::string second = recovery::EncodeEntry(LogEntry{Mark::Done, 1, {}});
  bytes += second.substr(0, second.size() - 3);
  std::vector<LogEntry> entries;
  ASSERT_TRUE(recovery::DecodeLog(bytes, entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*entries[0].fields.Get("kind"), "move");
  EXPECT_FALSE(recovery::DecodeLog(std::string(64, '\0'), entries));
}

// A dead copy's log whose steps are all settled goes; a live copy's log (its
// lock held) and a damaged one are left, and neither stops the run.
TEST_F(RecoveryTest, DeadLogsAreSettledLiveAndDamagedOnesLeft) {
  Record unknown;
  unknown.Add("kind", "move");
  unknown.Add("source-base", tmp.Path("netmail/"));
  unknown.Add("source-msg", "1.msg");
  unknown.Add("target", tmp.Path("netmail/"));
  const std::string dead = DeadLog({LogEntry{Mark::Intent, 1, unknown}});
  platform::MakeDirs(tmp.Path("netmail"));  // the move's target holds nothing: the message stays
  testutil::WriteFile(tmp.Path("state/run-2-2-00000000.bvl"), std::string(40, '\x7f'));
  platform::File live = platform::OpenOwn(tmp.Path("state/run-3-3-00000000.bvl"), true);
  ASSERT_TRUE(live.IsOpen() && live.Write("BVLOG1\n") && live.TryLockWhole());
  testutil::LogCapture log;
  ASSERT_EQ(1, recovery::Steps().Start(places));
  EXPECT_FALSE(testutil::Exists(dead));
  EXPECT_TRUE(testutil::Exists(tmp.Path("state/run-2-2-00000000.bvl")));
  EXPECT_TRUE(testutil::Exists(tmp.Path("state/run-3-3-00000000.bvl")));
  EXPECT_NE(log.console.find("is damaged and is left as it is"), std::string::npos) << log.console;
  recovery::Steps().Finish();
  EXPECT_EQ(Logs().size(), 2u);  // this run's own log went with its clean end
}

// A log that is a link, or not a regular file, is refused with a line.
TEST_F(RecoveryTest, LinkedLogIsRefused) {
  platform::MakeOwnDir(tmp.Path("state"));
  testutil::WriteFile(tmp.Path("victim"), "keep");
  std::filesystem::create_symlink(tmp.Path("victim"), tmp.Path("state/run-1-1-00000000.bvl"));
  testutil::LogCapture log;
  ASSERT_EQ(1, recovery::Steps().Start(places));
  EXPECT_NE(log.console.find("refused"), std::string::npos) << log.console;
  EXPECT_EQ(testutil::ReadFile(tmp.Path("victim")), "keep");
}

// The read-only modes say what a run would settle and change nothing.
TEST_F(RecoveryTest, DryRunOnlySaysWhatWouldBeSettled) {
  Record r;
  r.Add("kind", "move");
  const std::string dead = DeadLog({LogEntry{Mark::Intent, 7, r}});
  const std::string before = testutil::ReadFile(dead);
  ::Run().dryRun = true;
  testutil::LogCapture log;
  ASSERT_EQ(1, recovery::Steps().Start(places));
  EXPECT_NE(log.console.find("A run would first settle 1 step(s)"), std::string::npos) << log.console;
  recovery::Steps().Finish();
  EXPECT_EQ(testutil::ReadFile(dead), before);
  EXPECT_EQ(Logs().size(), 1u);
}

// A move whose source the configuration no longer names is settled under
// the places of the run that logged it; a log that does not name the place
// leaves the message alone.
TEST_F(RecoveryTest, StepIsSettledUnderThePlacesOfTheRunThatLoggedIt) {
  for (bool named : {true, false}) {
    SCOPED_TRACE(named);
    const std::string gone = tmp.Path(named ? "gone" : "elsewhere");
    msgtest::RawHeader h;
    h.subject = "Moved";
    platform::MakeDirs(gone);
    msgtest::WriteBytes(gone + "/1.msg", msgtest::MsgBytes(h, "Hello\r"));
    MsgDirBase base;
    ASSERT_EQ(base.Set(gone, kBaseScan), 1);
    ASSERT_EQ(base.Rewind(), 1);
    cMSG m;
    ASSERT_EQ(base.ReadMsg(m), 1);
    base.Reset();
    // The killed run wrote it into the target.
    platform::MakeDirs(tmp.Path("archive"));
    std::filesystem::copy_file(gone + "/1.msg", tmp.Path("archive/1.msg"),
                               std::filesystem::copy_options::overwrite_existing);
    Record own, move;
    own.Add("kind", recovery::kPlaces);
    own.Add("place", tmp.Path("gone"));
    own.Add("place", tmp.Path("archive"));
    move.Add("kind", recovery::kMove);
    move.Add("source-base", gone);
    move.Add("source-msg", "1.msg");
    move.Add("source-fp", recovery::Fingerprint(m));
    move.Add("target", tmp.Path("archive"));
    Record written;
    written.Add("what", recovery::kWritten);
    DeadLog({LogEntry{Mark::Intent, 0, own}, LogEntry{Mark::Intent, 1, move}, LogEntry{Mark::Outcome, 1, written}});
    testutil::LogCapture log;
    ASSERT_EQ(1, recovery::Steps().Start(places));
    EXPECT_EQ(testutil::Exists(gone + "/1.msg"), !named) << log.console;
    if (!named) {
      EXPECT_NE(log.console.find("which the configuration does not name"), std::string::npos);
    }
    recovery::ResetRecovery();
    std::filesystem::remove_all(tmp.Path("state"));
  }
}

// A state directory where mailers or other systems write is refused.
TEST_F(RecoveryTest, StateDirectoryInTheOutboundIsRefused) {
  Cfg().stateDir = tmp.Path("out/state");
  testutil::LogCapture log;
  EXPECT_EQ(0, recovery::Steps().Start(places));
  EXPECT_NE(log.console.find("which mailers and other programs write"), std::string::npos) << log.console;
}

}  // namespace
