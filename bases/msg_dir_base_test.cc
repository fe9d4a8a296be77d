#include "bases/msg_dir_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>

#include "address/ftn_addr.h"
#include "address/own_addresses.h"
#include "bases/msg_test_files.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "tests/helpers/test_util.h"

namespace {

using msgtest::MsgBytes;
using msgtest::RawHeader;

class MsgDirBaseTest : public testutil::BravikTest {
 protected:
  // The directory is made here because Set gives 0 for a missing one unless createMissingBase is
  // on.
  void SetUp() override {
    BravikTest::SetUp();
    Log().SetLogLevel(5);
    LogLevel() = 5;
    dir = tmp.Path("netmail");
    ASSERT_TRUE(platform::MakeDir(dir));
  }
  // The fault plan and the clock are process-wide, not part of the fixture. GoogleTest runs
  // TearDown even after a failed ASSERT, so a test that stops with a plan in force cannot break
  // the next one.
  void TearDown() override {
    platform::SetFaultPlan({});
    platform::SetClock(nullptr);
    BravikTest::TearDown();
  }
  void Put(const std::string& name, const std::string& bytes) { msgtest::WriteBytes(dir + "/" + name, bytes); }
  // Wraps the text in a default header, which makes a well-formed message. Tests that need a short
  // or malformed file use Put with their own bytes.
  void PutMsg(const std::string& name, const std::string& text = "Hello\r") { Put(name, MsgBytes(RawHeader{}, text)); }
  // Makes a file look as if it was last written ten minutes ago.
  void MakeOld(const std::string& name) {
    struct utimbuf t {};
    // Ten minutes is well past the one minute within which a short file still counts as being
    // written, so the base takes it as malformed.
    t.actime = t.modtime = time(nullptr) - 600;
    ASSERT_EQ(utime((dir + "/" + name).c_str(), &t), 0);
  }
  bool Exists(const std::string& name) { return testutil::Exists(dir + "/" + name); }
  std::string Bound(MsgDirBase& b) {
    EXPECT_EQ(b.Set(dir, kBaseScan), 1);
    return b.BaseName();
  }
  // The numbers a full walk visits.
  std::vector<uint32_t> Walk(MsgDirBase& b) {
    std::vector<uint32_t> seen;
    if (!b.Rewind()) return seen;
    // Rewind has already made the lowest number current, so it is recorded before the first Next.
    // With messages 1 and 5, Rewind stands on 1, Next moves to 5, and the following Next gives 0
    // and ends the loop.
    do seen.push_back(b.cur());
    while (b.Next());
    return seen;
  }

