// Squish and JAM bases under kills and under two copies of the program.
//
// Kill loops: the program moves messages into a Squish or JAM base (from a
// *.MSG directory) or out of one (into it), and is killed with SIGKILL at a
// random moment, again and again. After every kill the base is walked byte
// by byte by an independent checker (reliability::CountSquish / CountJam)
// before anything else touches it: a reader must find it whole (the kills
// that leave it otherwise are counted and printed). Then another writer
// puts two messages of its own into the base (JAM: crashmail tosses a
// packet; Squish: a child process writes with the library, blind to the
// journal, as another Squish writer is), and a run of the program that
// touches no message deals with the journal the kill left (with a log
// line). Every message is counted: each of ours must be in the directory or
// the base, whole, and none of the other writer's may be lost; a later run
// must never refuse the base or call a message bad.
//
// Two copies: two runs started together move every message out of one base
// into one directory; every message must end up there exactly once.
//
// Short forms run in `make check`; BRAVIK_RELIABILITY=long (`make
// reliability`) runs the long forms whose figures are in RELIABILITY.md.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/platform.h"
#include "msgapi/area_store.h"
#include "msgapi/msgapi.h"
#include "msgapi/xmsg.h"
#include "tests/helpers/test_util.h"
#include "tests/reliability_util.h"

