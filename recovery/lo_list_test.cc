/*
 * Runs LoList and LoPathFor against files in a temporary directory, from mapping a packet name to
 * loading, changing and saving a list. The save cases compare the bytes on disk as well as the
 * returned result. SaveLo releases the entries, so a case that saves twice loads the list again in
 * between.
 */
#include "recovery/lo_list.h"

#include <gtest/gtest.h>

#include "core/platform.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::Exists;
using testutil::ReadFile;
using testutil::WriteFile;

class LoListTest : public testutil::BravikTest {};

// A name whose ending is no known flavour (.xut, or a bare ut without a dot) comes back unchanged,
// and an upper case name gets an upper case extension.
TEST_F(LoListTest, PacketNamesTheListOfItsFlavour) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/o/00de000c.out", "/o/00de000c.flo"}, {"/o/00DE000C.OUT", "/o/00DE000C.FLO"},
      {"/o/00de000c.cut", "/o/00de000c.clo"}, {"/o/00de000c.hut", "/o/00de000c.hlo"},
      {"/o/00de000c.dut", "/o/00de000c.dlo"}, {"/o/00de000c.flo", "/o/00de000c.flo"},
      {"/o/00de000c.xut", "/o/00de000c.xut"}, {"ut", "ut"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, LoPathFor(c.in)) << c.in;
}

TEST_F(LoListTest, LoadKeepsOneOfEachEntryAndDropsFinishedLines) {
  std::string lo = tmp.Path("00de000c.flo");
  // Seven lines leave four entries. The first ends in CR LF and the third in LF alone, yet both
  // count as the same entry.
  WriteFile(lo, "/in/a.zip\r\n^/in/b.zip\n/in/a.zip\n~/in/old.zip\n\n#/in/c.zip\n/in/A.ZIP\n");
  LoList list;
  ASSERT_TRUE(list.LoadLo(tmp.Path("00de000c.out")));  // the packet names its list
  std::vector<std::string> want = {"/in/a.zip", "^/in/b.zip", "#/in/c.zip", "/in/A.ZIP"};
  EXPECT_EQ(want, list.entries());

  list.AddLo("^/in/b.zip");
  list.AddLo("/in/b.zip");  // another prefix: another entry
  EXPECT_EQ(5u, list.entries().size());
}

TEST_F(LoListTest, MissingListIsEmptyAndUnreadableOneFails) {
  LoList list;
  EXPECT_TRUE(list.LoadLo(tmp.Path("none.flo")));
  EXPECT_TRUE(list.empty());
  platform::MakeDir(tmp.Path("dir.flo"));
  // Gives the failed load something to empty; without it the last check would pass on a list that
  // was never filled.
  list.AddLo("x");
  EXPECT_FALSE(list.LoadLo(tmp.Path("dir.flo")));
  EXPECT_TRUE(list.empty());
}

TEST_F(LoListTest, RemoveAndSave) {
  std::string lo = tmp.Path("00de000c.flo");
  WriteFile(lo, "^/in/f.zip\n/in/g.zip\n#/in/F.ZIP\n");
  LoList list;
  ASSERT_TRUE(list.LoadLo(lo));
  list.RemoveLo("/in/f.zip");
  ASSERT_TRUE(list.SaveLo(lo));
  EXPECT_EQ("/in/g.zip\n#/in/F.ZIP\n", ReadFile(lo));
  EXPECT_TRUE(list.empty());  // released

  ASSERT_TRUE(list.LoadLo(lo));
  list.RemoveLo("/in/g.zip");
  list.RemoveLo("/in/F.ZIP");
  ASSERT_TRUE(list.SaveLo(lo));
  EXPECT_FALSE(Exists(lo));  // the last entry gone: no list
}

TEST_F(LoListTest, SaveCreatesDirectoriesAndKeepsTheCaseOnDisk) {
  LoList list;
  list.AddLo("/in/a.zip");
  ASSERT_TRUE(list.SaveLo(tmp.Path("out.002/00010002.pnt/00000005.flo")));
  EXPECT_EQ("/in/a.zip\n", ReadFile(tmp.Path("out.002/00010002.pnt/00000005.flo")));

  // The file on disk is upper case and is asked for in lower case: load and save must both find
  // it, and no second file may appear.
  WriteFile(tmp.Path("00DE000C.FLO"), "/in/old.zip\n");
  ASSERT_TRUE(list.LoadLo(tmp.Path("00de000c.flo")));
  list.AddLo("/in/new.zip");
  ASSERT_TRUE(list.SaveLo(tmp.Path("00de000c.flo")));
  EXPECT_EQ("/in/old.zip\n/in/new.zip\n", ReadFile(tmp.Path("00DE000C.FLO")));
  EXPECT_FALSE(Exists(tmp.Path("00de000c.flo")));
}

TEST_F(LoListTest, EmptyListWritesNothing) {
  // The only line is dropped on loading, so the list is empty rather than finished, and the save
  // must leave the file alone instead of deleting it.
  WriteFile(tmp.Path("a.flo"), "~/in/done.zip\n");
  LoList list;
  ASSERT_TRUE(list.LoadLo(tmp.Path("a.flo")));
  EXPECT_TRUE(list.SaveLo(tmp.Path("a.flo")));
  EXPECT_EQ("~/in/done.zip\n", ReadFile(tmp.Path("a.flo")));
}

TEST_F(LoListTest, FailedSaveKeepsTheOldList) {
  std::string lo = tmp.Path("a.flo");
  WriteFile(lo, "/in/queued.zip\n");
  LoList list;
  ASSERT_TRUE(list.LoadLo(lo));
  list.AddLo("/in/new.zip");
  platform::FaultPlan plan;
  plan.failWriteAt = 1;
  platform::SetFaultPlan(plan);
  bool saved = list.SaveLo(lo);
  // Lifted before the checks, so that their own file access and later tests run without the fault.
  platform::SetFaultPlan(platform::FaultPlan{});
  EXPECT_FALSE(saved);
  EXPECT_EQ("/in/queued.zip\n", ReadFile(lo));
  std::vector<platform::DirEntry> left;
  platform::ListDir(tmp.path(), "*", left);
  EXPECT_EQ(1u, left.size());  // no temporary file behind
}

}  // namespace
