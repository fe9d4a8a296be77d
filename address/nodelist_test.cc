/*
 * Drives the nodelist code from configuration lines through the index file to lookups. A test
 * writes lists into its temporary directory, configures them as `Nodelist:` lines and calls
 * LoadIndex, which either loads the index file found there or compiles the lists into a new one.
 * Which of the two happened is read from the captured log, and the result from LookupAddr,
 * InSegment or the bytes of the tree. The index file outlives a reset of the program state, so
 * successive Restart calls in one test depend on what the previous one left on disk. The tests on
 * real lists need the shared data directory.
 */
#include "address/nodelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "address/ftn_addr.h"
#include "address/nodelist_compile.h"
#include "app/state.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "tests/helpers/test_util.h"

namespace {

const std::string kData = testutil::SharedDataDir();

#define SKIP_WITHOUT_DATA() SHARED_DATA_OR_SKIP(nodelistData, "nodelist")

// ParseAddr's result is dropped, so a mistyped address does not stop the test; it shows up at most
// as a wrong lookup further on.
FTNAddr A(const std::string& text) {
  FTNAddr a;
  ParseAddr(a, text);
  return a;
}

// Common ground of the tests here: the index lies in the test's own temporary directory, so the
// first start of a test finds no index unless the test wrote one.
class NodelistFiles : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    Cfg().indexFile = tmp.Path("bravik.ndl");
    Log().SetLogLevel(5);
  }
  // One configuration line through the keyword table.
  int Line(const std::string& text) { return Reader().ParseLineForTest(text); }
  // Configures the files as `Nodelist:` lines.
  void Configure(const std::vector<std::string>& lines) {
    // A failed ASSERT leaves just this function, not the test that called it. Restart would still
    // go on to LoadIndex with the lines accepted so far, so look at the first failure reported.
    for (const auto& l : lines) ASSERT_EQ(Line("Nodelist: " + l), 0) << l;
  }
  // A fresh start: the configuration read again, then LoadIndex.
  int Restart(const std::vector<std::string>& lines) {
    // The index path has to be carried across ResetAllState by hand, and the settings made again
    // before the lines are parsed. The file itself is not touched, which is what lets a second
    // Restart with the same lines find a usable index. Returns LoadIndex's result: 1 when a tree
    // is ready, 0 when loading or compiling failed.
    std::string index = Cfg().indexFile;
    ResetAllState();
    Cfg().indexFile = index;
    Log().SetLogLevel(5);
    Configure(lines);
    return NodeListSet().LoadIndex();
  }
  // Returns the full path so that a call can go straight into a configuration line. An existing
  // file of that name is replaced.
  std::string Put(const std::string& name, const std::string& text) {
    testutil::WriteFile(tmp.Path(name), text);
    return tmp.Path(name);
  }
};

// ---- Keywords ---------------------------------------------------------------------

TEST_F(NodelistFiles, NodelistKeywordErrors) {
  // This file must exist: the zone number cases name it, and would otherwise fail as "Nodelist not
  // found." before showing anything about the number.
  Put("NODELIST.120", "Zone,2\r\n");
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      {"Nodelist:", "Missed parameter: nodelist name or mask."},
      {"Nodelist: " + tmp.Path("NODELIST.120") + " 0", "Zone number must be between 1 and 65535"},
      {"Nodelist: " + tmp.Path("NODELIST.120") + " 65536", "Zone number must be between 1 and 65535"},
      {"Nodelist: " + tmp.Path("NODELIST.120") + " x", "Zone number must be between 1 and 65535"},
      {"Nodelist: " + tmp.Path("MISSING.*"), "Nodelist not found."},
      {"Nodelist: " + tmp.Path("NODELIST.121"), "Nodelist not found."},
      {"Nodelist: " + tmp.Path(std::string(600, 'n')), "Nodelist not found."},
      {"MaxNodelistAge: 0", "Parameter must be a number great than 0."},
      {"MaxNodelistAge: x", "Parameter must be a number great than 0."},
      {"MaxNodelistAge: 49711", "Parameter must be a number great than 0."},
  };
  // A bad line has to give both -1 and its own message behind a "^ ", so a line refused for
  // another reason does not pass.
  for (const auto& c : cases) {
    testutil::LogCapture log;
    EXPECT_EQ(Line(c.line), -1) << c.line;
    EXPECT_NE(log.console.find("^ " + c.error + "\n"), std::string::npos) << c.line << "\n" << log.console;
  }
  // A refused line must not leave a half-made entry behind, as the entries decide what gets
  // compiled and what the index header holds.
  EXPECT_TRUE(NodeListSet().entries.empty());
}

