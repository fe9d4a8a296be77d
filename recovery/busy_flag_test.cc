/*
 * Drives BusyFlag through real files under the test's directory and compares the result of Take
 * with what is left on disk. Several tests also count the registered flags, because a name left
 * registered after Release or a Busy result could later cost another program its flag.
 */
#include "recovery/busy_flag.h"

#include <gtest/gtest.h>

#include "core/busy_registry.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::Exists;
using testutil::WriteFile;

class BusyFlagTest : public testutil::BravikTest {};

TEST_F(BusyFlagTest, TakeAndReleaseUseLowerCaseNames) {
  BusyFlag flag;
  ASSERT_EQ(TakeResult::Taken, flag.Take(tmp.Path("out/00DE000C")));
  EXPECT_EQ(tmp.Path("out/00de000c.bsy"), flag.path());
  EXPECT_TRUE(Exists(tmp.Path("out/00de000c.bsy")));
  EXPECT_FALSE(Exists(tmp.Path("out/00de000c.bvk")));
  // Only the ".bsy" name counts here: Take registers it after the rename and then unregisters the
  // ".bvk" name.
  EXPECT_EQ(1, RegisteredBusyFlagCount());
  EXPECT_EQ(TakeResult::Taken, flag.Take(tmp.Path("out/00de000c")));  // held already
  flag.Release();
  EXPECT_FALSE(Exists(tmp.Path("out/00de000c.bsy")));
  EXPECT_EQ(0, RegisteredBusyFlagCount());
}

TEST_F(BusyFlagTest, AnotherProgramsFlagMakesTheNodeBusy) {
  WriteFile(tmp.Path("00de000c.bsy"), "1234\n");
  {
    BusyFlag flag;
    EXPECT_EQ(TakeResult::Busy, flag.Take(tmp.Path("00de000c")));
    EXPECT_FALSE(flag.held());
  }
  EXPECT_TRUE(Exists(tmp.Path("00de000c.bsy")));   // never overwritten or removed
  EXPECT_FALSE(Exists(tmp.Path("00de000c.bvk")));  // nothing left behind
  EXPECT_EQ(0, RegisteredBusyFlagCount());
}

TEST_F(BusyFlagTest, UpperCaseFlagOfAnotherProgramMakesTheNodeBusy) {
  // Where names differ by case, the rename to "00de000c.bsy" succeeds; Take finds this file only
  // afterwards and releases its own flag.
  WriteFile(tmp.Path("00DE000C.BSY"), "");
  BusyFlag flag;
  EXPECT_EQ(TakeResult::Busy, flag.Take(tmp.Path("00de000c")));
  EXPECT_FALSE(flag.held());
  EXPECT_TRUE(Exists(tmp.Path("00DE000C.BSY")));
  EXPECT_FALSE(Exists(tmp.Path("00de000c.bsy")));
  EXPECT_FALSE(Exists(tmp.Path("00de000c.bvk")));
  EXPECT_EQ(0, RegisteredBusyFlagCount());
}

TEST_F(BusyFlagTest, TwoWritersExcludeEachOther) {
  BusyFlag first, second;
  ASSERT_EQ(TakeResult::Taken, first.Take(tmp.Path("0001000a")));
  // The rename refuses the existing ".bsy", and only the second writer's ".bvk" is dropped, so the
  // first keeps the node.
  EXPECT_EQ(TakeResult::Busy, second.Take(tmp.Path("0001000a")));
  first.Release();
  EXPECT_EQ(TakeResult::Taken, second.Take(tmp.Path("0001000a")));
}

TEST_F(BusyFlagTest, FlagIsReleasedWithItsOwner) {
  {
    BusyFlag flag;
    ASSERT_EQ(TakeResult::Taken, flag.Take(tmp.Path("0001000a")));
  }
  EXPECT_FALSE(Exists(tmp.Path("0001000a.bsy")));
}

TEST_F(BusyFlagTest, UncreatableFlagFails) {
  // A plain file stands where the directory is needed, so the ".bvk" cannot be created: an error,
  // not a busy node.
  WriteFile(tmp.Path("file"), "x");
  BusyFlag flag;
  EXPECT_EQ(TakeResult::Failed, flag.Take(tmp.Path("file/0001000a")));
}

}  // namespace
