#include "outbound/move_record.h"

#include <gtest/gtest.h>

#include <string>

#include "bases/msg_dir_base.h"
#include "bases/msg_test_files.h"
#include "message/cmsg.h"
#include "outbound/unpack_record.h"
#include "tests/helpers/test_util.h"

namespace {

// A move cut off by a kill after the record: with the message written into
// the target, the next run deletes it from its source; without, it stays
// there. Either way it is in one base and the record is gone.
TEST(MoveRecordTest, CutOffMoveIsSettledByTheNextRun) {
  for (bool written : {true, false}) {
    SCOPED_TRACE(written);
    testutil::TempDir tmp;
    const std::string from = tmp.Path("netmail"), to = tmp.Path("arch");
    msgtest::RawHeader h;
    h.subject = "Moved";
    testutil::WriteFile(from + "/.keep", "");
    msgtest::WriteBytes(from + "/1.msg", msgtest::MsgBytes(h, "Hello\r"));
    testutil::WriteFile(to + "/.keep", "");
    MsgDirBase source, target;
    ASSERT_EQ(source.Set(from, kBaseScan), 1);
    ASSERT_EQ(target.Set(to, kBaseTarget), 1);
    ASSERT_EQ(source.Rewind(), 1);
    cMSG m;
    ASSERT_EQ(source.ReadMsg(m), 1);
    ASSERT_TRUE(BeginMove(source, target, &m, nullptr));
    if (written) {
      ASSERT_EQ(target.WriteNewMsg(m), 1);
    }
    ForgetMoves();  // the run ends here, killed: the record stays
    source.Rewind();
    ASSERT_TRUE(testutil::Exists(MoveRecordPath(source)));
    SettleMoveRecord(source);
    EXPECT_EQ(testutil::Exists(from + "/1.msg"), !written);
    EXPECT_EQ(CountMessages(target), written ? 1u : 0u);
    EXPECT_FALSE(testutil::Exists(MoveRecordPath(source)));
  }
}

}  // namespace
