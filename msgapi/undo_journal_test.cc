#include "msgapi/undo_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/helpers/test_util.h"

namespace msgapi {
namespace {

// Two files changed by up to four journalled writes (in place and beyond
// the end), then left as a killed writer leaves them: the playback must give
// back both files exactly, whatever the journal's torn tail.
class UndoJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::WriteFile(tmp.Path("a"), "AAAAAAAAAA");
    testutil::WriteFile(tmp.Path("b"), "BBBB");
    a = platform::Open(tmp.Path("a"), platform::OpenMode::ReadWrite);
    b = platform::Open(tmp.Path("b"), platform::OpenMode::ReadWrite);
  }
  UndoJournal Journal() { return UndoJournal(tmp.Path("j"), {&a, &b}); }
  void ExpectOriginal() {
    EXPECT_EQ(testutil::ReadFile(tmp.Path("a")), "AAAAAAAAAA");
    EXPECT_EQ(testutil::ReadFile(tmp.Path("b")), "BBBB");
    EXPECT_TRUE(JournalEmpty());
  }
  // Missing, or empty (it stays for the next change).
  bool JournalEmpty() const { return !testutil::Exists(tmp.Path("j")) || testutil::ReadFile(tmp.Path("j")).empty(); }

  testutil::TempDir tmp;
  platform::File a, b;
};

TEST_F(UndoJournalTest, KilledChangesArePlayedBack) {
  struct Write {
    size_t file;
    std::string bytes;
    uint64_t at;
  };
  const std::vector<Write> writes = {{0, "xy", 3}, {1, "zzzzzz", 2}, {0, "tail", 10}, {0, "q", 0}};
  for (size_t done = 0; done <= writes.size(); ++done) {
    for (int tornTail : {0, 1, 40}) {
      SCOPED_TRACE("writes " + std::to_string(done) + ", torn tail " + std::to_string(tornTail));
      SetUp();
      {
        UndoJournal j = Journal();
        for (size_t i = 0; i < done; ++i) ASSERT_TRUE(j.Write(writes[i].file, writes[i].bytes, writes[i].at));
      }  // killed: no Commit
      if (done > 0 && tornTail > 0) {
        // The start of an entry whose write never happened.
        std::string jbytes = testutil::ReadFile(tmp.Path("j"));
        testutil::WriteFile(tmp.Path("j"), jbytes + std::string(static_cast<size_t>(tornTail), '\x01'));
      }
      UndoJournal::Replay expect = done > 0 ? UndoJournal::Replay::Undone : UndoJournal::Replay::Nothing;
      EXPECT_EQ(Journal().PlayBackLeftOver(), expect);
      ExpectOriginal();
    }
  }
}

TEST_F(UndoJournalTest, CommitKeepsAbortUndoesATornHeaderIsNothing) {
  {
    UndoJournal j = Journal();
    ASSERT_TRUE(j.Write(1, "new", 4));
    j.Commit();
  }
  EXPECT_EQ(testutil::ReadFile(tmp.Path("b")), "BBBBnew");
  EXPECT_TRUE(JournalEmpty());
  EXPECT_EQ(Journal().PlayBackLeftOver(), UndoJournal::Replay::Nothing);

  SetUp();
  {
    UndoJournal j = Journal();
    ASSERT_TRUE(j.Write(0, "zz", 9));
    ASSERT_TRUE(j.Write(1, "y", 0));
    EXPECT_TRUE(j.Abort());
  }
  ExpectOriginal();

  // A header cut short: the writer died before its first write to the base.
  testutil::WriteFile(tmp.Path("j"), "BVUNDO1\n\x02");
  EXPECT_EQ(Journal().PlayBackLeftOver(), UndoJournal::Replay::Nothing);
  ExpectOriginal();
  // Not a journal of ours: kept, the base not touched.
  testutil::WriteFile(tmp.Path("j"), std::string(64, 'x'));
  EXPECT_EQ(Journal().PlayBackLeftOver(), UndoJournal::Replay::Failed);
  EXPECT_TRUE(testutil::Exists(tmp.Path("j")));
}

// Old bytes handed in ahead of the writes (Keep), before and after the
// journal's header is on disk, and writes into bytes an entry holds
// already: a kill at any point still gives back both files.
TEST_F(UndoJournalTest, KeptBytesAndRewrittenBytesArePlayedBack) {
  struct Step {
    bool keep;  // Keep(file, bytes as they are before the change, at)
    size_t file;
    std::string bytes;
    uint64_t at;
  };
  const std::vector<std::vector<Step>> changes = {
      // Kept first, an append, then the kept bytes overwritten twice.
      {{true, 0, "AAAAAA", 0}, {false, 1, "tail", 4}, {false, 0, "xyz", 1}, {false, 0, "qqqqqq", 0}},
      // Kept once the header is on disk; a write wider than what was kept.
      {{false, 1, "zz", 1}, {true, 0, "AAA", 2}, {false, 0, "1234567", 2}, {false, 1, "B", 0}},
      // The same bytes written again, the second time without an entry.
      {{false, 0, "pp", 8}, {false, 0, "p", 9}, {false, 0, "rrrrrrrrrrrr", 0}},
  };
  for (size_t c = 0; c < changes.size(); ++c) {
    for (size_t done = 0; done <= changes[c].size(); ++done) {
      SCOPED_TRACE("change " + std::to_string(c) + ", steps " + std::to_string(done));
      SetUp();
      {
        UndoJournal j = Journal();
        j.BeginChange();
        for (size_t i = 0; i < done; ++i) {
          const Step& s = changes[c][i];
          ASSERT_TRUE(s.keep ? j.Keep(s.file, s.at, s.bytes) : j.Write(s.file, s.bytes, s.at));
        }
      }  // killed: no Commit
      Journal().PlayBackLeftOver();
      ExpectOriginal();
    }
  }
}

// Sizes are kept from BeginChange to the end of the change, with the
// change's own writes; the next change asks again.
TEST_F(UndoJournalTest, SizesAreKeptOnlyWithinAChange) {
  UndoJournal j = Journal();
  j.BeginChange();
  EXPECT_EQ(j.Size(1), 4u);
  ASSERT_TRUE(j.Write(1, "xx", 4));
  ASSERT_TRUE(j.Write(1, "y", 1));
  EXPECT_EQ(j.Size(1), 6u);
  ASSERT_TRUE(j.Commit());
  testutil::WriteFile(tmp.Path("b"), "another writer");
  EXPECT_EQ(j.Size(1), 14u);
  j.BeginChange();
  EXPECT_EQ(j.Size(1), 14u);
  ASSERT_TRUE(j.Write(1, "!", 14));
  EXPECT_TRUE(j.Abort());
  EXPECT_EQ(j.Size(1), 14u);
  EXPECT_EQ(testutil::ReadFile(tmp.Path("b")), "another writer");
}

}  // namespace
}  // namespace msgapi