  std::string dir;
  testutil::LogCapture log;
};

TEST_F(MsgDirBaseTest, ReadsEveryFieldOfAStoredMessage) {
  RawHeader h;
  h.from = "Ivan Petrov";
  h.to = "Sysop";
  h.subject = "Routing test";
  h.date = "05 Jan 99  13:45:07";
  h.origNet = 5020;
  h.origNode = 128;
  h.destNet = 5045;
  h.destNode = 52;
  h.cost = 7;
  h.timesRead = 3;
  h.replyTo = 11;
  h.nextReply = 12;
  // Eight different values, 0x40 to 0x47, so that a shifted or swapped byte shows in the memcmp
  // below.
  for (int i = 0; i < 8; ++i) h.stamps[i] = static_cast<uint8_t>(0x40 + i);
  h.attr = 0x0001 | 0x0080 | 0x0100 | 0x0400;  // Pvt K/S Loc and the unused bit
  // The literal is split before FMPT because a hex escape takes in all hex digits that follow:
  // \x01F would become the single byte 0x1F. INTL names the destination first and the origin
  // second.
  std::string text =
      "\x01INTL 2:5045/52 2:5020/128\r\x01"
      "FMPT 3\r\x01TOPT 9\r\x01MSGID: 2:5020/128.3 12345678\r"
      "Line one\rLine two\r--- Editor\r * Origin: Station (2:5020/128.3)\r";
  Put("1.MSG", MsgBytes(h, text));

  MsgDirBase b;
  Bound(b);
  ASSERT_EQ(b.Rewind(), 1);
  cMSG m;
  ASSERT_EQ(b.ReadMsg(m), 1);
  EXPECT_STREQ(m.fromName, "Ivan Petrov");
  EXPECT_STREQ(m.toName, "Sysop");
  EXPECT_STREQ(m.subject, "Routing test");
  // The point 3 comes from FMPT and the zone from INTL; the net and node are the same in the
  // header and in INTL. The destination gets its point 9 from TOPT in the same way.
  EXPECT_EQ(m.from, FTNAddr::Make(2, 5020, 128, 3));
  EXPECT_EQ(m.to, FTNAddr::Make(2, 5045, 52, 9));
  EXPECT_EQ(FtsDateText(m.date), "05 Jan 99  13:45:07");
  EXPECT_EQ(m.cost, 7u);
  EXPECT_EQ(m.timesRead, 3u);
  EXPECT_EQ(m.replyTo, 11u);
  EXPECT_EQ(m.nextReply, 12u);
  EXPECT_EQ(std::memcmp(m.stamps, h.stamps, 8), 0);
  EXPECT_EQ(m.AttrNames(), "Pvt K/S Loc");
  // The control lines above the text and the tear and Origin lines below it are not part of the
  // body.
  EXPECT_EQ(m.body, "Line one\rLine two\r");
  ASSERT_EQ(m.vias.size(), 2u);
  EXPECT_EQ(b.MsgName(), dir + "/1.MSG");  // the name as it is on disk
}

TEST_F(MsgDirBaseTest, HeaderOnlyFileAndMissingNul) {
  OwnAddrs().main = FTNAddr::Make(2, 5020, 1);
  Cfg().useOwnZone = true;
  RawHeader h;
  h.origNet = 1;
  h.destNet = 2;
  Put("1.msg", msgtest::HeaderBytes(h));  // exactly 190 bytes
  Put("2.msg", MsgBytes(h, "No NUL at the end\r", false));
  MsgDirBase b;
  Bound(b);
  ASSERT_EQ(b.Rewind(), 1);
  cMSG m;
  // Just written: a writer that ends with the NUL may still be at work.
  errno = 0;
  EXPECT_EQ(b.ReadMsg(m), 0);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(b.Next(), 1);
  EXPECT_EQ(b.ReadMsg(m), 0);
  EXPECT_EQ(errno, EAGAIN);
  // Written so long ago: a message without text, a text without its NUL.
  const time_t old = platform::Now() - 120;
  for (const char* name : {"1.msg", "2.msg"}) ASSERT_TRUE(platform::SetFileTimes(dir + "/" + name, old, old));
  ASSERT_EQ(b.Rewind(), 1);
  ASSERT_EQ(b.ReadMsg(m), 1);
  EXPECT_TRUE(m.flags.Has(MsgFlag::Empty));
  EXPECT_EQ(m.from.zone, 2u);
  EXPECT_EQ(m.to.zone, 2u);
  ASSERT_EQ(b.Next(), 1);
  ASSERT_EQ(b.ReadMsg(m), 1);
  EXPECT_EQ(m.body, "No NUL at the end\r");
}

TEST_F(MsgDirBaseTest, WalkSkipsHoles_HiddenFilesAndNamesThatAreNotMessages) {
  PutMsg("1.MSG");
  PutMsg("5.msg");
  PutMsg("readme.MSG");
  PutMsg(".7.MSG");
  PutMsg("2.5.MSG");  // only digits before ".MSG" make a message
  PutMsg("3.MSG.bak");
  PutMsg("4x.msg");
  // Numbers start at 1, since cur() uses 0 for no message.
  PutMsg("0.msg");
  PutMsg("99999999.msg");  // would need a table of 100 million entries
  ASSERT_TRUE(platform::MakeDir(dir + "/6.MSG"));
  MsgDirBase b;
  Bound(b);
  EXPECT_EQ(Walk(b), (std::vector<uint32_t>{1, 5}));
  // count() is the highest number, not how many messages there are: two files give 5. It also
  // shows that the directory 6.MSG and the oversized number did not extend the table.
  EXPECT_EQ(b.count(), 5u);
  EXPECT_NE(log.console.find("Max message number is: 5\n"), std::string::npos);
  EXPECT_NE(log.console.find("Message number of '" + dir + "/99999999.msg' is too large. File skipped.\n"),
            std::string::npos);
  EXPECT_EQ(log.console.find("2 is a number."), std::string::npos);
}

TEST_F(MsgDirBaseTest, EmptyDirectory) {
  MsgDirBase b;
  Bound(b);
  EXPECT_EQ(b.Rewind(), 0);
  EXPECT_EQ(b.Next(), 0);
  EXPECT_NE(log.console.find("No one file not matched with mask.\n"), std::string::npos);
  EXPECT_EQ(b.BaseName(), dir + "/");
}

TEST_F(MsgDirBaseTest, DeletedMessageStaysDeleted) {
  PutMsg("1.msg");
  PutMsg("5.msg");
  MsgDirBase b;
  Bound(b);
  ASSERT_EQ(b.Rewind(), 1);
  cMSG m;
  ASSERT_EQ(b.ReadMsg(m), 1);
  EXPECT_EQ(b.DeleteMsg(), 1);
  EXPECT_FALSE(Exists("1.msg"));
  // A later action on the same message neither brings the file back nor
  // touches another message.
  EXPECT_EQ(b.DeleteMsg(), 1);
  // A rewrite goes through a temporary file that is renamed into place, which would create 1.msg
  // again, so it has to be refused once the message is deleted.
  EXPECT_EQ(b.RewriteMsg(m), 0);
  EXPECT_EQ(b.ReadRawMsg(), nullptr);
  EXPECT_FALSE(Exists("1.msg"));
  ASSERT_EQ(b.Next(), 1);
  EXPECT_EQ(b.cur(), 5u);
  EXPECT_EQ(b.Next(), 0);
}

TEST_F(MsgDirBaseTest, WrittenMessageReadsBackAsTheSameRecord) {
  Cfg().forceIntl = true;  // the zones travel in the INTL line
  MsgDirBase b;
  Bound(b);
  // The directory is empty, so Rewind gives 0 and the result is not checked. The first number
  // claimed afterwards is 1.
  b.Rewind();
  cMSG m;
  m.from = FTNAddr::Make(2, 5020, 128, 0);
  m.to = FTNAddr::Make(1, 322, 761, 4);
  m.SetFromName("Alice");
  m.SetToName("Bob");
  m.SetSubject("Hello there");
  m.date = ParseFtsDate("01 Feb 24  10:20:30");
  m.cost = 5;
  m.flags.Set(MsgFlag::Private);
  m.flags.Set(MsgFlag::Crash);
  m.flags.Set(MsgFlag::Direct);  // only in the FLAGS kludge
  m.SetBody("First\rSecond\r");
  ASSERT_EQ(b.WriteNewMsg(m), 1);
  ASSERT_TRUE(Exists("1.msg"));  // lower case, as Linux tossers name them

  // The new message becomes current only through another Rewind, as the first one found nothing to
  // stand on.
  ASSERT_EQ(b.Rewind(), 1);
  cMSG r;
  ASSERT_EQ(b.ReadMsg(r), 1);
  EXPECT_STREQ(r.fromName, "Alice");
  EXPECT_STREQ(r.toName, "Bob");
  EXPECT_STREQ(r.subject, "Hello there");
  EXPECT_EQ(r.from, m.from);
  EXPECT_EQ(r.to, m.to);
  EXPECT_EQ(r.date, m.date);
  EXPECT_EQ(r.cost, 5u);
  EXPECT_EQ(r.flags, m.flags);
  EXPECT_EQ(r.body, "First\rSecond\r");
  std::string bytes = msgtest::ReadBytes(dir + "/1.msg");
  // An ASSERT, because back() and the index 186 below need a file at least this long.
  ASSERT_GT(bytes.size(), 190u);
  EXPECT_EQ(bytes.back(), '\0');
  // Byte 186 is the low half of the attribute word: Private 0x01 and Crash 0x02 give 0x03. Direct
  // adds no bit here and still has to come back in the flags compared above.
  EXPECT_EQ(static_cast<uint8_t>(bytes[186]), 0x03);  // Pvt | Cra
}

TEST_F(MsgDirBaseTest, NewNumbersNeverTakeAFileThatAppearedSinceTheRescan) {
  for (const char* n : {"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG"}) PutMsg(n);
  MsgDirBase b;
  Bound(b);
  ASSERT_EQ(b.Rewind(), 1);
  PutMsg("6.MSG");  // another program, after the rescan, in upper case
  PutMsg("7.msg");  // and one in lower case
  std::string six = msgtest::ReadBytes(dir + "/6.MSG");
  cMSG m;
  m.SetBody("new\r");
  // The table still ends at 5, and on a case-sensitive file system 6.msg could be created beside
  // 6.MSG, giving two files of one number. The names in the directory are therefore learnt first,
  // which raises the highest taken number to 7 and makes this message 8.
  ASSERT_EQ(b.WriteNewMsg(m), 1);
  EXPECT_TRUE(Exists("8.msg"));
  EXPECT_EQ(msgtest::ReadBytes(dir + "/6.MSG"), six);
  RawMsg raw{"raw bytes"};
  ASSERT_EQ(b.WriteRawMsg(raw), 1);
  EXPECT_EQ(msgtest::ReadBytes(dir + "/9.msg"), "raw bytes");
  // Numbers written during a walk are visited when the walk reaches them.
  std::vector<uint32_t> rest;
  while (b.Next()) rest.push_back(b.cur());
  // 8 and 9 were marked when this object wrote them. 6 and 7 were merely avoided, not marked as
  // present, so they wait for the next Rewind.
  EXPECT_EQ(rest, (std::vector<uint32_t>{2, 3, 4, 5, 8, 9}));
}

TEST_F(MsgDirBaseTest, NewNumbersSkipAFileInAnyCaseOfItsExtension) {
  PutMsg("1.msg");
  MsgDirBase b;
  Bound(b);
  ASSERT_EQ(b.Rewind(), 1);
  for (const char* n : {"2.mSg", "3.MsG", "4.msG"}) PutMsg(n);
  cMSG m;
  m.SetBody("new\r");
  ASSERT_EQ(b.WriteNewMsg(m), 1);
  EXPECT_TRUE(Exists("5.msg"));
  EXPECT_FALSE(Exists("2.msg"));
  // Taken by another program between two new messages of this one.
  PutMsg("6.MsG");
  // 6.MsG came after the listing made for the first new message, so the base has to notice it as
  // an added name. Creating 6.msg would not fail, as the names differ in case.
  ASSERT_EQ(b.WriteNewMsg(m), 1);
  EXPECT_TRUE(Exists("7.msg"));
  EXPECT_FALSE(Exists("6.msg"));
}

// The second file of a number that another program holds keeps its name
// (the holder may be about to delete it) until a walk finds it free.
TEST_F(MsgDirBaseTest, SecondFileOfANumberInUseIsRenumberedWhenFree) {
  PutMsg("3.MSG");
  PutMsg("3.msg");
  MsgDirBase b;
  Bound(b);
  {
    // The lock lasts until the end of this block, so the second Walk finds 3.msg free.
    testutil::LockHolder holder(dir + "/3.msg", true);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(Walk(b), (std::vector<uint32_t>{3}));
    EXPECT_NE(log.console.find("'" + dir + "/3.msg' is in use and renumbered next run"), std::string::npos)
        << log.console;
    EXPECT_FALSE(Exists("4.msg"));
  }
  // The renumbered file is visited in the same walk: Rewind moves 3.msg to 4 before the walk gets
  // that far.
  EXPECT_EQ(Walk(b), (std::vector<uint32_t>{3, 4}));
  EXPECT_TRUE(Exists("3.MSG"));
  EXPECT_TRUE(Exists("4.msg"));
}

TEST_F(MsgDirBaseTest, RenumberClosesGapsInOrder) {
  PutMsg("3.MSG", "three\r");
  PutMsg("7.msg", "seven\r");
  PutMsg("9.MSG", "nine\r");
  MsgDirBase b;
  Bound(b);
  // No Rewind comes first; Renumber finds the messages itself. It has to go upwards: 3 becomes 1
  // and frees its number, 7 becomes 2, and then 9 can become 3.
  ASSERT_EQ(b.Renumber(), 1);
  std::string expected = "Rename '" + dir + "/3.MSG' to '" + dir + "/1.msg'\nRename '" + dir + "/7.msg' to '" + dir +
                         "/2.msg'\nRename '" + dir + "/9.MSG' to '" + dir + "/3.msg'\n";
  EXPECT_NE(log.console.find(expected), std::string::npos) << log.console;
  cMSG m;
  ASSERT_EQ(b.Rewind(), 1);
  for (const char* body : {"three\r", "seven\r", "nine\r"}) {
    ASSERT_EQ(b.ReadMsg(m), 1);
    EXPECT_EQ(m.body, body);
    b.Next();
  }
  EXPECT_EQ(b.count(), 3u);
}

TEST_F(MsgDirBaseTest, RenumberNeverReplacesAnExistingTarget) {
  PutMsg("3.msg");
  // Not a message to the walk (its target does not exist), but a name a
  // plain rename would replace.
  ASSERT_EQ(symlink("nowhere", (dir + "/1.msg").c_str()), 0);
  MsgDirBase b;
  Bound(b);
  // The walk sees 3.msg alone, so its new number is 1, where the link already stands. The rename
  // has to fail with EEXIST and leave both names as they were.
  EXPECT_EQ(b.Renumber(), 0);
  EXPECT_NE(log.console.find("Unable to rename '" + dir + "/3.msg' to '" + dir + "/1.msg': File exists\n"),
            std::string::npos);
  EXPECT_TRUE(Exists("3.msg"));
  // readlink writes no closing NUL, so the buffer is zeroed and its last byte is kept out of
  // reach.
  char target[64] = {};
  EXPECT_GT(readlink((dir + "/1.msg").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "nowhere");
}

TEST_F(MsgDirBaseTest, FailedRewriteLeavesTheOldMessage) {
  PutMsg("1.msg", "original\r");
  std::string before = msgtest::ReadBytes(dir + "/1.msg");
  MsgDirBase b;
  Bound(b);
  ASSERT_EQ(b.Rewind(), 1);
  cMSG m;
  ASSERT_EQ(b.ReadMsg(m), 1);
  m.SetBody("changed\r");
  // The rounds break the write, the close and the rename in turn, the three stages at which
  // replacing a file through a temporary one can fail.
  for (int which = 0; which < 3; ++which) {
    platform::FaultPlan plan;
    (which == 0 ? plan.failWriteAt : which == 1 ? plan.failCloseAt : plan.failRenameAt) = 1;
    platform::SetFaultPlan(plan);
    EXPECT_EQ(b.RewriteMsg(m), 0) << which;
    platform::SetFaultPlan({});
    EXPECT_EQ(msgtest::ReadBytes(dir + "/1.msg"), before) << which;
    std::vector<platform::DirEntry> all;
    platform::ListDir(dir, "*", all);
    EXPECT_EQ(all.size(), 1u) << which;  // no temporary file left behind
  }
  // After three failures the message is still current and the same record can be written. ReadMsg
  // then picks up the new content without a Rewind.
  ASSERT_EQ(b.RewriteMsg(m), 1);
  cMSG r;
  ASSERT_EQ(b.ReadMsg(r), 1);
  EXPECT_EQ(r.body, "changed\r");
}

TEST_F(MsgDirBaseTest, FailedNewMessageLeavesNoFile) {
  MsgDirBase b;
  Bound(b);
  b.Rewind();
  cMSG m;
  m.SetBody("text\r");
  platform::FaultPlan plan;
  // The system may report lost data as late as the close, so a message counts as stored only once
  // the close succeeds.
  plan.failCloseAt = 1;
  platform::SetFaultPlan(plan);
  EXPECT_EQ(b.WriteNewMsg(m), 0);
  EXPECT_FALSE(Exists("1.msg"));
  // Starts from an empty plan, so that the write failure is tested without the close failure.
  plan = {};
  plan.failWriteAt = 1;
  platform::SetFaultPlan(plan);
  EXPECT_EQ(b.WriteRawMsg(RawMsg{"abc"}), 0);
  EXPECT_FALSE(Exists("1.msg"));
  platform::SetFaultPlan({});
  EXPECT_EQ(b.Rewind(), 0);
}

TEST_F(MsgDirBaseTest, ReadFailuresTellBadFromLockedAndGone) {
  PutMsg("1.msg");
  Put("2.msg", std::string(100, 'x'));  // shorter than a header, just written
  Put("3.msg", std::string(100, 'x'));  // the same, but old: malformed
  MakeOld("3.msg");
  PutMsg("4.msg");
  MsgDirBase b;
  Bound(b);
  ASSERT_EQ(b.Rewind(), 1);
  ASSERT_TRUE(platform::RemoveFile(dir + "/1.msg"));
  log.console.clear();
  cMSG m;
  EXPECT_EQ(b.ReadMsg(m), 0);
  EXPECT_EQ(ClassifyReadFailure(errno), ReadFailure::Vanished);
  EXPECT_EQ(log.console, "");
  b.Next();
  EXPECT_EQ(b.ReadMsg(m), 0);
  EXPECT_EQ(ClassifyReadFailure(errno), ReadFailure::Transient);  // no lock: said what it is
  EXPECT_EQ(log.console, "Message '" + dir + "/2.msg' is shorter than a message header and still being written; " +
                             "tried again next run\n");
  log.console.clear();
  b.Next();
  EXPECT_EQ(b.ReadMsg(m), 0);
  EXPECT_EQ(ClassifyReadFailure(errno), ReadFailure::Bad);
  EXPECT_EQ(log.console, "Unable to read message header: '" + dir + "/3.msg' holds 100 bytes, a header 190\n");

  // A message another process holds a lock on.
  b.Next();
  testutil::LockHolder holder(dir + "/4.msg", true);
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(b.ReadMsg(m), 0);
  EXPECT_EQ(ClassifyReadFailure(errno), ReadFailure::Locked);
  holder.Release();
  EXPECT_EQ(b.ReadMsg(m), 1);
}

// Two copies of the program walking one directory: the message one of them
// has read is locked for the other until the first moves on, also after it
// rewrote the message, so that no message is routed twice.
TEST_F(MsgDirBaseTest, MessageBeingWorkedOnIsLockedForAnotherWalk) {
  PutMsg("1.msg");
  PutMsg("2.msg");
  // Both objects live in one process, so the lock has to belong to the open file. POSIX record
  // locks belong to the process and would not keep the second object out.
  MsgDirBase first, second;
  Bound(first);
  Bound(second);
  ASSERT_EQ(first.Rewind(), 1);
  ASSERT_EQ(second.Rewind(), 1);
  cMSG m;
  ASSERT_EQ(first.ReadMsg(m), 1);
  // Cleared so that the class found below comes from this read and not from an earlier call.
  errno = 0;
  EXPECT_EQ(second.ReadMsg(m), 0);
  EXPECT_EQ(ClassifyReadFailure(errno), ReadFailure::Locked);
  m.SetSubject("Rewritten");
  // The rewrite puts a different file under the name, and a lock on the old one no longer guards
  // it. The base has to take hold of the new file, which the next read by the second walk checks.
  ASSERT_EQ(first.RewriteMsg(m), 1);
  EXPECT_EQ(second.ReadMsg(m), 0);
  EXPECT_EQ(ClassifyReadFailure(errno), ReadFailure::Locked);
  ASSERT_EQ(first.Next(), 1);
  EXPECT_EQ(second.ReadMsg(m), 1);
  EXPECT_STREQ(m.subject, "Rewritten");
  EXPECT_EQ(first.ReadMsg(m), 1);  // 2.msg: nobody holds it
  EXPECT_EQ(first.DeleteMsg(), 1);
  // The second walk still has 2 in the table from its own Rewind, so Next succeeds and the loss
  // shows only when the message is read.
  EXPECT_EQ(second.Next(), 1);
  EXPECT_EQ(second.ReadMsg(m), 0);  // deleted meanwhile
  EXPECT_EQ(ClassifyReadFailure(errno), ReadFailure::Vanished);
}

TEST(ReadFailureTest, TransientErrorsAreNotBadMessages) {
  // These errors concern the system or the device and say nothing about the content of the
  // message, so it must not be classed as bad.
  for (int err : {EMFILE, ENFILE, EIO, ENOMEM}) {
    EXPECT_EQ(ClassifyReadFailure(err), ReadFailure::Transient) << err;
  }
  EXPECT_EQ(ClassifyReadFailure(EACCES), ReadFailure::Locked);
  EXPECT_EQ(ClassifyReadFailure(ENOENT), ReadFailure::Vanished);
  EXPECT_EQ(ClassifyReadFailure(EBADMSG), ReadFailure::Bad);
}

// A message is read until a read comes back short: texts that fill the
// first buffer exactly, or need it grown once or more, arrive whole.
TEST_F(MsgDirBaseTest, MessagesOfAnySizeAreReadWhole) {
  // Lines of 70 letters; with its NUL the text is n bytes.
  auto Text = [](size_t n) {
    std::string text(n - 1, 'a');
    for (size_t k = 70; k < text.size(); k += 71) text[k] = '\r';
    text.back() = '\r';
    return text;
  };
  const size_t room = 64 * 1024;
  const size_t sizes[] = {room - 1 - 190, room - 190, room + 10, 3 * room + 7};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    PutMsg(std::to_string(i + 1) + ".msg", Text(sizes[i]));
  }
  MsgDirBase b;
  Bound(b);
  ASSERT_EQ(b.Rewind(), 1);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    cMSG m;
    ASSERT_EQ(b.ReadMsg(m), 1) << sizes[i];
    EXPECT_EQ(m.body, Text(sizes[i])) << sizes[i];
    b.Next();
  }
}

