/*
 * Drives the scan loop over real message directories and judges it by its result, its log lines
 * and the files left on disk. The first group of tests calls the scan in this process after
 * parsing configuration lines; the second writes a configuration file and starts the program
 * itself, to see its exit status and log file. Flag files named with '#' often serve as markers: a
 * scan that runs to its end removes its flag, so one still present shows a ScanDir that ended
 * early or was not reached.
 */
#include "scan/scan_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/state.h"
#include "bases/msg_dir_base.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "scan/scan_dir.h"
#include "scan/scan_test_fixture.h"

namespace {

using scantest::LinesInOrder;

class ScanAllTest : public scantest::ScanTest {};

const std::string kDashes38(38, '-');

// Four ScanDirs take different ways through Scan: a '#' flag that exists lets the scan run, a
// second one guards an empty base, a '!' flag that exists forbids the scan, and a plain flag that
// is absent does so too. None of these is a failure, so the loop goes on to the last and returns
// 1.
TEST_F(ScanAllTest, FlagFilesAndBasesWithoutWork) {
  std::string withMsgs = Dir("a"), empty = Dir("b"), stopped = Dir("c"), plain = Dir("d");
  PutMsg(withMsgs + "/1.msg");
  PutMsg(stopped + "/1.msg");
  testutil::WriteFile(tmp.Path("hash1"), "");
  testutil::WriteFile(tmp.Path("hash2"), "");
  testutil::WriteFile(tmp.Path("stop"), "");
  Parse("ScanDir: " + withMsgs + " Flag #" + tmp.Path("hash1"));
  Parse("ScanDir: " + empty + " Flag #" + tmp.Path("hash2"));
  Parse("ScanDir: " + stopped + " Flag !" + tmp.Path("stop"));
  Parse("ScanDir: " + plain + " Flag " + tmp.Path("absent"));
  // The dashes and the lines about single messages are written at Level(105) and do not show at
  // the default level.
  SetLogLevel(5);
  testutil::LogCapture log;
  EXPECT_EQ(ScanAll(), 1);
  EXPECT_TRUE(
      LinesInOrder(log.console, {"", "Scanning message base " + withMsgs + "/", kDashes38, "No masks in scandir.", "",
                                 "Scanning message base " + empty + "/", kDashes38, "Base is empty.", "",
                                 "Scanning message base " + stopped + "/", kDashes38, "Wrong flag for this base.", "",
                                 "Scanning message base " + plain + "/", kDashes38, "Wrong flag for this base."}));
  EXPECT_EQ(log.console.find("Current message:"), std::string::npos);  // no masks: nothing read
  // DeleteHashFlag comes near the end of Scan; the empty base has returned at Rewind, before
  // reaching it.
  EXPECT_FALSE(testutil::Exists(tmp.Path("hash1")));                   // scanned: the flag is used up
  EXPECT_TRUE(testutil::Exists(tmp.Path("hash2")));                    // empty base: kept
  EXPECT_TRUE(testutil::Exists(tmp.Path("stop")));
}

TEST_F(ScanAllTest, EveryMessageIsReadInTurn) {
  std::string d = Dir("net");
  PutMsg(d + "/1.msg");
  // The gap at 2 and the upper-case extension check that the walk follows the files present, not a
  // count.
  PutMsg(d + "/3.MSG");
  Parse("ScanDir: " + d);
  // A mask without actions is enough to have the messages read; without one Scan ends at "No masks
  // in scandir."
  Parse("Mask: * * * * * *");
  SetLogLevel(5);
  testutil::LogCapture log;
  EXPECT_EQ(ScanAll(), 1);
  EXPECT_TRUE(LinesInOrder(
      log.console,
      {"Scanning message base " + d + "/", kDashes38, "", "Current message: " + d + "/1.msg", "Message is not Empty",
       "", "Current message: " + d + "/3.MSG", "Message is not Empty", "No more messages."}));
}

TEST_F(ScanAllTest, LockedAndHalfWrittenMessagesAreSkipped) {
  std::string d = Dir("net");
  for (int i : {1, 2, 4}) PutMsg(d + "/" + std::to_string(i) + ".msg");
  msgtest::WriteBytes(d + "/3.msg", "being written");  // short, but just now
  Parse("ScanDir: " + d);
  Parse("Mask: * * * * * *");

  // Another process holds a lock on message 2 while the scan runs.
  testutil::LockHolder holder(d + "/2.msg", true);
  // Without the lock message 2 would be read like its neighbours and the expected log line would
  // be missing.
  ASSERT_TRUE(holder.held());
  SetLogLevel(5);
  testutil::LogCapture log;
  int result = ScanAll();  // without BadMessages: a bad message would end the process
  holder.Release();

  EXPECT_EQ(result, 1);
  EXPECT_TRUE(LinesInOrder(
      log.console,
      {"Current message: " + d + "/1.msg", "Message is not Empty", "Current message: " + d + "/2.msg",
       "Message " + d + "/2.msg Locked by another process.", "Current message: " + d + "/3.msg",
       "Message '" + d + "/3.msg' is shorter than a message header and still being written; tried again next run",
       "Current message: " + d + "/4.msg", "Message is not Empty", "No more messages."}));
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(testutil::Exists(d + "/" + std::to_string(i) + ".msg"));
}

// A base whose scan cannot start.
class UnopenableBase : public MsgDirBase {
 public:
  // Makes Scan fail before its heading is logged; the rest is inherited, so the base can still be
  // given a name with Set.
  int Open() override { return 0; }
};

TEST_F(ScanAllTest, TheFirstFailingScanDirEndsTheLoop) {
  std::string a = Dir("a"), b = Dir("b"), c = Dir("c");
  for (const std::string& d : {a, b, c}) PutMsg(d + "/1.msg");
  for (const char* f : {"fa", "fc"}) testutil::WriteFile(tmp.Path(f), "");
  Parse("ScanDir: " + a + " Flag #" + tmp.Path("fa"));
  Parse("ScanDir: " + b);
  Parse("ScanDir: " + c + " Flag #" + tmp.Path("fc"));
  ScanDir& second = *ScanDirs().list[1];
  auto broken = std::make_unique<UnopenableBase>();
  ASSERT_EQ(broken->Set(b, kBaseScan), 1);
  // The plain pointer beside the owner does not follow it and must be set anew, or Scan would not
  // use the new base.
  second.ownedBase = std::move(broken);
  second.base = second.ownedBase.get();

  testutil::LogCapture log;
  EXPECT_EQ(ScanAll(), 0);
  EXPECT_FALSE(testutil::Exists(tmp.Path("fa")));
  EXPECT_TRUE(testutil::Exists(tmp.Path("fc")));  // the third was not scanned
  EXPECT_EQ(log.console, "Scanning message base " + a + "/\n");
}

TEST_F(ScanAllTest, RenumberAfterTheScan) {
  std::string d = Dir("net");
  for (const char* n : {"3.MSG", "7.msg", "9.MSG"}) PutMsg(d + "/" + n);
  Parse("ScanDir: " + d + " RENUMBER");
  testutil::LogCapture log;
  EXPECT_EQ(ScanAll(), 1);
  EXPECT_TRUE(LinesInOrder(log.console, {"Scanning message base " + d + "/", "Renumber message base " + d + "/"}));
  for (const char* n : {"1.msg", "2.msg", "3.msg"}) EXPECT_TRUE(testutil::Exists(d + "/" + n)) << n;

  // A rename that fails stops the run.
  ResetAllState();
  SetLogLevel(2);
  PutMsg(d + "/5.msg");
  // Leaves 1, 3 and 5. 1.msg already has its number, so the first rename is 3.msg to 2.msg, and
  // failRenameAt = 1 makes that one fail.
  ASSERT_EQ(unlink((d + "/2.msg").c_str()), 0);
  Parse("ScanDir: " + d + " RENUMBER");
  Parse("ScanDir: " + d);
  platform::FaultPlan plan;
  plan.failRenameAt = 1;
  platform::SetFaultPlan(plan);
  log.console.clear();
  EXPECT_EQ(ScanAll(), 0);
  EXPECT_TRUE(LinesInOrder(log.console, {"Renumber message base " + d + "/", "Unable to rename '" + d + "/3.msg' to '" +
                                                                                 d + "/2.msg': Input/output error"}));
  // Searching from the Renumber line skips the heading of the first ScanDir; another heading after
  // it would mean that the second was scanned.
  EXPECT_EQ(log.console.find("Scanning message base", log.console.find("Renumber")), std::string::npos);
}

TEST_F(ScanAllTest, ABaseThatIsNotDueIsSkipped) {
  std::string d = Dir("net");
  PutMsg(d + "/1.msg");
  time_t now = time(nullptr);
  struct tm lt = platform::LocalTime(now);
  lt.tm_hour = 9;
  lt.tm_min = 0;
  lt.tm_sec = 0;
  // Lets mktime work out whether summer time applies; the result is 09:00 local time today, one
  // hour before the 10:00-11:00 window opens.
  lt.tm_isdst = -1;
  time_t nine = mktime(&lt);
  platform::SetClock([nine] { return nine; });
  Cfg().logFileName = tmp.Path("bravik.log");
  Parse("ScanDir: " + d + " Daily 10:00-11:00");
  Parse("Mask: * * * * * *");
  testutil::LogCapture log;
  EXPECT_EQ(ScanAll(), 1);
  EXPECT_EQ(log.console, "Scanning message base " + d + "/\nIt's not time yet for this base.\n");
}

TEST_F(ScanAllTest, DoWithRouteLendsTheBaseForOneMessage) {
  std::string d = Dir("net");
  PutMsg(d + "/1.msg");
  testutil::WriteFile(tmp.Path("routed"), "");
  Parse("ScanDir: " + d);
  Parse("ScanDir: @BeforeRoute Flag #" + tmp.Path("routed"));
  Parse("*Mask: * * * * * *");
  ScanDir& scanned = *ScanDirs().list[0];
  ScanDir& before = *BeforeRouteScanDir();
  // DoWithRoute expects a message that has been read already, so the test does the scan's part by
  // hand.
  ASSERT_EQ(scanned.base->Rewind(), 1);
  cMSG msg;
  ASSERT_EQ(scanned.base->ReadMsg(msg), 1);

  SetLogLevel(5);
  testutil::LogCapture log;
  EXPECT_EQ(before.DoWithRoute(*scanned.base, msg), 1);
  EXPECT_EQ(before.base, nullptr);  // given back
  EXPECT_FALSE(testutil::Exists(tmp.Path("routed")));
  EXPECT_TRUE(LinesInOrder(log.console, {"", "----- ScanDir::DoWithRoute -----", ""}));

  // It is never run while it holds a base.
  before.base = scanned.base;
  log.console.clear();
  EXPECT_EQ(before.DoWithRoute(*scanned.base, msg), 0);
  EXPECT_EQ(log.console, "Internal error. ScanDir::DoWithRoute _Base != NULL\n");
  // Scan returns at once only for a null base; with the borrowed one it would go on to open and
  // walk it.
  before.base = nullptr;

  // A special ScanDir is never scanned on its own.
  log.console.clear();
  EXPECT_EQ(before.Scan(), 1);
  EXPECT_EQ(log.console, "");
}

}  // namespace