// 49710 is the largest number of days whose seconds fit 32 bits: 49710 * 86400 = 4294944000, while
// 49711 * 86400 = 4295030400 is past 4294967295. The second line carries a valid number and is
// refused just because the age is already set.
TEST_F(NodelistFiles, MaxNodelistAgeOnceAndInSeconds) {
  EXPECT_EQ(Line("MaxNodelistAge: 49710"), 0);
  EXPECT_EQ(NodeListSet().maxAge, 49710u * 86400u);
  testutil::LogCapture log;
  EXPECT_EQ(Line("MaxNodelistAge: 3"), -1);
  EXPECT_NE(log.console.find("^ Max nodelists age already set."), std::string::npos);
}

TEST_F(NodelistFiles, PathOfLongestIndexEntryIsAccepted) {
  // 511 bytes fit the entry with its NUL; 512 do not.
  std::string dir = tmp.path();
  // Grows the directory by 101 bytes at a time until it has at least 290, so the file name that
  // fills up the rest stays within the usual 255-byte limit for one name. From a temporary path of
  // 40 bytes: 141, 242, 343; the name then gets 511 - 343 - 1 = 167 bytes.
  while (dir.size() + 1 + 200 < 511 - 20) {
    dir += "/" + std::string(100, 'd');
  }
  ASSERT_TRUE(platform::MakeDirs(dir));
  std::string fits = dir + "/" + std::string(511 - dir.size() - 1, 'f');
  ASSERT_EQ(fits.size(), 511u);
  testutil::WriteFile(fits, "Zone,2\n");
  // The longer file exists too, so its refusal below comes from the length of the path and not
  // from a missing file.
  testutil::WriteFile(fits + "x", "Zone,2\n");
  EXPECT_EQ(Line("Nodelist: " + fits), 0);
  EXPECT_EQ(Line("Nodelist: " + fits + "x"), -1);
  ASSERT_EQ(NodeListSet().entries.size(), 1u);
  EXPECT_EQ(NodeListSet().entries[0].path, fits);
}

// The mask matches without regard to case, and the extension ZIP is passed over as it is no
// number. The number behind the second mask becomes the entry's default zone; without one it is 0.
// The same file may be configured twice, and NodelistNames gives the names without their
// directory.
TEST_F(NodelistFiles, WildcardPicksHighestNumericExtension) {
  Put("NODELIST.120", "Zone,2\n");
  Put("nodelist.127", "Zone,2\n");
  Put("NODELIST.ZIP", "PK");
  Put("NODELIST.099", "Zone,2\n");
  Configure({tmp.Path("NODELIST.*"), tmp.Path("NODELIST.* 2")});
  ASSERT_EQ(NodeListSet().entries.size(), 2u);
  EXPECT_EQ(NodeListSet().entries[0].path, tmp.Path("nodelist.127"));
  EXPECT_EQ(NodeListSet().entries[0].defaultZone, 0u);
  EXPECT_EQ(NodeListSet().entries[1].defaultZone, 2u);
  EXPECT_EQ(NodeListSet().NodelistNames(), "nodelist.127, nodelist.127");
}

// Both a mask and a plain name are looked up under nodelistPath, and a backslash in the name works
// as a directory separator.
TEST_F(NodelistFiles, RelativeNamesUseNodelistPath) {
  Put("lists/sub/NODELIST.005", "Zone,2\n");
  Cfg().nodelistPath = tmp.Path("lists");
  Configure({"sub/NODELIST.*", "sub\\NODELIST.005"});
  ASSERT_EQ(NodeListSet().entries.size(), 2u);
  EXPECT_EQ(NodeListSet().entries[0].path, tmp.Path("lists/sub/NODELIST.005"));
  EXPECT_EQ(NodeListSet().entries[1].path, tmp.Path("lists/sub/NODELIST.005"));
}