// Deleted messages are closed on another thread, a few at a time: a walk
// that deletes many never piles up their descriptors.
TEST_F(MsgDirBaseTest, DeletedMessagesDoNotHoldDescriptors) {
  auto openFiles = [] {
    std::vector<platform::DirEntry> entries;
    platform::ListDir("/proc/self/fd", "*", entries);
    return entries.size();
  };
  for (int i = 1; i <= 300; ++i) PutMsg(std::to_string(i) + ".msg");
  const size_t before = openFiles();
  MsgDirBase b;
  Bound(b);
  ASSERT_EQ(b.Rewind(), 1);
  size_t most = 0;
  do {
    cMSG m;
    ASSERT_EQ(b.ReadMsg(m), 1);
    ASSERT_EQ(b.DeleteMsg(), 1);
    most = std::max(most, openFiles());
  } while (b.Next());
  EXPECT_LE(most, before + 70);
  EXPECT_TRUE(Walk(b).empty());
}

TEST_F(MsgDirBaseTest, RawMessageIsTheWholeFile) {
  std::string bytes = MsgBytes(RawHeader{}, "text\r");
  Put("4.MSG", bytes);
  MsgDirBase b;
  Bound(b);
  ASSERT_EQ(b.Rewind(), 1);
  std::unique_ptr<RawMsg> raw = b.ReadRawMsg();
  ASSERT_NE(raw, nullptr);
  // The raw form is the file byte for byte, header and closing NUL included, with nothing parsed.
  EXPECT_EQ(raw->bytes, bytes);
  EXPECT_EQ(raw->count(), bytes.size());
}

TEST_F(MsgDirBaseTest, SetChecksOrCreatesTheDirectory) {
  MsgDirBase b;
  std::string missing = tmp.Path("a/b/c");
  EXPECT_EQ(b.Set(missing, kBaseTarget), 0);
  // A failed Set leaves the base unbound, and Rewind then gives 0.
  EXPECT_EQ(b.Rewind(), 0);
  Cfg().createMissingBase = true;
  std::string dos = tmp.path() + "\\a\\b\\c\\";  // a DOS-style name
  // Backslashes are turned into slashes and the missing levels a, b and c are all created. The
  // name already ends in a separator, and BaseName still ends in just one slash.
  EXPECT_EQ(b.Set(dos, kBaseTarget), 1);
  EXPECT_TRUE(platform::IsDirectory(missing));
  EXPECT_EQ(b.BaseName(), missing + "/");
}

TEST(MakeBaseTest, KindsByPrefix) {
  EXPECT_NE(MakeBase("netmail"), nullptr);
  EXPECT_NE(MakeBase("#pkts"), nullptr);  // packet bases, bases/pkt_base_test.cc
  // Squish and JAM bases: bases/squish_base_test.cc.
}

}  // namespace
