#include "outbound/move_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bases/msg_dir_base.h"
#include "bases/msg_test_files.h"
#include "bases/pkt_base.h"
#include "bases/pkt_test_files.h"
#include "message/cmsg.h"
#include "message/kludges.h"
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

// The subjects' numbers of the messages a packet base reads, in order.
std::string Numbers(PktBase& base) {
  std::string out;
  if (base.Rewind()) {
    do {
      cMSG m;
      if (base.ReadMsg(m) == 1) out += m.subject[sizeof "Message " - 1];
    } while (base.Next());
  }
  base.Reset();
  return out;
}

// Moves out of a packet of four messages, killed before the packet was
// closed: the packet and its record as the kill left them are put back once
// the base has let go of them (its close would apply the deletions).
TEST(MoveRecordTest, MovesOutOfAPacketKilledBeforeItsCloseAreSettled) {
  struct Case {
    const char* what;
    int moved;          // messages moved to the end
    int doubt;          // the next one: 0 no move begun, 1 recorded, 2 also written
    bool afterCompact;  // killed after the packet was rewritten, before its record went
    bool changed;       // a byte of the first message changed since
    bool beforeRead;    // settled when the packet is read, not at start-up
    const char* kept;   // what the packet holds after settling
    size_t inTarget;
  };
  const Case cases[] = {
      {"two moved, the third written", 2, 2, false, false, false, "4", 3},
      {"two moved, the third recorded only", 2, 1, false, false, false, "34", 2},
      {"nothing moved yet, the first written", 0, 2, false, false, false, "234", 1},
      {"all moved: the packet goes", 4, 0, false, false, false, "", 4},
      {"settled before the packet is read", 2, 2, false, false, true, "4", 3},
      {"killed after the rewrite", 2, 0, true, false, false, "34", 2},
      {"a message changed: left as it is", 2, 2, false, true, false, "1234", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir tmp;
    const std::string in = tmp.Path("in"), to = tmp.Path("arch"), pkt = in + "/a.pkt";
    const std::string record = PktMoveRecordPath(pkt);
    testutil::WriteFile(to + "/.keep", "");
    testutil::WriteFile(pkt, pkttest::Packet(pkttest::Plain2(), {pkttest::Numbered(1), pkttest::Numbered(2),
                                                                 pkttest::Numbered(3), pkttest::Numbered(4)}));
    PktBase::SetMoveSettler(nullptr);
    std::string pktLeft, recordLeft;
    {
      PktBase source;
      MsgDirBase target;
      ASSERT_EQ(source.Set("##" + in, kBaseScan), 1);
      ASSERT_EQ(target.Set(to, kBaseTarget), 1);
      ASSERT_EQ(source.Rewind(), 1);
      for (int i = 1; i <= c.moved + (c.doubt > 0 ? 1 : 0); ++i) {
        if (i > 1) {
          ASSERT_EQ(source.Next(), 1);
        }
        cMSG m;
        ASSERT_EQ(source.ReadMsg(m), 1);
        RebuildKludges(m);  // as the Move action writes it
        ASSERT_TRUE(BeginMove(source, target, &m, nullptr));
        if (i <= c.moved || c.doubt == 2) {
          ASSERT_EQ(target.WriteNewMsg(m), 1);
        }
        if (i > c.moved) break;  // killed here
        ASSERT_EQ(source.DeleteMsg(), 1);
        EndMove(source, true);
      }
      ASSERT_TRUE(testutil::Exists(record));
      pktLeft = testutil::ReadFile(pkt);
      recordLeft = testutil::ReadFile(record);
      if (!c.afterCompact) source.Reset();  // lets go of the packet; its deletions are undone below
    }
    ForgetMoves();
    if (!c.afterCompact) testutil::WriteFile(pkt, pktLeft);
    if (c.changed) {
      pktLeft[58 + 34] ^= 1;  // the ToName of the first message
      testutil::WriteFile(pkt, pktLeft);
    }
    testutil::WriteFile(record, recordLeft);

    PktBase source;
    ASSERT_EQ(source.Set("##" + in, kBaseScan), 1);
    if (c.beforeRead) {
      PktBase::SetMoveSettler(&SettlePacketMoves);
    } else {
      SettleMoveRecord(source);
    }
    EXPECT_EQ(Numbers(source), c.kept);
    PktBase::SetMoveSettler(nullptr);
    EXPECT_FALSE(testutil::Exists(record));
    EXPECT_EQ(testutil::Exists(pkt), c.kept[0] != '\0');
    MsgDirBase target;
    ASSERT_EQ(target.Set(to, kBaseTarget), 1);
    EXPECT_EQ(CountMessages(target), c.inTarget);
  }
}

}  // namespace