// ---- Index file -------------------------------------------------------------------

TEST_F(NodelistFiles, IndexFileBytes) {
  // The Zone line alone already opens net 2 inside zone 2, which is why the expected tree holds a
  // net 2 that no Host line names.
  std::string list = Put("NODELIST.001", "; comment\r\nZone,2,x\r\nHost,450,x\r\n,10,x\r\n\x1A");
  ASSERT_TRUE(platform::SetFileTimes(list, 1000, 0x12345678));
  Configure({list + " 2"});
  ASSERT_EQ(NodeListSet().LoadIndex(), 1);
  std::string bytes = testutil::ReadFile(Cfg().indexFile);
  // 1 zone, 4 elements with children (zone 2, its nets 2 and 450, node 10),
  // 4 elements; the values level by level; the starts: the zone's nets from
  // element 1, net 2's nodes and net 450's from 3, node 10's points from 4.
  std::string want = EncodeIndexHeader({NodelistEntry{list, 0x12345678, 2}}) +
                     EncodeTreeBytes({1, 4, 4, 2, 2, 450, 10, 1, 3, 3, 4, 4});
  // Compares the whole file, so any change to the stored layout fails here. Of the two file times
  // set above, 1000 and 0x12345678, the header has to hold the second.
  EXPECT_EQ(bytes, want);
  EXPECT_NE(LookupAddr(A("2:450/10")), kNotListed);
}

// The steps build on each other: every call of `compiled` meets the index left by the call before
// it, so their order matters. A change of line order, default zone, file time or number of lists
// must rebuild, and the repeat of an unchanged configuration must not.
TEST_F(NodelistFiles, RebuiltExactlyWhenSomethingChanged) {
  std::string a = Put("A.001", "Zone,2\nHost,450\n,10\n");
  // Without a Zone line this list takes its zone from the number in its configuration line, so
  // node 20 moves from 2:451/20 to 3:451/20 when that number changes.
  std::string b = Put("B.001", "Host,451\n,20\n");
  // Tells a compile from a load by the log message alone, since LoadIndex returns 1 for both.
  auto compiled = [&](const std::vector<std::string>& lines) {
    testutil::LogCapture log;
    EXPECT_EQ(Restart(lines), 1);
    return log.console.find("Compile nodelist") != std::string::npos;
  };
  EXPECT_TRUE(compiled({a, b + " 2"}));
  EXPECT_FALSE(compiled({a, b + " 2"}));
  EXPECT_NE(LookupAddr(A("2:451/20")), kNotListed);
  EXPECT_TRUE(compiled({b + " 2", a}));  // order of the lines
  EXPECT_FALSE(compiled({b + " 2", a}));
  EXPECT_TRUE(compiled({b + " 3", a}));  // default zone
  ASSERT_TRUE(platform::SetFileTimes(a, 5, 5));
  EXPECT_TRUE(compiled({b + " 3", a}));  // touched
  EXPECT_FALSE(compiled({b + " 3", a}));
  EXPECT_TRUE(compiled({b + " 3"}));  // count
  // With the first list gone zone 2 has vanished from the tree, so this also relies on
  // softCheckInNodelists being off: with it on, an unknown zone counts as listed.
  EXPECT_EQ(LookupAddr(A("2:450/10")), kNotListed);
  EXPECT_NE(LookupAddr(A("3:451/20")), kNotListed);
}

