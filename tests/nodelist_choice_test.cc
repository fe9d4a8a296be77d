// Which nodelists the program compiles, run through the program: the newest
// of NODELIST.* across the new year, and a point list whose boss nodes are
// not in the index yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/helpers/test_util.h"

namespace {

using testutil::RunBravik;
using testutil::WriteFile;

class NodelistChoiceTest : public testutil::BravikTest {
 protected:
  testutil::RunResult Run(const std::string& lines) {
    WriteFile(tmp.Path("bravik.cfg"), testutil::BaseConfig() + lines);
    return RunBravik({}, tmp.path());
  }
};

TEST_F(NodelistChoiceTest, TheNewestListWinsAcrossTheNewYear) {
  struct Case {
    std::vector<const char*> days;
    const char* newest;
  } cases[] = {
      {{"120", "127", "099"}, "127"},
      {{"355", "362", "003"}, "003"},  // the first list of the new year
      {{"362", "010", "003"}, "010"},
      {{"200", "003"}, "003"},  // 169 days on over the new year, not 197 back
      {{"180", "003"}, "180"},  // less than half a year apart: no turn
      {{"299", "362", "003", "122"}, "122"},
      {{"001", "367"}, "367"},  // no day numbers: the highest
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(tmp.Path("nl"));
    std::string names;
    for (const char* d : c.days) {
      WriteFile(tmp.Path(std::string("nl/NODELIST.") + d), "Zone,2\r\n,1,x\r\n");
      names += std::string(d) + " ";
    }
    SCOPED_TRACE(names);
    testutil::RunResult r = Run("NodelistPath: nl\nNodelist: NODELIST.*\nIndexFile: nl/bravik.ndl\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("Compile nodelist 'nl/NODELIST.") + c.newest + "'..."), std::string::npos)
        << r.out;
  }
}

TEST_F(NodelistChoiceTest, PointsWithoutTheirBossAreCounted) {
  WriteFile(tmp.Path("NODELIST.001"), "Zone,2\r\nHost,5020\r\n,1999,x\r\n");
  WriteFile(tmp.Path("POINTS.PVT"), "Boss,2:5020/1999\r\nPoint,1,x\r\n,2,x\r\nBoss,2:5020/7\r\nPoint,3,x\r\n");
  const std::string orphans = "Nodelist 'POINTS.PVT': ";
  testutil::RunResult r = Run("Nodelist: POINTS.PVT\nNodelist: NODELIST.001\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(orphans + "points left out, their boss node not listed: 3 (is the point list above its "
                                 "nodelist?)\n"),
            std::string::npos)
      << r.out;
  // In the right order only the point of the node that is not listed.
  std::filesystem::remove(tmp.Path("bravik.ndl"));
  r = Run("Nodelist: NODELIST.001\nNodelist: POINTS.PVT\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(orphans + "points left out, their boss node not listed: 1 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Nodelist 'NODELIST.001': "), std::string::npos) << r.out;
}

}  // namespace
