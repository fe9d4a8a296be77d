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

}  // namespace
}  // namespace msgapi