TEST_F(NodelistFiles, RebuildMessages) {
  std::string a = Put("A.001", "Zone,2\n");
  // The messages show the order of the checks: a wrong signature is reported before anything
  // behind it is looked at, and a count of 7 against one configured list counts as a change
  // although no entries follow. A file that ends inside the signature or inside an entry is a read
  // error.
  struct Step {
    std::string index;  // written before the start; "" = none
    std::string message;
  } steps[] = {
      {"", "Index file not found. Create new index file.\n"},
      {std::string("\x01\x02\x03\x04", 4) + std::string(600, '\0'),
       "Index file from old version of Bravik. Recompile need.\n"},
      // The list encoding of an older version, however sound.
      {std::string("\x54\x20\xDA\xFE\x01\0\0\0", 8) + std::string(520, '\0') + EncodeTreeBytes({1, 2, 1, 2, 0}),
       "Index file from old version of Bravik. Recompile need.\n"},
      {std::string("\x56\x20\xDA", 3), "Error reading index file.\n"},
      {std::string("\x56\x20\xDA\xFE\x07\0\0\0", 8), "Some nodelists is changed. Recompile need.\n"},
      {std::string("\x56\x20\xDA\xFE\x01\0\0\0", 8) + "short", "Error reading index file.\n"},
  };
  for (const auto& s : steps) {
    // The step before has left a sound index, which would be loaded without any message if it
    // stayed.
    platform::RemoveFile(Cfg().indexFile);
    if (!s.index.empty()) testutil::WriteFile(Cfg().indexFile, s.index);
    testutil::LogCapture log;
    // None of these states may fail the start: each ends in a fresh compile and a result of 1.
    EXPECT_EQ(Restart({a}), 1);
    EXPECT_NE(log.console.find(s.message), std::string::npos) << s.message << log.console;
    EXPECT_NE(log.console.find("Compile nodelist '" + a + "'...\n"), std::string::npos);
  }
}

TEST_F(NodelistFiles, DamagedTreeFailsLoadAndIsRebuiltNextStart) {
  std::string a = Put("A.001", "Zone,2\nHost,450\n,10\n");
  ASSERT_EQ(Restart({a}), 1);
  // The header is kept valid on purpose. It matches the configured list, so the start goes on to
  // load the tree instead of compiling, and the damage is found there.
  const std::string header = EncodeIndexHeader(NodeListSet().entries);
  // Counts 1, 4, 4; values 2, 2, 450, 10; starts 1, 3, 3, 4, 4. The children of element i run from
  // start i up to, not including, start i + 1: the zone has elements 1 and 2, net 2 has 3 to 3 and
  // so none, net 450 has element 3, and node 10 has none.
  const std::string good = EncodeTreeBytes({1, 4, 4, 2, 2, 450, 10, 1, 3, 3, 4, 4});
  ASSERT_EQ(testutil::ReadFile(Cfg().indexFile), header + good);
  const std::string damaged[] = {
      EncodeTreeBytes({0x7FFFFFFF, 2}),                             // counts cut short
      good.substr(0, good.size() - 4),                              // the tree cut short by a word
      good.substr(0, good.size() - 1),                              // by a byte
      good + EncodeTreeBytes({0}),                                  // a word behind the tree
      EncodeTreeBytes({5, 4, 4, 2, 2, 450, 10, 1, 3, 3, 4, 4}),     // more zones than parents
      EncodeTreeBytes({1, 4, 0x7FFFFFFF, 2, 2, 450, 10, 1, 3}),     // elements past the end
      EncodeTreeBytes({1, 4, 4, 2, 2, 450, 10, 1, 3, 2, 4, 4}),     // starts that fall
      EncodeTreeBytes({1, 4, 4, 2, 2, 450, 10, 0, 3, 3, 4, 4}),     // the zones' nets not behind them
      EncodeTreeBytes({1, 4, 5, 2, 2, 450, 10, 7, 1, 3, 3, 4, 4}),  // an element no list holds
      EncodeTreeBytes({1, 4, 4, 2, 2, 450, 10, 1, 2, 3, 4, 4}),     // a node with a starts entry and nodes
  };
  for (const std::string& tree : damaged) {
    testutil::WriteFile(Cfg().indexFile, header + tree);
    {
      testutil::LogCapture log;
      // The start that meets the damage fails and does not compile in the same run. The start
      // after it must rebuild, so the failed load may not leave a state in which the damaged file
      // is tried again.
      EXPECT_EQ(Restart({a}), 0);
      EXPECT_NE(log.console.find("Unable to load index file.\n"), std::string::npos);
      EXPECT_EQ(log.console.find("Compile nodelist"), std::string::npos);
    }
    testutil::LogCapture log;
    EXPECT_EQ(Restart({a}), 1);
    EXPECT_NE(log.console.find("Compile nodelist"), std::string::npos);
    EXPECT_NE(LookupAddr(A("2:450/10")), kNotListed);
  }
}

