#include "msgapi/undo_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/checksum.h"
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
  UndoJournal Journal() { return UndoJournal(tmp.Path("j"), {&a, &b}, {tmp.Path("a"), tmp.Path("b")}); }
  UndoJournal::Replay PlayBack(BaseCheck* check = nullptr) { return Journal().PlayBackLeftOver(check).replay; }
  void ExpectOriginal() {
    EXPECT_EQ(testutil::ReadFile(tmp.Path("a")), "AAAAAAAAAA");
    EXPECT_EQ(testutil::ReadFile(tmp.Path("b")), "BBBB");
    EXPECT_TRUE(JournalEmpty());
  }
  void ExpectOriginalFiles() {
    EXPECT_EQ(testutil::ReadFile(tmp.Path("a")), "AAAAAAAAAA");
    EXPECT_EQ(testutil::ReadFile(tmp.Path("b")), "BBBB");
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
      EXPECT_EQ(PlayBack(), expect);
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
  EXPECT_EQ(PlayBack(), UndoJournal::Replay::Nothing);

  SetUp();
  {
    UndoJournal j = Journal();
    ASSERT_TRUE(j.Write(0, "zz", 9));
    ASSERT_TRUE(j.Write(1, "y", 0));
    EXPECT_TRUE(j.Abort());
  }
  ExpectOriginal();

  // A header cut short: the writer died before its first write to the base.
  for (const char* torn : {"BVUNDO2\n\x02", "BVUN", "BVUNDO1\n\x02"}) {
    testutil::WriteFile(tmp.Path("j"), torn);
    EXPECT_EQ(PlayBack(), UndoJournal::Replay::Nothing) << torn;
    ExpectOriginal();
  }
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
      PlayBack();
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

// A base check whose answer the test sets.
struct FixedCheck : BaseCheck {
  bool whole = true;
  bool Whole() override { return whole; }
};

// A change of three writes killed after the second (the third never
// happened), then the base as another program or the sysop left it. The
// journal is played back only onto the base as the change left it.
TEST_F(UndoJournalTest, PlayedBackOnlyOntoTheBaseAsTheChangeLeftIt) {
  struct Case {
    const char* what;
    std::function<void(testutil::TempDir&)> after;  // what happened after the kill
    UndoJournal::Replay replay;
    std::string a, b;  // the files afterwards
  };
  auto put = [](const std::string& path, const std::string& bytes, uint64_t at) {
    platform::File f = platform::Open(path, platform::OpenMode::ReadWrite);
    ASSERT_TRUE(f.PWrite(bytes.data(), bytes.size(), at));
  };
  const std::vector<Case> cases = {
      {"nothing since", [](testutil::TempDir&) {}, UndoJournal::Replay::Undone, "AAAAAAAAAA", "BBBB"},
      // The kill came between the entry and its write.
      {"the last write not made", [](testutil::TempDir& t) { testutil::WriteFile(t.Path("b"), "BBBB"); },
       UndoJournal::Replay::Undone, "AAAAAAAAAA", "BBBB"},
      // Another program appended behind the change: nothing is put back
      // (it took the base as the change left it, and may have written the
      // same bytes in the same places); the base's kind mends what does not
      // read whole.
      {"appended to by another program", [&](testutil::TempDir& t) { put(t.Path("b"), "other", 8); },
       UndoJournal::Replay::OthersWrote, "AAxyAAAAAA", "BBBBnew!other"},
      // Another program wrote over the change's own bytes: they are its now.
      {"written over by another program", [&](testutil::TempDir& t) { put(t.Path("a"), "ZZ", 2); },
       UndoJournal::Replay::OthersWrote, "AAZZAAAAAA", "BBBBnew!"},
      // A file restored from a backup (another inode): nothing is touched.
      {"replaced",
       [](testutil::TempDir& t) {
         testutil::WriteFile(t.Path("a.new"), "restored");
         std::filesystem::rename(t.Path("a.new"), t.Path("a"));
       },
       UndoJournal::Replay::Replaced, "restored", "BBBBnew!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    {
      UndoJournal j = Journal();
      j.BeginChange();
      ASSERT_TRUE(j.Write(0, "xy", 2));
      ASSERT_TRUE(j.Write(1, "new!", 4));
    }  // killed
    c.after(tmp);
    a = platform::Open(tmp.Path("a"), platform::OpenMode::ReadWrite);
    FixedCheck check;
    EXPECT_EQ(PlayBack(&check), c.replay);
    EXPECT_EQ(testutil::ReadFile(tmp.Path("a")), c.a);
    EXPECT_EQ(testutil::ReadFile(tmp.Path("b")), c.b);
    EXPECT_TRUE(JournalEmpty());
  }
}

// An overwrite that a kill stopped after its first bytes (the kernel may cut
// a write short for a fatal signal) is the change's own: the change is
// undone whole.
TEST_F(UndoJournalTest, OverwriteCutShortIsUndone) {
  {
    UndoJournal j = Journal();
    j.BeginChange();
    ASSERT_TRUE(j.Write(1, "new!", 4));
    ASSERT_TRUE(j.Write(0, "wxyz", 3));
  }  // killed, the last write made as far as "wx"
  platform::File f = platform::Open(tmp.Path("a"), platform::OpenMode::ReadWrite);
  ASSERT_TRUE(f.PWrite("AAAAA", 5, 3));
  ASSERT_TRUE(f.PWrite("wx", 2, 3));
  f.Close();
  FixedCheck check;
  EXPECT_EQ(PlayBack(&check), UndoJournal::Replay::Undone);
  ExpectOriginal();
}

// The earlier format: undone only when the sizes still fit it and the base
// does not read whole; a stale one (sizes 0) never empties the base.
TEST_F(UndoJournalTest, EarlierFormatIsUndoneOnlyOntoABaseThatIsNotWhole) {
  auto oldJournal = [](uint64_t sizeA, uint64_t sizeB, std::string_view oldA) {
    std::string j = "BVUNDO1\n";
    AppendLe32(j, 2);
    for (uint64_t v : {sizeA, sizeB}) {
      AppendLe32(j, static_cast<uint32_t>(v));
      AppendLe32(j, 0);
    }
    const uint64_t head = Checksum(j);
    AppendLe32(j, static_cast<uint32_t>(head));
    AppendLe32(j, static_cast<uint32_t>(head >> 32));
    const size_t at = j.size();
    AppendLe32(j, 0);
    AppendLe32(j, 0);
    AppendLe32(j, 0);
    AppendLe32(j, static_cast<uint32_t>(oldA.size()));
    j.append(oldA);
    const uint64_t sum = Checksum(std::string_view(j).substr(at));
    AppendLe32(j, static_cast<uint32_t>(sum));
    AppendLe32(j, static_cast<uint32_t>(sum >> 32));
    return j;
  };
  struct Case {
    const char* what;
    std::string journal;
    bool whole;
    UndoJournal::Replay replay;
    std::string a, b;
  };
  const std::vector<Case> cases = {
      {"not whole: undone", oldJournal(4, 2, "AAAA"), false, UndoJournal::Replay::Undone, "AAAA", "BB"},
      {"whole: kept", oldJournal(4, 2, "AAAA"), true, UndoJournal::Replay::OldKept, "xyzAAAAAAA", "BBBB"},
      {"stale, sizes 0", oldJournal(0, 0, ""), false, UndoJournal::Replay::OldKept, "xyzAAAAAAA", "BBBB"},
      {"a file shrank", oldJournal(4, 9, "AAAA"), false, UndoJournal::Replay::OldKept, "xyzAAAAAAA", "BBBB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    testutil::WriteFile(tmp.Path("a"), "xyzAAAAAAA");
    testutil::WriteFile(tmp.Path("j"), c.journal);
    FixedCheck check;
    check.whole = c.whole;
    EXPECT_EQ(PlayBack(&check), c.replay);
    EXPECT_EQ(testutil::ReadFile(tmp.Path("a")), c.a);
    EXPECT_EQ(testutil::ReadFile(tmp.Path("b")), c.b);
    EXPECT_TRUE(JournalEmpty());
  }
}

// What is not a journal of ours stops its base: it is kept and the files
// are not touched.
TEST_F(UndoJournalTest, WhatIsNotAJournalOfOursIsKeptAndTouchesNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    UndoJournal::Replay replay;
  };
  const std::string victim = tmp.Path("victim");
  const std::vector<Case> cases = {
      {"zeros", [](const std::string& j) { testutil::WriteFile(j, std::string(200, '\0')); },
       UndoJournal::Replay::Damaged},
      {"random bytes", [](const std::string& j) { testutil::WriteFile(j, "\x93\x11q\xfe junk \x01\x02 more junk"); },
       UndoJournal::Replay::Damaged},
      {"a journal for three files",
       [](const std::string& j) {
         testutil::WriteFile(j, std::string("BVUNDO2\n\x03\0\0\0", 12) + std::string(100, 'x'));
       },
       UndoJournal::Replay::Damaged},
      {"a directory", [](const std::string& j) { std::filesystem::create_directory(j); }, UndoJournal::Replay::Refused},
      {"a link to a file",
       [&](const std::string& j) {
         testutil::WriteFile(victim, "precious");
         std::filesystem::create_symlink(victim, j);
       },
       UndoJournal::Replay::Refused},
      {"a dangling link", [&](const std::string& j) { std::filesystem::create_symlink(victim + ".none", j); },
       UndoJournal::Replay::Refused},
      {"a FIFO", [](const std::string& j) { ASSERT_EQ(mkfifo(j.c_str(), 0600), 0); }, UndoJournal::Replay::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::filesystem::remove_all(tmp.Path("j"));
    c.make(tmp.Path("j"));
    EXPECT_EQ(PlayBack(), c.replay);
    EXPECT_EQ(testutil::ReadFile(tmp.Path("a")), "AAAAAAAAAA");
    EXPECT_EQ(testutil::ReadFile(tmp.Path("b")), "BBBB");
    EXPECT_TRUE(std::filesystem::symlink_status(tmp.Path("j")).type() != std::filesystem::file_type::not_found);
    // A change cannot start through what is not a file of ours; a link's
    // target is never written.
    if (c.replay == UndoJournal::Replay::Refused) {
      UndoJournal j = Journal();
      j.BeginChange();
      EXPECT_FALSE(j.Write(0, "x", 0));
    }
    if (std::filesystem::exists(victim)) {
      EXPECT_EQ(testutil::ReadFile(victim), "precious");
    }
  }
  // Another user's journal (testable as root only).
  if (geteuid() == 0) {
    SetUp();
    std::filesystem::remove_all(tmp.Path("j"));
    testutil::WriteFile(tmp.Path("j"), std::string(64, 'x'));
    ASSERT_EQ(::chown(tmp.Path("j").c_str(), 65534, 65534), 0);
    EXPECT_EQ(PlayBack(), UndoJournal::Replay::Refused);
    ExpectOriginalFiles();
  }
}

}  // namespace
}  // namespace msgapi