namespace {

class ScanRunTest : public scantest::ScanTest {
 protected:
  testutil::RunResult RunWith(const std::string& lines, std::vector<std::string> args = {}) {
    testutil::WriteFile(tmp.Path("bravik.cfg"),
                        testutil::BaseConfig() + "LogFile: " + tmp.Path("bravik.log") + "\n" + lines);
    // The configuration goes in front of the caller's options: {"-t"} becomes -c, the file name,
    // -t.
    args.insert(args.begin(), {"-c", tmp.Path("bravik.cfg")});
    return testutil::RunBravik(args, tmp.path());
  }
};

TEST_F(ScanRunTest, ABadMessageEndsTheRunWithTheStoppedLine) {
  std::string d = Dir("net");
  PutMsg(d + "/1.msg");
  PutBad(d + "/2.msg");
  testutil::RunResult r = RunWith("ScanDir: " + d + "\nMask: * * * * * *\n");
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_NE(r.out.find("Message " + d + "/2.msg is bad. Exit.\n"), std::string::npos) << r.out;
  std::string logText = testutil::ReadFile(tmp.Path("bravik.log"));
  EXPECT_NE(logText.find(" is bad. Exit.\n"), std::string::npos);
  // The search starts at the bad-message line, so "stopped." must come after it.
  EXPECT_NE(logText.find("stopped.\n", logText.find(" is bad. Exit.")), std::string::npos) << logText;
}

TEST_F(ScanRunTest, ExpiredOptionMakesAScheduledBaseDue) {
  std::string d = Dir("net");
  PutMsg(d + "/1.msg");
  std::string config = "ScanDir: " + d + " Flag #" + tmp.Path("go") + " Daily 00:00\n";
  // The previous run started after midnight: today's 00:00 has been served.
  testutil::WriteFile(tmp.Path("bravik.log"), "");
  // The flag is tested before the schedule; without this file the run would log "Wrong flag for
  // this base." and not get to the time check.
  testutil::WriteFile(tmp.Path("go"), "");
  testutil::RunResult r = RunWith(config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("It's not time yet for this base.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(testutil::Exists(tmp.Path("go")));

  // The configuration is the same and only -t is added, so a scan now shows that the schedule
  // alone had held it back.
  r = RunWith(config, {"-t"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("It's not time yet"), std::string::npos) << r.out;
  EXPECT_FALSE(testutil::Exists(tmp.Path("go")));  // scanned
}

}  // namespace