TEST_F(NodelistFiles, HeaderWithoutTreeFailsLoad) {
  std::string a = Put("A.001", "Zone,2\n");
  ASSERT_EQ(Restart({a}), 1);
  // The file now ends right behind a matching header. Missing tree bytes are a failed load, not an
  // empty tree, and the next start recovers as with a damaged tree.
  testutil::WriteFile(Cfg().indexFile, EncodeIndexHeader(NodeListSet().entries));
  testutil::LogCapture log;
  EXPECT_EQ(Restart({a}), 0);
  EXPECT_NE(log.console.find("Unable to load index file.\n"), std::string::npos);
  EXPECT_EQ(Restart({a}), 1);
}

TEST_F(NodelistFiles, FailedCompileKeepsTheOldIndexAndLeavesNoOtherFile) {
  std::string good = Put("A.001", "Zone,2\n");
  // The Hub line behind the Boss line breaks this list; the text without its last two lines
  // compiles at the end of the test.
  std::string bad = Put("B.001", "Zone,2\nHub,5\nBoss,2:2/5\nHub,6\n");
  ASSERT_EQ(Restart({good}), 1);
  const std::string before = testutil::ReadFile(Cfg().indexFile);
  {
    testutil::LogCapture log;
    EXPECT_EQ(Restart({good, bad}), 0);
    EXPECT_NE(log.console.find("Incorrect nodelist format.\n"), std::string::npos);
  }
  // The index of the one list, which the next start finds out of date.
  EXPECT_EQ(testutil::ReadFile(Cfg().indexFile), before);
  // The directory is listed completely, so a partly written index or a temporary file left by the
  // failed compile would show up as an extra name.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp.Path(""))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.001", "B.001", "bravik.ndl"}));
  testutil::WriteFile(bad, "Zone,2\nHub,5\n");
  testutil::LogCapture log;
  // The kept index holds one entry and two lists are configured, so the count alone tells that it
  // is out of date.
  EXPECT_EQ(Restart({good, bad}), 1);
  EXPECT_NE(log.console.find("Some nodelists is changed. Recompile need.\n"), std::string::npos);
}

