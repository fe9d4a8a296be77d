/*
 * Checks the address and segment queries against a small tree compiled in memory. LoadTree runs
 * the lines through the compiler, encodes the tree and decodes the bytes into the global nodelist
 * set, which LookupAddr and InSegment read. The answers also depend on the global settings, so the
 * tests change those and query again on the same tree. The last test runs without the fixture and
 * resets that state itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address/ftn_addr.h"
#include "address/nodelist.h"
#include "app/state.h"
#include "core/settings.h"
#include "tests/helpers/test_util.h"

namespace {

// Loads a tree compiled from lines straight into the nodelist set.
void LoadTree(const std::vector<std::vector<std::string>>& lists) {
  NodelistCompiler c;
  std::string error;
  // One compiler takes all the lists, so a Boss line in a later list can reach a node of an
  // earlier one.
  for (const auto& list : lists) {
    c.BeginNodelist(0);
    for (const auto& line : list) ASSERT_TRUE(c.CompileLine(line, error)) << line << ": " << error;
  }
  std::vector<uint32_t> words;
  c.tree().Encode(words);
  std::string bytes = EncodeTreeBytes(words);
  ASSERT_TRUE(NodeListSet().tree.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

FTNAddr A(const std::string& text) {
  FTNAddr a;
  ParseAddr(a, text);
  return a;
}

class NodelistLookup : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    // The 5501 behind the Zone line belongs to net 2, which carries the zone's number. Hosts 450
    // and 451 follow Region 45, host 460 follows Region 46, and only node 2:450/101 gets points.
    LoadTree({{"Zone,2", ",5501", "Region,45", ",1", "Host,450", ",1", ",2", "Hub,100", ",101", ",102", "Hub,200",
               ",201", "Host,451", ",5", "Region,46", "Host,460", ",1"},
              {"Boss,2:450/101", ",1", ",2"}});
  }
};

// Node 101 has a point list without 9, so Hard and Soft both refuse 101.9; node 102 has none, so
// 102.5 fails only under Hard. 450/0.3 passes in each mode, because node 0 answers before the
// point mode is read.
TEST_F(NodelistLookup, ListedByPointMode) {
  struct Case {
    const char* addr;
    bool never, hard, soft;
  } cases[] = {
      {"2:450/1", true, true, true},      {"2:450/0", true, true, true},        {"2:45/1", true, true, true},
      {"2:2/5501", true, true, true},     {"2:450/999", false, false, false},   {"2:999/1", false, false, false},
      {"3:450/1", false, false, false},   {"2:450/101.1", true, true, true},    {"2:450/101.9", true, false, false},
      {"2:450/102.5", true, false, true}, {"2:450/999.1", false, false, false}, {"2:450/0.3", true, true, true},
  };
  for (const auto& c : cases) {
    Cfg().checkPoints = PointCheck::Never;
    EXPECT_EQ(LookupAddr(A(c.addr)) != kNotListed, c.never) << c.addr << " NEVER";
    Cfg().checkPoints = PointCheck::Hard;
    EXPECT_EQ(LookupAddr(A(c.addr)) != kNotListed, c.hard) << c.addr << " HARD";
    Cfg().checkPoints = PointCheck::Soft;
    EXPECT_EQ(LookupAddr(A(c.addr)) != kNotListed, c.soft) << c.addr << " SOFT";
  }
}

TEST_F(NodelistLookup, SoftCheckCoversOnlyMissingZonesAndNets) {
  Cfg().softCheckInNodelists = true;
  EXPECT_NE(LookupAddr(A("3:450/1")), kNotListed);
  EXPECT_NE(LookupAddr(A("2:999/1")), kNotListed);
  EXPECT_EQ(LookupAddr(A("2:450/999")), kNotListed);
}

TEST_F(NodelistLookup, FoundNodeGivesItsElementValue) {
  EXPECT_EQ(LookupAddr(A("2:450/100")), MakeElem(100, ElemHub));
  EXPECT_EQ(LookupAddr(A("2:450/0")), kListed);
}

TEST_F(NodelistLookup, InSegmentForms) {
  struct Case {
    const char* addr;
    const char* mask;
    int want;
  } cases[] = {
      // Net form: the host's own nodes, before the first Hub.
      {"2:450/1", "2:450/0.&", 1},
      {"2:450/2", "2:450/0.&", 1},
      {"2:450/101", "2:450/0.&", 0},
      {"2:450/0", "2:450/0.&", 1},
      {"2:451/5", "2:450/0.&", 0},
      // Hub form: behind the hub up to the next Hub.
      {"2:450/101", "2:450/100.&", 1},
      {"2:450/102.1", "2:450/100.&", 1},
      {"2:450/201", "2:450/100.&", 0},
      {"2:450/201", "2:450/200.&", 1},
      {"2:450/1", "2:450/100.&", 0},
      {"2:450/2", "2:450/1.&", 0},  // node 1 is no hub
      // The mask's own node, even when it is not listed.
      {"2:450/100", "2:450/100.&", 1},
      {"2:450/999", "2:450/999.&", 1},
      {"2:450/999.1", "2:450/999.&", 0},
      // Region form: the nets from the Region line to the next one.
      {"2:450/1", "2:45/0.&", 1},
      {"2:451/5", "2:45/0.&", 1},
      {"2:450/0", "2:45/0.&", 1},
      {"2:45/1", "2:45/0.&", 1},
      {"2:460/1", "2:45/0.&", 0},
      {"2:450/999", "2:45/0.&", 0},
      {"2:460/1", "2:46/0.&", 1},
      // Other zones and nets the tree does not have.
      {"3:450/1", "2:450/0.&", 0},
      {"2:450/1", "2:999/0.&", 0},
  };
  // 102.1 in hub 100 needs a point mode other than Hard: node 102 has no points, and an unlisted
  // address is outside before the walk begins.
  for (const auto& c : cases) {
    EXPECT_EQ(InSegment(A(c.addr), A(c.mask)), c.want) << c.addr << " in " << c.mask;
  }
}

TEST_F(NodelistLookup, CheckingOffListsEverythingButStillWalksSegments) {
  // With checking off the lookup answers before it touches the tree, yet 999 stays outside
  // 450/0.&: the walk meets Hub 100 first and ends.
  NodeListSet().checkingOff = true;
  Cfg().checkPoints = PointCheck::Hard;
  EXPECT_NE(LookupAddr(A("2:450/999")), kNotListed);
  EXPECT_NE(LookupAddr(A("7:1/1.5")), kNotListed);
  EXPECT_EQ(InSegment(A("2:451/5"), A("2:450/0.&")), 0);
  EXPECT_EQ(InSegment(A("2:450/101"), A("2:450/100.&")), 1);
  EXPECT_EQ(InSegment(A("2:450/999"), A("2:450/0.&")), 0);
}

TEST(NodelistLookupEmpty, NoTreeAnswersFromTheRules) {
  ResetAllState();
  EXPECT_EQ(LookupAddr(A("2:450/1")), kNotListed);
  EXPECT_EQ(InSegment(A("2:450/1"), A("2:450/0.&")), 0);
  // The mask's own node counts before the lookup result does, so this holds without a tree.
  EXPECT_EQ(InSegment(A("2:450/1"), A("2:450/1.&")), 1);
  Cfg().softCheckInNodelists = true;
  EXPECT_NE(LookupAddr(A("2:450/1")), kNotListed);
  ResetAllState();
}

}  // namespace