namespace {

namespace fs = std::filesystem;
using reliability::Census;
using reliability::LongForm;
using reliability::RunOptions;

std::string MoveConfig(const std::string& from, const std::string& to) {
  return "Address: 2:5020/1\nScanDir: " + from + "\nMask: * * * * * *\nAction: Move " + to + "\n";
}

// A base of one kind: its name in the configuration and its census.
struct Kind {
  const char* name;
  char prefix;  // '$' or '@'
  msgapi::AreaType type;
};
constexpr Kind kSquish{"Squish", '$', msgapi::AreaType::Squish};
constexpr Kind kJam{"JAM", '@', msgapi::AreaType::Jam};

constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr const char* kCrashwrite = "/usr/bin/crashwrite";
// The other writer's messages are numbered from here.
constexpr int kOthers = 100000;

// What a reader finds wrong in the base as it is: the checker's damage,
// less a journal beside it (the reader does not look at journals) and bytes
// past a Squish base's end_frame (where the next frame goes; no reader
// reads them).
std::vector<std::string> ReaderDamage(const std::string& name) {
  Census c;
  reliability::CountNamed(name, c);
  std::vector<std::string> out;
  for (const std::string& d : c.damage) {
    if (d.find("a journal is left") != std::string::npos) continue;
    const size_t at = d.find(": end_frame ");
    if (at != std::string::npos) {
      unsigned long end = 0, size = 0;
      if (std::sscanf(d.c_str() + at, ": end_frame %lu, file size %lu", &end, &size) == 2 && end < size) continue;
    }
    out.push_back(d);
  }
  return out;
}

class BaseReliabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path();
    run.args = {"-c", "bravik.cfg"};
  }

  std::string BasePath() const { return dir + "/base/net"; }
  std::string BaseName(const Kind& k) const { return std::string(1, k.prefix) + BasePath(); }

  // A change a killed run left half done: a run of the program that touches
  // no message deals with its journal when it opens the base, and says so:
  // undone, or left because another program has written since. True when
  // there was one. After another writer the run comes without a journal
  // too: crashmail's JAM writer builds ActiveMsgs from signed bytes and
  // leaves a count of 128 or more near 2^32, which the run counts again.
  bool RepairRun(const Kind& k, bool otherWrote) {
    const std::string journal = msgapi::JournalPath(k.type, BasePath());
    const bool journalled = fs::exists(journal) && fs::file_size(journal) > 0;
    if (!journalled && !otherWrote) return false;
    // Cut before its header was whole (nothing was written yet): nothing to
    // undo, and nothing said.
    const size_t files = k.type == msgapi::AreaType::Squish ? 2 : 3;
    const bool undo = journalled && fs::file_size(journal) >= 8 + 4 + 24 * files + 8;
    testutil::WriteFile(dir + "/bravik.cfg", "Address: 2:5020/1\nScanDir: " + BaseName(k) +
                                                 "\nMask: * * * * \"No such\" *\nAction: Delete\n");
    // A dry run leaves the journal and the base as they are, and says so.
    const uintmax_t journalSize = journalled ? fs::file_size(journal) : 0;
    const std::string jhr = k.type == msgapi::AreaType::Jam ? testutil::ReadFile(BasePath() + ".jhr") : "";
    bool miscounted = false;
    for (const std::string& d : ReaderDamage(BaseName(k))) miscounted |= d.find(": ActiveMsgs ") != std::string::npos;
    RunOptions dry = run;
    dry.args = {"-n", "-c", "bravik.cfg"};
    EXPECT_EQ(reliability::RunToEnd(dir, dry), 0);
    if (journalled) {
      EXPECT_EQ(fs::file_size(journal), journalSize);
    }
    if (k.type == msgapi::AreaType::Jam) {
      EXPECT_EQ(testutil::ReadFile(BasePath() + ".jhr"), jhr);
    }
    std::string out = reliability::Output(dir);
    if (undo) {
      EXPECT_TRUE(out.find("a run would first undo a change cut short") != std::string::npos ||
                  out.find("a run would leave a change cut short as it is") != std::string::npos)
          << out;
    }
    EXPECT_EQ(reliability::RunToEnd(dir, run), 0);
    out = reliability::Output(dir);
    if (undo) {
      const bool undone = out.find("a change cut short by an earlier run was undone") != std::string::npos;
      const bool left = out.find("a change cut short by an earlier run was not undone") != std::string::npos;
      EXPECT_TRUE(undone || left) << out;
      if (left) ++leftAsItIs;
      EXPECT_EQ(out.find("does not read whole"), std::string::npos) << out;
    }
    if (!journalled && miscounted) {
      EXPECT_NE(out.find("the count is mended"), std::string::npos) << out;
    }
    if (journalled) {
      EXPECT_EQ(fs::file_size(journal), 0u);
    }
    return undo;
  }

  // Another writer puts messages n and n + 1 into the base while the
  // program is not running; true when it did.
  bool OtherWriter(const Kind& k, int n) {
    if (k.type == msgapi::AreaType::Jam) return CrashmailTosses(n);
    // A Squish writer that knows nothing of the journal: the library in a
    // child, with the journal out of its sight.
    const std::string journal = msgapi::JournalPath(k.type, BasePath());
    const bool hidden = fs::exists(journal) && fs::file_size(journal) > 0;
    if (hidden) fs::rename(journal, journal + ".aside");
    pid_t child = fork();
    if (child == 0) {
      msgapi::ResetApiState();
      msgapi::OpenApi(1, 2);
      auto area = msgapi::Area::Open(BasePath(), msgapi::AreaMode::Normal, k.type);
      int wrote = 0;
      for (int i = n; area && i < n + 2; ++i) {
        msgapi::Xmsg x;
        msgapi::SetField(x.from, "Other Writer");
        msgapi::SetField(x.to, "Sysop");
        msgapi::SetField(x.subj, reliability::Subject(i));
        x.orig = msgapi::NetAddr{2, 5020, 9, 0};
        x.dest = msgapi::NetAddr{2, 5020, 1, 0};
        auto m = area->OpenMsg(msgapi::MsgMode::Create, 0);
        if (m && m->Write(x, reliability::Body(i, 50) + '\0', std::string())) ++wrote;
      }
      _exit(wrote == 2 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    if (hidden) fs::rename(journal + ".aside", journal);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // crashmail tosses a packet of two netmails into the JAM base, its
  // netmail area.
  bool CrashmailTosses(int n) {
    const std::string cm = dir + "/cm";
    if (!fs::exists(cm)) {
      for (const char* d : {"in", "out", "tmp", "pkt"}) fs::create_directories(cm + "/" + d);
      std::string prefs = testutil::PointCrashmailPrefs(cm, "JAM", "");
      const std::string area = "\"" + cm + "/netmail\"";
      prefs.replace(prefs.find(area), area.size(), "\"" + BasePath() + "\"");
      testutil::WriteFile(cm + "/cm.prefs", prefs);
    }
    auto quiet = [&](std::vector<std::string> argv) {
      std::string cmd;
      for (const std::string& a : argv) cmd += "'" + a + "' ";
      return platform::RunProcess({"/bin/sh", "-c", cmd + ">>'" + cm + "/peer.out' 2>&1"});
    };
    for (int i = n; i < n + 2; ++i) {
      const std::string w = cm + "/w" + std::to_string(i);
      fs::create_directories(w);
      std::string text = reliability::Body(i, 50);
      std::replace(text.begin(), text.end(), '\r', '\n');
      testutil::WriteFile(cm + "/text.txt", text);
      if (quiet({kCrashwrite, "DIR", w, "TEXT", cm + "/text.txt", "FROMNAME", "Other Writer", "FROMADDR", "2:201/128",
                 "TONAME", "Sysop", "TOADDR", "2:200/108", "SUBJECT", reliability::Subject(i)}) != 0) {
        return false;
      }
      char name[16];
      std::snprintf(name, sizeof name, "%08x.pkt", static_cast<unsigned>(i));
      for (const auto& e : fs::directory_iterator(w)) fs::rename(e.path(), cm + "/pkt/" + name);
      fs::remove_all(w);
    }
    return quiet({kCrashmail, "SETTINGS", cm + "/cm.prefs", "TOSSDIR", cm + "/pkt", "NOSECURITY"}) == 0;
  }

  void CountTheBase(const Kind& k, Census& c) { reliability::CountNamed(BaseName(k), c); }
  Census Count(const Kind& k, const std::string& msgDir) {
    Census c;
    reliability::CountBase(msgDir, c);
    CountTheBase(k, c);
    return c;
  }
  size_t InBase(const Kind& k) {
    Census c;
    CountTheBase(k, c);
    return c.inBases.size();
  }

  // Every message 1..count whole somewhere and the base sound; the number
  // of messages stored twice.
  int Check(const Census& c, int count, const std::string& when) { return reliability::ExpectAllThere(c, count, when); }

  void ExpectNoRefusal(const std::string& cwd, const std::string& when) {
    const std::string out = reliability::Output(cwd);
    EXPECT_EQ(out.find(" is bad"), std::string::npos) << when << ":\n" << out;
    EXPECT_EQ(out.find("Unable to open message base"), std::string::npos) << when << ":\n" << out;
  }

  long TimeRun() {
    int status = -1;
    const long took = reliability::TimedRun(dir, run, &status);
    EXPECT_EQ(status, 0);
    return took;
  }

  testutil::TempDir tmp;
  std::string dir;
  RunOptions run;
  std::mt19937 rng{20261218};
  int leftAsItIs = 0;  // journals the run left because another program had written
};

// One kill loop: `into` moves from the directory into the base (writes into
// the base), else out of the base into the directory (deletes from it).
struct KillCase {
  Kind kind;
  bool into;
};

class KillLoopTest : public BaseReliabilityTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillLoopTest, EveryKillLeavesASoundBaseAndEveryMessage) {
  const KillCase& kc = GetParam();
  const int messages = LongForm() ? 1000 : 200;
  const int kills = LongForm() ? 120 : 6;
  const std::string msgDir = dir + "/netmail";
  const std::string intoBase = MoveConfig(msgDir, BaseName(kc.kind));
  const std::string outOfBase = MoveConfig(BaseName(kc.kind), msgDir);
  reliability::WriteNetmail(msgDir, 1, messages);
  fs::create_directories(dir + "/base");
  testutil::WriteFile(dir + "/bravik.cfg", "CreateMissingBase\n" + intoBase);
  const long full = TimeRun();  // fills the base
  const std::string& killed = kc.into ? intoBase : outOfBase;
  const std::string& refill = kc.into ? outOfBase : intoBase;

  reliability::KillClock clock(full);
  int kills_ = 0, repaired = 0, damagedBeforeRun = 0, others = 0;
  const bool crashmail = fs::exists(kCrashmail) && fs::exists(kCrashwrite);
  if (kc.kind.type == msgapi::AreaType::Jam && !crashmail) {
    std::printf("crashmail is not installed: the JAM loop runs without another writer\n");
  }
  for (int round = 0; kills_ < kills && round < 3 * kills && !HasFailure(); ++round) {
    const std::string when = std::string(kc.kind.name) + " kill " + std::to_string(round);
    // The side the killed run takes from must hold enough to be killed in
    // the middle of: an unkilled run of the other way fills it again.
    Census inDir;
    reliability::CountBase(msgDir, inDir);
    const size_t source = kc.into ? inDir.inBases.size() : InBase(kc.kind);
    if (source < static_cast<size_t>(messages) / 4) {
      testutil::WriteFile(dir + "/bravik.cfg", refill);
      EXPECT_EQ(reliability::RunToEnd(dir, run), 0) << reliability::Output(dir);
    }
    testutil::WriteFile(dir + "/bravik.cfg", killed);
    if (clock.Kill(reliability::Start(dir, run), rng)) ++kills_;
    ExpectNoRefusal(dir, when);
    // A reader between the kill and the next run.
    const std::vector<std::string> damage = ReaderDamage(BaseName(kc.kind));
    if (!damage.empty()) {
      ++damagedBeforeRun;
      std::printf("%s: a reader finds the base damaged before the next run: %s\n", when.c_str(), damage[0].c_str());
    }
    const bool otherWrote = (kc.kind.type == msgapi::AreaType::Squish || crashmail) && damage.empty() &&
                            OtherWriter(kc.kind, kOthers + 2 * others);
    if (otherWrote) ++others;
    if (RepairRun(kc.kind, otherWrote)) ++repaired;
    Census c = Count(kc.kind, msgDir);
    Check(c, messages, when);
    for (int n = kOthers; n < kOthers + 2 * others; ++n) EXPECT_GE(c.Count(n), 1) << when << ": other writer's " << n;
  }
  // A last run to the end takes the base as it is.
  EXPECT_GE(kills_, kills);
  testutil::WriteFile(dir + "/bravik.cfg", killed);
  EXPECT_EQ(reliability::RunToEnd(dir, run), 0);
  ExpectNoRefusal(dir, "the last run");
  Census c = Count(kc.kind, msgDir);
  const int doubled = Check(c, messages, "at the end");
  int othersLost = 0, othersDoubled = 0;
  for (int n = kOthers; n < kOthers + 2 * others; ++n) {
    othersLost += c.Count(n) == 0 ? 1 : 0;
    othersDoubled += c.Count(n) > 1 ? 1 : 0;
  }
  EXPECT_EQ(othersLost, 0);
  std::printf(
      "%s %s: %d kills, %d left a change half done (%d left as they were after the other writer), %d damaged "
      "for a reader before the next run, 0 lost, %d doubled; other writer: %d messages, %d lost, %d doubled\n",
      kc.kind.name, kc.into ? "write" : "delete", kills_, repaired, leftAsItIs, damagedBeforeRun, doubled, 2 * others,
      othersLost, othersDoubled);
}

INSTANTIATE_TEST_SUITE_P(Bases, KillLoopTest,
                         ::testing::Values(KillCase{kSquish, true}, KillCase{kSquish, false}, KillCase{kJam, true},
                                           KillCase{kJam, false}),
                         [](const ::testing::TestParamInfo<KillCase>& i) {
                           return std::string(i.param.kind.name) + (i.param.into ? "Write" : "Delete");
                         });

class TwoCopiesTest : public BaseReliabilityTest, public ::testing::WithParamInterface<Kind> {};

// Each round fills the base with new messages, then two copies move them
// out at the same time, into one directory.
TEST_P(TwoCopiesTest, EachMessageMovedExactlyOnce) {
  const Kind& k = GetParam();
  const int perRound = LongForm() ? 1500 : 1000;
  const int rounds = LongForm() ? 3 : 1;
  const std::string in = dir + "/in", out = dir + "/out";
  fs::create_directories(dir + "/base");
  fs::create_directories(out);
  testutil::WriteFile(dir + "/runA/bravik.cfg", MoveConfig(BaseName(k), out));
  testutil::WriteFile(dir + "/runB/bravik.cfg", MoveConfig(BaseName(k), out));
  int extraRuns = 0;
  long actionsA = 0, actionsB = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    reliability::WriteNetmail(in, round * perRound + 1, perRound);
    testutil::WriteFile(dir + "/bravik.cfg", "CreateMissingBase\n" + MoveConfig(in, BaseName(k)));
    ASSERT_EQ(reliability::RunToEnd(dir, run), 0) << reliability::Output(dir);
    pid_t a = reliability::Start(dir + "/runA", run);
    pid_t b = reliability::Start(dir + "/runB", run);
    EXPECT_EQ(reliability::Wait(a), 0);
    EXPECT_EQ(reliability::Wait(b), 0);
    for (const auto& [cwd, actions] : {std::pair{dir + "/runA", &actionsA}, std::pair{dir + "/runB", &actionsB}}) {
      const std::string log = reliability::Output(cwd);
      EXPECT_EQ(log.find("rror"), std::string::npos) << log;
      ExpectNoRefusal(cwd, "round " + std::to_string(round));
      const size_t at = log.find("actions taken: ");
      if (at != std::string::npos) *actions += std::atol(log.c_str() + at + 15);
    }
    // A message a copy found locked past the lock wait stays for a later run.
    for (int i = 0; i < 3 && InBase(k) > 0; ++i) {
      EXPECT_EQ(reliability::RunToEnd(dir + "/runA", run), 0);
      ++extraRuns;
    }
    EXPECT_EQ(InBase(k), 0u);
  }
  Census c = Count(k, out);
  const int total = rounds * perRound;
  for (const std::string& d : c.damage) ADD_FAILURE() << d;
  int lost = 0, doubled = 0;
  for (int n = 1; n <= total; ++n) {
    lost += c.Count(n) == 0 ? 1 : 0;
    doubled += c.Count(n) > 1 ? 1 : 0;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(doubled, 0);
  std::printf(
      "%s two copies: %d rounds of %d messages, %d lost, %d doubled, moves by the copies %ld / %ld, %d later runs\n",
      k.name, rounds, perRound, lost, doubled, actionsA, actionsB, extraRuns);
}

INSTANTIATE_TEST_SUITE_P(Bases, TwoCopiesTest, ::testing::Values(kSquish, kJam),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

}  // namespace