// A list read in pieces compiles as the same text read whole: lines and
// their line ends, long lines cut into pieces, and Ctrl-Z characters fall
// on every side of the reader's piece boundaries.
TEST_F(NodelistFiles, ListReadInPiecesCompilesAsReadWhole) {
  // A fixed seed gives the same text in every run, so a failure can be repeated.
  std::mt19937 rng(362);
  std::string text = "Zone,2,x\r\n";
  for (int net = 1; text.size() < 900 * 1024; ++net) {
    text += "Host," + std::to_string(net) + ",x\r\n";
    for (int node = 1; node < 60; ++node) {
      const std::string end = rng() % 3 == 0 ? "\n" : "\r\n";
      std::string line = "," + std::to_string(node) + ",";
      switch (rng() % 8) {
        case 0:  // a long line: its second piece is a node of its own, or a comment
          // Pads the line to exactly 509 characters, the piece length used below, so that what is
          // appended next starts a piece of its own. For node 7, ",7," gets 506 x's, and ",97,y"
          // behind them is then read as node 97.
          line += std::string(509 - line.size(), 'x');
          line += rng() % 2 ? ",9" + std::to_string(node) + ",y" : ";rest";
          break;
        case 1: line += "Sysop\x1A,then,more"; break;  // cut at the Ctrl-Z
        case 2: line += std::string(rng() % 480, 'z') + "\x1A"; break;
        case 3: text += ";a comment" + end; break;
        case 4: text += end; break;  // an empty line
        default: line += std::string(rng() % 120, 'n'); break;
      }
      text += line + end;
    }
  }
  text += "\x1A";
  NodelistCompiler c;
  c.BeginNodelist(0);
  std::string_view line;
  std::string error;
  // Builds the reference tree from the text in memory, with the same piece length of 509 and
  // without going through a file. Empty lines and comments are dropped here, before CompileLine
  // sees them.
  for (size_t pos = 0; NextNodelistLine(text, pos, line, 509);) {
    if (line.empty() || line[0] == ';') continue;
    ASSERT_TRUE(c.CompileLine(line, error)) << line << ": " << error;
  }
  IndexTree whole;
  whole.Build(c.tree());
  // Makes sure the comparison is about a large tree; two nearly empty trees would agree without
  // proving anything.
  ASSERT_GT(whole.size(), 5000u);
  // A comment line of a different length in front (never longer than a
  // piece) shifts every boundary.
  for (size_t shift = 0; shift < 500; shift += 31) {
    // The shifts run 0, 31, ... 496, which puts a line of 3 to 499 bytes with its line end in
    // front of the text. The tree must not change, as that line is a comment.
    const std::string list = Put("NODELIST.900", ";" + std::string(shift, 'c') + "\r\n" + text);
    // The header holds path, time and zone but not the size. A list rewritten within the same
    // second would look unchanged, and the index of the previous shift would be loaded instead of
    // compiling.
    platform::RemoveFile(Cfg().indexFile);
    testutil::LogCapture log;
    ASSERT_EQ(Restart({list}), 1) << log.console;
    EXPECT_EQ(NodeListSet().tree.ValueBytes(), whole.ValueBytes()) << shift;
    EXPECT_EQ(NodeListSet().tree.StartBytes(), whole.StartBytes()) << shift;
  }
}

// The file is removed after the line was accepted, because the keyword itself refuses a file that
// does not exist. What fails here is the opening during the compile.
TEST_F(NodelistFiles, UnreadableNodelistFailsCompile) {
  std::string a = Put("A.001", "Zone,2\n");
  Configure({a});
  platform::RemoveFile(a);
  testutil::LogCapture log;
  EXPECT_EQ(NodeListSet().LoadIndex(), 0);
  EXPECT_NE(log.console.find("Unable to open nodelist '" + a + "'\n"), std::string::npos);
}

// Having no lists is a successful start: LoadIndex returns 1, writes no file and leaves the tree
// empty, so lookups are then answered by softCheckInNodelists.
TEST_F(NodelistFiles, NoNodelistNoIndex) {
  EXPECT_EQ(NodeListSet().LoadIndex(), 1);
  EXPECT_FALSE(platform::FileExists(Cfg().indexFile));
  EXPECT_TRUE(NodeListSet().tree.empty());
}

// ---- Age --------------------------------------------------------------------------

TEST_F(NodelistFiles, AgeTest) {
  std::string a = Put("A.001", "Zone,2\nHost,450\n,10\n");
  // A constant known at compile time, so the lambdas given to SetClock can use it without a
  // capture.
  const time_t now = 2000000000;
  platform::SetClock([] { return now; });
  struct Case {
    // The limit of 3 days is 259200 seconds. A list of exactly that age still counts as fresh, one
    // second more is too old, and a time 400 days ahead must not turn into a huge age.
    time_t mtime;
    bool off;
  } cases[] = {
      {now - 3 * 86400, false}, {now - 3 * 86400 - 1, true}, {now + 86400 * 400, false},  // a file time in the future
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::SetFileTimes(a, c.mtime, c.mtime));
    for (int start = 0; start < 2; ++start) {  // compiling, then loading unchanged
      // Restart cannot be used here: the age and the clock have to be set between the reset and
      // LoadIndex.
      std::string index = Cfg().indexFile;
      ResetAllState();
      Cfg().indexFile = index;
      Log().SetLogLevel(5);
      platform::SetClock([] { return now; });
      ASSERT_EQ(Line("MaxNodelistAge: 3"), 0);
      Configure({a});
      testutil::LogCapture log;
      ASSERT_EQ(NodeListSet().LoadIndex(), 1);
      EXPECT_EQ(NodeListSet().checkingOff, c.off) << c.mtime;
      EXPECT_EQ(log.console.find("Nodelist '" + a + "' too old.\n") != std::string::npos, c.off);
      EXPECT_EQ(log.console.find("Checking existance in nodelists turned off.\n") != std::string::npos, c.off);
      // The index is built and loaded either way.
      EXPECT_FALSE(NodeListSet().tree.empty());
      // Node 99 is not in the list. It is reported as listed exactly when checking is off, because
      // LookupNumbers then answers kListed before it looks at the tree.
      EXPECT_EQ(LookupAddr(A("2:450/99")) != kNotListed, c.off);
    }
  }
  platform::SetClock(nullptr);
}

