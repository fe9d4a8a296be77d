// The nodelist index under kills and under two copies at once: whatever
// moment a compile is killed at, the index left is a whole one (of the old
// lists or of the new) or none, and the next start loads or rebuilds it; two
// copies compiling together both start, and leave one whole index.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "address/ftn_addr.h"
#include "address/nodelist.h"
#include "app/state.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/settings.h"
#include "tests/helpers/test_util.h"
#include "tests/reliability_util.h"

namespace {

// Zone 2 with `nets` nets of 100 nodes each, the nets numbered from `first`:
// two lists of different first nets have no node in common.
std::string Nodelist(int first, int nets) {
  std::string text = ";A nodelist of the kill tests\r\nZone,2,Zone_2,Somewhere,Sysop,000,300,CM\r\n";
  for (int net = first; net < first + nets; ++net) {
    text += "Host," + std::to_string(net) + ",Host,Somewhere,Sysop,000,300,CM\r\n";
    for (int node = 1; node <= 100; ++node) {
      text += (node % 10 == 0 ? "Hub," : ",") + std::to_string(node) + ",Node,Somewhere,Sysop,000,300,CM,XA\r\n";
    }
  }
  return text;
}

FTNAddr A(const std::string& text) {
  FTNAddr a;
  ParseAddr(a, text);
  return a;
}

class NodelistIndexKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path();
    testutil::WriteFile(dir + "/a.001", Nodelist(1, 300));
    testutil::WriteFile(dir + "/b.001", Nodelist(1000, 300));
  }
  void TearDown() override { ResetAllState(); }

  // The configuration of a run with list a.001 or b.001.
  void Config(bool b) {
    testutil::WriteFile(dir + "/bravik.cfg", std::string("Address: 2:5020/1\nLogFile: run.log\nNodelist: ") + dir +
                                                 (b ? "/b.001" : "/a.001") + "\nIndexFile: " + dir + "/bravik.ndl\n");
  }

  // A start in this process with list a.001 or b.001, as the next run of the
  // program would make it: the index is loaded or rebuilt, and it answers for
  // that list alone. The log of the start is returned.
  std::string StartHere(bool b) {
    ResetAllState();
    testutil::LogCapture log;
    Log().SetLogLevel(5);
    Cfg().indexFile = dir + "/bravik.ndl";
    EXPECT_EQ(Reader().ParseLineForTest(std::string("Nodelist: ") + dir + (b ? "/b.001" : "/a.001")), 0);
    EXPECT_EQ(NodeListSet().LoadIndex(), 1) << log.console;
    EXPECT_EQ(log.console.find("Unable"), std::string::npos) << log.console;
    EXPECT_NE(LookupAddr(A(b ? "2:1299/100" : "2:300/100")), kNotListed);
    EXPECT_EQ(LookupAddr(A(b ? "2:300/100" : "2:1299/100")), kNotListed);
    EXPECT_NE(InSegment(A(b ? "2:1150/15" : "2:150/15"), A(b ? "2:1150/10.&" : "2:150/10.&")), 0);
    return log.console;
  }

  // Names in the directory besides the lists, the configuration, the
  // program's own logs and the index.
  std::vector<std::string> Others() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name == "a.001" || name == "b.001" || name == "bravik.cfg" || name == "bravik.ndl" ||
          name == "bravik-state" || name.rfind("run.", 0) == 0) {
        continue;
      }
      out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testutil::TempDir tmp;
  std::string dir;
};

TEST_F(NodelistIndexKillTest, AKilledCompileLeavesAWholeIndexOrNone) {
  reliability::RunOptions run;
  run.args = {"-c", "bravik.cfg"};
  // How long a compile takes at the least, to spread the kills over it.
  long compile = 0;
  for (int i = 0; i < 3; ++i) {
    Config(i % 2 == 1);
    int status = -1;
    const long took = reliability::TimedRun(dir, run, &status);
    ASSERT_EQ(status, 0) << reliability::Output(dir);
    compile = i == 0 ? took : std::min(compile, took);
  }
  std::mt19937 rng(20270104);
  reliability::KillClock clock(compile);
  int kills = 0;
  bool b = true;  // the index is a.001's
  for (int round = 0; round < 120; ++round, b = !b) {
    // The run finds the other list's index and compiles, or (every third
    // round) the index of its own list that the start below made.
    Config(b);
    if (clock.Kill(reliability::Start(dir, run), rng)) ++kills;
    // Whatever was left, a start with either list loads a whole index or
    // builds one.
    StartHere(round % 3 == 2 ? !b : b);
    // A kill between the two names of a new index leaves a whole file under
    // a name of its own, which the next compile removes.
    for (const std::string& name : Others()) {
      EXPECT_TRUE(name.size() > 15 && name.rfind("bravik.ndl.", 0) == 0 &&
                  name.compare(name.size() - 4, 4, ".new") == 0)
          << name;
    }
  }
  EXPECT_GT(kills, 50);
  RecordProperty("kills", kills);
  // The index is a.001's after this start, so the run compiles b.001.
  StartHere(false);
  Config(true);
  ASSERT_EQ(reliability::RunToEnd(dir, run), 0) << reliability::Output(dir);
  EXPECT_EQ(Others(), std::vector<std::string>{});
  StartHere(true);
}

TEST_F(NodelistIndexKillTest, TwoCopiesCompilingAtOnceBothStart) {
  reliability::RunOptions run;
  run.args = {"-c", "bravik.cfg"};
  bool b = false;
  for (int round = 0; round < 20; ++round, b = !b) {
    Config(b);
    const pid_t first = reliability::Start(dir, run);
    const pid_t second = reliability::Start(dir, run);
    EXPECT_EQ(reliability::Wait(first), 0) << round;
    EXPECT_EQ(reliability::Wait(second), 0) << round;
    const std::string log = testutil::ReadFile(dir + "/run.log");
    EXPECT_EQ(log.find("Unable"), std::string::npos) << log;
    EXPECT_EQ(Others(), std::vector<std::string>{});
    const std::string start = StartHere(b);
    EXPECT_EQ(start.find("Compile nodelist"), std::string::npos) << start;
  }
}

}  // namespace