// ---- Real nodelists and pointlists ---------------------------------------------------

// The real lists of ../shared/data.
class SharedDataNodelist : public NodelistFiles {};

TEST_F(SharedDataNodelist, EveryRealListCompiles) {
  SKIP_WITHOUT_DATA();
  const char* lists[] = {
      "nodelist/NODELIST.362",
      "nodelist/NODELIST.003",
      "nodelist/NODELIST.122",
      "nodelist/NODELIST.299",
      "nodelist/Z2DAILY.067",
      "nodelist/variants/node-fidonet-nodelist/nodelist.txt",
      "nodelist/fixtures/FTN-Nodelist/nodelist.003",
      "nodelist/fixtures/crashmail/nodelist.txt",
      "pointlist/pointmaster/pnt5045.pvt",
      "pointlist/pointmaster/pnt273.pvt",
      "pointlist/pointmaster/pnt1998.pvt",
      "pointlist/fido48/R48PNT",
      "pointlist/fixtures/FTN-Nodelist/pntlist1.004",
      "pointlist/fixtures/FTN-Nodelist/pntlist2.005",
      "pointlist/fixtures/FTN-Nodelist/pntlist3.006",
      "pointlist/fixtures/crashmail/pointlist.txt",
  };
  for (const char* l : lists) {
    testutil::LogCapture log;
    // Each list is loaded alone and without a default zone, so it has to name its zones itself.
    EXPECT_EQ(Restart({kData + "/" + l}), 1) << l << "\n" << log.console;
  }
}

TEST_F(SharedDataNodelist, RealLookups) {
  SKIP_WITHOUT_DATA();
  ASSERT_EQ(Restart({kData + "/nodelist/NODELIST.362", kData + "/pointlist/pointmaster/pnt5045.pvt"}), 1);
  // Set after Restart, which resets the settings. LookupNumbers reads it on every call, so no new
  // load is needed.
  Cfg().checkPoints = PointCheck::Hard;
  struct Case {
    const char* addr;
    bool listed;
  } listed[] = {
      {"1:102/0", true},                              // a host
      {"1:102/125", true},                            // a downlink of hub 1:102/100
      {"1:102/9999", false},                          // not in the list
      {"2:5045/1.20", true},                          // a point of the Boss list
      {"2:5045/1.21", false}, {"2:5045/9.1", false},  // a node without points, checked hard
      {"7:1/1", false},
  };
  // The nodelist and the pointlist are merged into one tree. 2:5045/9.1 tells Hard from Soft: node
  // 9 has no points, so Soft would answer as for the node itself, while Hard needs the point to be
  // found.
  for (const auto& c : listed) EXPECT_EQ(LookupAddr(A(c.addr)) != kNotListed, c.listed) << c.addr;
  // Hub membership follows from position alone: 125 stands behind hub 100 and before the next Hub
  // line, 401 behind hub 400. A mask with node 0 covers the nodes before the net's first hub, such
  // as 2, unless it names a region, which covers the nets up to the next Region line.
  EXPECT_EQ(InSegment(A("1:102/125"), A("1:102/100.&")), 1);
  EXPECT_EQ(InSegment(A("1:102/401"), A("1:102/100.&")), 0);
  EXPECT_EQ(InSegment(A("1:102/401"), A("1:102/400.&")), 1);
  EXPECT_EQ(InSegment(A("1:102/2"), A("1:102/0.&")), 1);
  EXPECT_EQ(InSegment(A("1:102/125"), A("1:10/0.&")), 1);  // net 102 lies in region 10
  EXPECT_EQ(InSegment(A("1:102/125"), A("1:11/0.&")), 0);
}

TEST_F(SharedDataNodelist, RealWildcardPicksNewestWeek) {
  SKIP_WITHOUT_DATA();
  // Days 299, 362, 003, 122: the year turns in the widest gap, 122 to 299.
  ASSERT_EQ(Line("Nodelist: " + kData + "/nodelist/nodelist.*"), 0);
  // The steps between the sorted days are 3 to 122 = 119, 122 to 299 = 177 and 299 to 362 = 63.
  // The newest list is the one just before the widest gap, hence 122 and not 362.
  EXPECT_EQ(NodeListSet().entries.at(0).path, kData + "/nodelist/NODELIST.122");
  // The last list of 1996 and the first of 1997.
  std::filesystem::create_directories(tmp.Path("turn"));
  // With just 003 and 362 the widest gap is the 359 days between them, so the newest is 003, the
  // lower number.
  for (const char* day : {"362", "003"}) {
    std::filesystem::copy_file(kData + "/nodelist/NODELIST." + day, tmp.Path(std::string("turn/NODELIST.") + day));
  }
  ASSERT_EQ(Line("Nodelist: " + tmp.Path("turn/NODELIST.*")), 0);
  EXPECT_EQ(NodeListSet().entries.at(1).path, tmp.Path("turn/NODELIST.003"));
}

// Runs the program itself three times in one directory: the bad list ends it with status 255, the
// mended one is compiled, and the third run finds the index written by the second and compiles
// nothing.
TEST_F(NodelistFiles, StartUpStopsOnBadNodelistAndRebuildsWhenMended) {
  std::string list = Put("NODELIST.001", "Zone,2\r\nHost,450\r\nHub,100\r\nBoss,2:450/100\r\nHub,7\r\n");
  Put("bravik.cfg", testutil::BaseConfig() + "Nodelist: NODELIST.*\nIndexFile: test.ndl\n");
  testutil::RunResult r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("Incorrect nodelist format.\n"), std::string::npos) << r.out;
  testutil::WriteFile(list, "Zone,2\r\nHost,450\r\nHub,100\r\n");
  r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Compile nodelist 'NODELIST.001'...\n"), std::string::npos) << r.out;
  r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Compile nodelist"), std::string::npos) << r.out;
}

TEST_F(SharedDataNodelist, RegionalSegmentNeedsDefaultZone) {
  SKIP_WITHOUT_DATA();
  // Region 10 of the 1996 list, cut out as a regional segment would come.
  platform::TextReader r;
  ASSERT_TRUE(r.Open(kData + "/nodelist/NODELIST.362"));
  std::string line, segment;
  bool in = false;
  while (r.ReadLine(line)) {
    // The flag changes only at Region lines, so the Host, Hub and node lines below Region 10 are
    // taken along until the next Region. The comma behind the 10 keeps out numbers that merely
    // begin with it.
    if (line.rfind("Region,", 0) == 0) in = line.rfind("Region,10,", 0) == 0;
    if (in) segment += line + "\r\n";
  }
  std::string seg = Put("REGION10.362", segment + "\x1A");
  {
    testutil::LogCapture log;
    // The segment has no Zone line, so without a number in the configuration line there is no zone
    // to put its nets in, and the start fails. With " 1" the same file loads, and its Region line
    // still serves as a segment mask.
    EXPECT_EQ(Restart({seg}), 0);
    EXPECT_NE(log.console.find("Error: You must define default Zone for Regional and Network "
                               "verisons of nodelist.\n"),
              std::string::npos);
  }
  ASSERT_EQ(Restart({seg + " 1"}), 1);
  EXPECT_NE(LookupAddr(A("1:102/125")), kNotListed);
  EXPECT_EQ(InSegment(A("1:102/125"), A("1:10/0.&")), 1);
}

}  // namespace
