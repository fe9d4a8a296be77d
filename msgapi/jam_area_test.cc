/*
 * Tests the JAM message base from both sides: messages go in and out through Area and its message
 * objects, while the base's files are read back raw and decoded to see what reached the disk. The
 * fixture gives each test its own base path and helpers that write a message, read a subject or
 * overwrite four bytes in a file. Several tests edit or replace files behind the API to imitate
 * other programs or damage. Others use a second handle, a lock, a forked child or an injected
 * write fault. Lock waits, the clock, the fault plan and the last error live outside the fixture,
 * so a test that changes a setting must restore it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform.h"
#include "msgapi/char_fields.h"
#include "msgapi/jam_format.h"
#include "msgapi/msgapi.h"
#include "tests/helpers/test_util.h"

namespace msgapi {
namespace {

class JamAreaTest : public ::testing::Test {
 protected:
  // The waits are set through a reference to shared state, so TearDown puts the defaults back for
  // tests that run later in the same process.
  void SetUp() override { LockWaitTimes() = LockWaits{200, 200}; }
  void TearDown() override { LockWaitTimes() = LockWaits{}; }

  std::string Base() const { return dir_.Path("netmail"); }
  std::string File(const char* ext) const { return Base() + ext; }
  std::unique_ptr<Area> OpenBase(AreaMode mode = AreaMode::CreateIfMissing) {
    return Area::Open(Base(), mode, AreaType::Jam);
  }

  // The two addresses matter beyond the header: the first test expects them back as an INTL line
  // at the front of the control text.
  static Xmsg Header(const std::string& subj, const std::string& to = "Sysop") {
    Xmsg x;
    SetField(x.from, "John Doe");
    SetField(x.to, to);
    SetField(x.subj, subj);
    x.orig = NetAddr{2, 5020, 1, 0};
    x.dest = NetAddr{2, 5020, 2, 0};
    // A DOS stamp stores seconds in steps of two, so the even 42 survives conversion exactly; an
    // odd second would not.
    x.dateWritten = ToDosStamp(CivilTime{2024, 3, 15, 14, 30, 42});
    return x;
  }

  // Returns the new message's number, or 0 on failure with the cause left in LastError(). Zero
  // cannot be mistaken for a message, because numbering starts at 1 and a base number of 0 is
  // refused on open.
  static uint32_t Add(Area& a, const std::string& subj, const std::string& text = "text\r",
                      const std::string& to = "Sysop") {
    // Number 0 in Create mode asks for a new message; a nonzero number rewrites that existing one.
    auto m = a.OpenMsg(MsgMode::Create, 0);
    // The explicit length 8 keeps the final NUL in the control string, which a plain literal
    // conversion would drop.
    if (!m || !m->Write(Header(subj, to), text + '\0', std::string("\x01PID: t\0", 8))) return 0;
    return m->number();
  }

  // Gives the error code in angle brackets when the message can't be opened, so one comparison
  // checks both outcomes. "<5>" is kErrNoEntry, the answer for a killed number or one out of
  // range.
  static std::string Subject(Area& a, uint32_t n) {
    auto m = a.OpenMsg(MsgMode::Read, n);
    return m ? std::string(FieldOf(m->data().header.subj)) : "<" + std::to_string(LastError()) + ">";
  }

  // Reads the file afresh on each call, so it shows what is on disk and not what an open area
  // holds in memory.
  JamBaseHeader BaseHeader() const {
    JamBaseHeader b;
    EXPECT_TRUE(DecodeJamBaseHeader(testutil::ReadFile(File(".jhr")), &b));
    return b;
  }
  // Takes a zero-based position, not a message number: with base number 1, message 3 is at
  // position 2, byte 16. A position past the end of the file makes substr throw.
  JamIndexRecord IndexAt(uint32_t pos) const {
    return DecodeJamIndexRecord(testutil::ReadFile(File(".jdx")).substr(pos * 8));
  }
  // Takes a byte offset in .jhr, normally the hdrOffset of an index record.
  JamMsgHeader HeaderAt(uint32_t ofs) const {
    JamMsgHeader h;
    EXPECT_TRUE(DecodeJamMsgHeader(testutil::ReadFile(File(".jhr")).substr(ofs), &h));
    return h;
  }
  // Changes four bytes in little-endian order by writing the whole file back, as another program
  // might while an area is open. Offsets in .jhr count from the file start, so a message field
  // needs its header's offset added.
  void Patch(const char* ext, size_t at, uint32_t value) const {
    std::string data = testutil::ReadFile(File(ext));
    PutLe32(data, at, value);
    testutil::WriteFile(File(ext), data);
  }

  testutil::TempDir dir_;
};

TEST_F(JamAreaTest, NewBaseAndFirstMessageGiveTheKnownBytes) {
  auto a = OpenBase(AreaMode::Create);
  ASSERT_TRUE(a) << LastError();
  EXPECT_TRUE(Validate(AreaType::Jam, Base()));
  // The last-read file too: some tossers recreate a base that lacks it.
  EXPECT_TRUE(platform::FileExists(File(".jlr")));
  EXPECT_TRUE(testutil::ReadFile(File(".jlr")).empty());
  // A new .jhr is just the base header: six 4-byte fields and the 1000 reserved bytes.
  EXPECT_EQ(testutil::ReadFile(File(".jhr")).size(), 1024u);
  EXPECT_TRUE(testutil::ReadFile(File(".jdt")).empty());
  EXPECT_TRUE(testutil::ReadFile(File(".jdx")).empty());
  JamBaseHeader b = BaseHeader();
  EXPECT_EQ(b.modCounter, 1u);
  EXPECT_EQ(b.activeMsgs, 0u);
  EXPECT_EQ(b.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(b.baseMsgNum, 1u);
  EXPECT_EQ(b.reserved, std::string(1000, '\0'));

  auto m = a->OpenMsg(MsgMode::Create, 0);
  ASSERT_TRUE(m);
  // The last literal is split after \x01 because C is a hex digit and would otherwise be taken
  // into the escape.
  std::string ctrl =
      "\x01MSGID: 2:5020/1 12345678\x01PID: Tool 1.0\x01TZUTC: 0300\x01"
      "CHRS: CP866 2";
  std::string text = "Hello\r\r--- \r\x01Via 2:5020/1 @20240315.143042.UTC Tool\r";
  ASSERT_TRUE(m->Write(Header("Test"), text + '\0', ctrl + '\0'));
  EXPECT_EQ(m->number(), 1u);

  // 1024 bytes of base header, 76 of fixed message header and 193 of subfields make 1293.
  EXPECT_EQ(testutil::ReadFile(File(".jhr")).size(), 1293u);
  // The trailing Via line and the closing NUL are not stored here, which leaves 12 bytes. The Via
  // line must still come back at the end of the text when the message is read.
  EXPECT_EQ(testutil::ReadFile(File(".jdt")), "Hello\r\r--- \r");
  EXPECT_EQ(testutil::ReadFile(File(".jdx")), EncodeJamIndexRecord(JamIndexRecord{0x754FADB6, 1024}));
  JamMsgHeader h = HeaderAt(1024);
  EXPECT_EQ(h.messageNumber, 1u);
  EXPECT_EQ(h.subfieldLen, 193u);
  EXPECT_EQ(h.txtOffset, 0u);
  EXPECT_EQ(h.txtLen, 12u);
  EXPECT_EQ(h.msgIdCrc, 0x16E9EA31u);
  // This is 14:30:42 on the written date taken as UTC; the TZUTC line in the control text does not
  // shift it.
  EXPECT_EQ(h.dateWritten, 1710513042u);
  EXPECT_EQ(h.attribute, kJamTypeNet);
  b = BaseHeader();
  EXPECT_EQ(b.activeMsgs, 1u);
  EXPECT_EQ(b.modCounter, 2u);

  auto r = a->OpenMsg(MsgMode::Read, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data().ctrl,
            "\x01INTL 2:5020/2 2:5020/1\x01MSGID: 2:5020/1 12345678\x01PID: Tool 1.0"
            "\x01TZUTC: 0300\x01"
            "CHRS: CP866 2");
  EXPECT_EQ(r->data().text, text);
  EXPECT_EQ(r->CtrlLen(), r->data().ctrl.size());
  EXPECT_EQ(r->TextLen(), text.size());
  EXPECT_EQ(FieldOf(r->data().header.to), "Sysop");
}

TEST_F(JamAreaTest, NumbersStayAfterAKill) {
  EXPECT_EQ(NumberingOf(AreaType::Jam), Numbering::StableAfterKill);
  auto a = OpenBase();
  for (const char* s : {"A", "B", "C", "D"}) Add(*a, s);
  // Kept from before the kill, as the way to the old header afterwards.
  uint32_t hdr2 = IndexAt(1).hdrOffset;
  ASSERT_TRUE(a->KillMsg(2));
  EXPECT_EQ(a->HighMsg(), 4u);
  EXPECT_EQ(a->NumMsg(), 3u);
  EXPECT_EQ(Subject(*a, 1), "A");
  EXPECT_EQ(Subject(*a, 2), "<5>");
  EXPECT_EQ(Subject(*a, 3), "C");
  EXPECT_EQ(Subject(*a, 5), "<5>");
  // The record keeps the header's offset but no longer names a recipient.
  EXPECT_EQ(IndexAt(1).hdrOffset, hdr2);
  EXPECT_EQ(IndexAt(1).userCrc, kJamNone);
  EXPECT_EQ(IndexAt(2).userCrc, JamCrc32("Sysop"));
  JamMsgHeader h = HeaderAt(hdr2);
  EXPECT_TRUE(h.attribute & kJamDeleted);
  // A kill marks the header but leaves its text length, here the 5 bytes of "text\r"; a rewrite
  // sets the old header's length to 0.
  EXPECT_EQ(h.txtLen, 5u);
  EXPECT_EQ(BaseHeader().activeMsgs, 3u);
  EXPECT_FALSE(a->KillMsg(2));
  EXPECT_EQ(LastError(), kErrNoEntry);
  // A killed number can't be brought back by rewriting it.
  EXPECT_FALSE(a->OpenMsg(MsgMode::Create, 2));
  EXPECT_EQ(LastError(), kErrNoEntry);
  // The killed record still takes up an index position, so four records make the next number 5 and
  // number 2 is not reused.
  EXPECT_EQ(Add(*a, "E"), 5u);
  EXPECT_EQ(HeaderAt(IndexAt(4).hdrOffset).messageNumber, 5u);
  // An index record emptied by a program that deletes that way.
  Patch(".jdx", 3 * 8, kJamNone);
  Patch(".jdx", 3 * 8 + 4, kJamNone);
  EXPECT_EQ(Subject(*a, 4), "<5>");
  EXPECT_EQ(a->HighMsg(), 5u);
  // An empty recipient name has the "no CRC" value but is not a deleted record.
  ASSERT_EQ(Add(*a, "to nobody", "x\r", ""), 6u);
  // Message 2 carries this same CRC value after its kill, so the CRC alone can't decide whether a
  // message is deleted.
  EXPECT_EQ(IndexAt(5).userCrc, kJamNone);
  EXPECT_EQ(Subject(*a, 6), "to nobody");
}

TEST_F(JamAreaTest, NumbersStartAtTheBaseNumber) {
  auto a = OpenBase();
  Add(*a, "A");
  Add(*a, "B");
  // Offset 20 is the base number. A message's number is this plus its index position, so two
  // records now give 100 and 101, although the headers of A and B still say 1 and 2.
  Patch(".jhr", 20, 100);  // as a packer leaves it after dropping 99 messages
  // The area was open before the patch, so this also requires the base number to be taken from
  // disk again.
  EXPECT_EQ(a->HighMsg(), 101u);
  EXPECT_EQ(Subject(*a, 1), "<5>");
  EXPECT_EQ(Subject(*a, 100), "A");
  EXPECT_EQ(Subject(*a, 101), "B");
  EXPECT_EQ(Add(*a, "C"), 102u);
  EXPECT_EQ(HeaderAt(IndexAt(2).hdrOffset).messageNumber, 102u);
  ASSERT_TRUE(a->KillMsg(100));
  EXPECT_EQ(Subject(*a, 101), "B");
}

TEST_F(JamAreaTest, RewriteAppendsAndKeepsTheNumber) {
  auto a = OpenBase();
  Add(*a, "A");
  Add(*a, "B", "old text\r");
  Add(*a, "C");
  uint32_t oldOfs = IndexAt(1).hdrOffset;
  // Neither this date nor the bit set below is supplied by the rewriting code, so the new header
  // can only get them from the old one.
  Patch(".jhr", oldOfs + 40, 12345);                                   // DateReceived
  Patch(".jhr", oldOfs + 52, kJamTypeNet | kJamPrivate | 0x00100000);  // the "compressed" bit
  JamBaseHeader before = BaseHeader();

  auto m = a->OpenMsg(MsgMode::Create, 2);
  ASSERT_TRUE(m);
  Xmsg x = Header("B2", "Other");
  x.attr = kAttrLocal;
  ASSERT_TRUE(m->Write(x, std::string("new text\r\0", 10), ""));
  EXPECT_EQ(m->number(), 2u);

  JamIndexRecord rec = IndexAt(1);
  // The new header goes after the existing ones, past that of C, and the index record is pointed
  // at it; that is how the number stays the same.
  EXPECT_GT(rec.hdrOffset, oldOfs);
  EXPECT_EQ(rec.userCrc, JamCrc32("Other"));
  JamMsgHeader old = HeaderAt(oldOfs);
  EXPECT_TRUE(old.attribute & kJamDeleted);
  EXPECT_EQ(old.txtLen, 0u);
  JamMsgHeader now = HeaderAt(rec.hdrOffset);
  EXPECT_EQ(now.messageNumber, 2u);
  EXPECT_EQ(now.dateReceived, 12345u);
  // The private bit is gone because the new attributes don't set it, while the bit the Xmsg
  // attributes don't carry is kept from the old header.
  EXPECT_EQ(now.attribute, kJamTypeNet | kJamLocal | 0x00100000u);
  JamBaseHeader after = BaseHeader();
  // A rewrite replaces one active message with another, so only the modification counter moves.
  EXPECT_EQ(after.activeMsgs, before.activeMsgs);
  EXPECT_EQ(after.modCounter, before.modCounter + 1);
  EXPECT_EQ(a->HighMsg(), 3u);
  auto r = a->OpenMsg(MsgMode::Read, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(FieldOf(r->data().header.subj), "B2");
  EXPECT_EQ(r->data().text, "new text\r");
  EXPECT_EQ(Subject(*a, 3), "C");
}

TEST_F(JamAreaTest, OpenModes) {
  EXPECT_FALSE(OpenBase(AreaMode::Normal));
  EXPECT_EQ(LastError(), kErrNoEntry);
  // The directories x and y don't exist yet, so opening has to make them too.
  std::string deep = dir_.Path("x/y/jam");
  ASSERT_TRUE(Area::Open(deep, AreaMode::CreateIfMissing, AreaType::Jam));
  EXPECT_TRUE(Validate(AreaType::Jam, deep));
  {
    auto a = Area::Open(deep, AreaMode::Normal, AreaType::Jam);
    ASSERT_TRUE(a);
    Add(*a, "keep");
  }
  // Creating never truncates a base that is there.
  EXPECT_FALSE(Area::Open(deep, AreaMode::Create, AreaType::Jam));
  auto a = Area::Open(deep, AreaMode::Normal, AreaType::Jam);
  ASSERT_TRUE(a);
  EXPECT_EQ(Subject(*a, 1), "keep");
  a.reset();
  // A base another program made without a last-read file gets an empty one.
  platform::RemoveFile(deep + ".jlr");
  ASSERT_TRUE(Area::Open(deep, AreaMode::Normal, AreaType::Jam));
  EXPECT_TRUE(platform::FileExists(deep + ".jlr"));
  // A missing text file is made in create-if-missing mode only.
  platform::RemoveFile(deep + ".jdt");
  EXPECT_FALSE(Area::Open(deep, AreaMode::Normal, AreaType::Jam));
  EXPECT_EQ(LastError(), kErrNoEntry);
  EXPECT_TRUE(Area::Open(deep, AreaMode::CreateIfMissing, AreaType::Jam));
  EXPECT_TRUE(platform::FileExists(deep + ".jdt"));
  // A header file without its index is not recreated.
  std::string jhr = testutil::ReadFile(deep + ".jhr");
  platform::RemoveFile(deep + ".jdx");
  EXPECT_FALSE(Area::Open(deep, AreaMode::CreateIfMissing, AreaType::Jam));
  // The failed open must leave the headers untouched: an empty index made beside them would cut
  // off every message they hold.
  EXPECT_EQ(testutil::ReadFile(deep + ".jhr"), jhr);
}

TEST_F(JamAreaTest, DamagedFilesGiveErrorCodes) {
  {
    auto a = OpenBase();
    for (const char* s : {"A", "B", "C"}) Add(*a, s);
  }
  const std::string jhr = testutil::ReadFile(File(".jhr"));
  const std::string jdx = testutil::ReadFile(File(".jdx"));
  const std::string jdt = testutil::ReadFile(File(".jdt"));
  uint32_t third = DecodeJamIndexRecord(jdx.substr(16)).hdrOffset;

  // One damaged base: the contents of its three files and the expected results. A nonzero
  // openError means that the open itself must fail and the remaining checks are skipped.
  struct Case {
    const char* what;
    std::string jhr, jdx, jdt;
    int openError;
    int readError;          // reading message 3
    bool killable = false;  // the header is sound, only the text is damaged
  };
  std::vector<Case> cases;
  std::string sig = jhr;
  sig[1] = 'B';
  cases.push_back({"base signature", sig, jdx, jdt, kErrBadFile, 0});
  cases.push_back({"short base header", jhr.substr(0, 1000), jdx, jdt, kErrBadFile, 0});
  std::string zero = jhr;
  PutLe32(zero, 20, 0);
  cases.push_back({"base number 0", zero, jdx, jdt, kErrBadFile, 0});
  std::string far = jdx;
  // Byte 20 of the index is the offset half of the third record: 2 * 8 + 4.
  PutLe32(far, 20, 0x7FFFFFF0);
  cases.push_back({"index points outside", jhr, far, jdt, 0, kErrBadFile});
  std::string inside = jdx;
  // Offset 10 is inside the file but below 1024, where no message header can start.
  PutLe32(inside, 20, 10);
  cases.push_back({"index points into the base header", jhr, inside, jdt, 0, kErrBadFile});
  std::string hsig = jhr;
  hsig[third] = 'X';
  cases.push_back({"message header signature", hsig, jdx, jdt, 0, kErrBadFile});
  std::string sub = jhr;
  // The subfield length is 8 bytes into the message header; the text offset patched further down
  // is at 60.
  PutLe32(sub, third + 8, 0x10000000);
  cases.push_back({"subfields past the file", sub, jdx, jdt, 0, kErrBadFile});
  std::string txt = jhr;
  PutLe32(txt, third + 60, 0xFFFFFFF0);
  cases.push_back({"text outside .jdt", txt, jdx, jdt, 0, kErrBadFile, true});
  // Each text is 5 bytes, so cutting at 9 leaves message 1 whole and removes all of message 3.
  cases.push_back({"truncated text file", jhr, jdx, jdt.substr(0, 9), 0, kErrBadFile, true});
  // Twenty bytes hold two whole records and half of a third. The half does not count, so message 3
  // is reported as absent and not as damaged.
  cases.push_back({"truncated index", jhr, jdx.substr(0, 20), jdt, 0, kErrNoEntry});

  for (const Case& c : cases) {
    // All three files are restored for each case, since a successful KillMsg in the case before
    // has changed them.
    testutil::WriteFile(File(".jhr"), c.jhr);
    testutil::WriteFile(File(".jdx"), c.jdx);
    testutil::WriteFile(File(".jdt"), c.jdt);
    auto a = OpenBase(AreaMode::Normal);
    if (c.openError != 0) {
      EXPECT_FALSE(a) << c.what;
      EXPECT_EQ(LastError(), c.openError) << c.what;
      continue;
    }
    ASSERT_TRUE(a) << c.what;
    // Damage to message 3 must not stop message 1 from being read.
    EXPECT_EQ(Subject(*a, 1), "A") << c.what;
    EXPECT_FALSE(a->OpenMsg(MsgMode::Read, 3)) << c.what;
    EXPECT_EQ(LastError(), c.readError) << c.what;
    EXPECT_EQ(a->KillMsg(3), c.killable) << c.what;
  }
  // An index that ends inside a record takes no new message.
  testutil::WriteFile(File(".jhr"), jhr);
  testutil::WriteFile(File(".jdx"), jdx.substr(0, 20));
  testutil::WriteFile(File(".jdt"), jdt);
  auto a = OpenBase(AreaMode::Normal);
  EXPECT_EQ(Add(*a, "D"), 0u);
  EXPECT_EQ(LastError(), kErrBadFile);
  // The refusal has to come before anything is added to .jhr, or a header without an index record
  // would be left behind.
  EXPECT_EQ(testutil::ReadFile(File(".jhr")), jhr);
}

// Two handles of one base, as when a Copy action writes into a base that
// another ScanDir of the same base is walking: the counts in the base header
// and the index stay right, and the walker passes over killed numbers.
TEST_F(JamAreaTest, SecondHandleWritingWhileTheFirstWalks) {
  auto walker = OpenBase();
  for (const char* s : {"A", "B", "C"}) Add(*walker, s);
  // The doubled slash names the same files with a different string, so the two handles must work
  // as one base even though their paths don't compare equal.
  auto writer = Area::Open(dir_.path() + "//netmail", AreaMode::Normal, AreaType::Jam);
  ASSERT_TRUE(writer);
  uint32_t modBefore = BaseHeader().modCounter;

  std::vector<std::string> walked;
  // HighMsg() is asked again on each round, so the walk also reaches the copies: it starts with 3
  // messages and ends at 5.
  for (uint32_t n = 1; n <= walker->HighMsg(); ++n) {
    auto m = walker->OpenMsg(MsgMode::Read, n);
    if (!m) {
      EXPECT_EQ(LastError(), kErrNoEntry);
      continue;
    }
    std::string s(FieldOf(m->data().header.subj));
    walked.push_back(s);
    // Only one-letter subjects are copied. Without this the walk would copy its own copies and
    // never reach the end.
    if (s.size() == 1) {
      Xmsg x = m->data().header;
      SetField(x.subj, s + "*");
      auto copy = writer->OpenMsg(MsgMode::Create, 0);
      ASSERT_TRUE(copy->Write(x, m->data().text, m->data().ctrl));
    }
    if (n == 1) {
      ASSERT_TRUE(writer->KillMsg(2));  // B goes while the walk is at A
    }
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"A", "C", "A*", "C*"}));
  JamBaseHeader b = BaseHeader();
  // Three messages plus two copies minus the killed B. The counter goes up by 3 for the same two
  // writes and one kill, and the index keeps the killed record, hence five.
  EXPECT_EQ(b.activeMsgs, 4u);
  EXPECT_EQ(b.modCounter, modBefore + 3);
  EXPECT_EQ(testutil::ReadFile(File(".jdx")).size(), 5u * 8);
  for (uint32_t pos : {0u, 2u, 3u, 4u}) {
    JamIndexRecord r = IndexAt(pos);
    EXPECT_EQ(HeaderAt(r.hdrOffset).messageNumber, pos + 1);
  }
}

TEST_F(JamAreaTest, LockHeldByAnotherProgram) {
  auto a = OpenBase();
  ASSERT_EQ(Add(*a, "A"), 1u);
  platform::File other = platform::Open(File(".jhr"), platform::OpenMode::ReadWrite);
  // Zero-initialising matters: open file description locks require l_pid to be 0. This kind of
  // lock is used because it conflicts between two descriptors of one process, where an ordinary
  // fcntl lock would not.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(other.fd(), F_OFD_SETLK, &fl), 0);
  EXPECT_EQ(Add(*a, "B"), 0u);
  EXPECT_EQ(LastError(), kErrShare);
  EXPECT_FALSE(a->KillMsg(1));
  EXPECT_EQ(LastError(), kErrShare);
  // Reading works while the lock is held; only the changes are refused.
  EXPECT_EQ(Subject(*a, 1), "A");
  EXPECT_EQ(testutil::ReadFile(File(".jdx")).size(), 8u);
  fl.l_type = F_UNLCK;
  fcntl(other.fd(), F_OFD_SETLK, &fl);
  // The refused attempt used up no number.
  EXPECT_EQ(Add(*a, "B"), 2u);
}

// A batch: the messages it adds read back inside it (a kill too), the base
// header is written once at its end with the counts of every change, and
// another process sees the batch only whole. A process that dies inside a
// batch (its parts on disk, the base header not) leaves the base as before.
TEST_F(JamAreaTest, BatchIsOneChangeOfTheBase) {
  auto a = OpenBase();
  ASSERT_EQ(Add(*a, "A"), 1u);
  const JamBaseHeader before = BaseHeader();
  ASSERT_TRUE(a->BeginBatch());
  for (const char* subj : {"B", "C", "D"}) Add(*a, subj);
  EXPECT_EQ(a->HighMsg(), 4u);  // the held-back parts go to disk first
  EXPECT_EQ(Subject(*a, 3), "C");
  EXPECT_TRUE(a->KillMsg(2));
  EXPECT_EQ(Add(*a, "E"), 5u);
  EXPECT_EQ(BaseHeader().activeMsgs, before.activeMsgs);  // not yet written
  EXPECT_TRUE(a->EndBatch());
  JamBaseHeader after = BaseHeader();
  EXPECT_EQ(after.activeMsgs, 4u);
  // Four added messages and one kill, each counted although the header is written once.
  EXPECT_EQ(after.modCounter, before.modCounter + 5);
  EXPECT_EQ(testutil::ReadFile(File(".jhr-journal")).size(), 0u);
  for (uint32_t pos = 0; pos < 5; ++pos) EXPECT_EQ(HeaderAt(IndexAt(pos).hdrOffset).messageNumber, pos + 1);

  const std::string jdt = testutil::ReadFile(File(".jdt"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, because a failed expectation in it would not reach
  // the parent's results. _exit skips destructors, so nothing ends the batch on the way out.
  if (child == 0) {
    if (!a->BeginBatch()) _exit(1);
    for (int i = 0; i < 3; ++i) Add(*a, "lost", std::string(1000, 'x') + "\r");
    // Five existing numbers plus three new ones; asking for HighMsg() also forces the held-back
    // parts to disk.
    _exit(a->HighMsg() == 8 ? 0 : 1);  // killed before EndBatch
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Proves that the child left part of its batch behind, without which the recovery below would
  // have nothing to undo.
  EXPECT_GT(testutil::ReadFile(File(".jdt")).size(), jdt.size());
  // The old handle and the API's state are dropped so that the base is opened as a newly started
  // program would open it.
  a.reset();
  ResetApiState();
  auto again = OpenBase(AreaMode::Normal);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->HighMsg(), 5u);
  EXPECT_EQ(testutil::ReadFile(File(".jdt")), jdt);
  EXPECT_EQ(BaseHeader().activeMsgs, 4u);
}

// A batch whose writes fail at its end is undone whole, and the Close that
// ended it says so.
TEST_F(JamAreaTest, BatchThatFailsAtItsEndIsUndoneAndCloseSaysSo) {
  auto a = OpenBase();
  ASSERT_EQ(Add(*a, "A"), 1u);
  const std::string jhr = testutil::ReadFile(File(".jhr"));
  const std::string jdt = testutil::ReadFile(File(".jdt"));
  ASSERT_TRUE(a->BeginBatch());
  for (const char* subj : {"B", "C"}) Add(*a, subj);
  platform::FaultPlan plan;
  plan.failWriteAt = 1;
  // Set after the messages are added, so the fault falls on the writes made while Close ends the
  // batch.
  platform::SetFaultPlan(plan);
  EXPECT_FALSE(a->Close());
  // Cleared before the second Close, which must succeed.
  platform::SetFaultPlan({});
  EXPECT_TRUE(a->Close());  // nothing left to end
  a.reset();
  EXPECT_EQ(testutil::ReadFile(File(".jhr")), jhr);
  EXPECT_EQ(testutil::ReadFile(File(".jdt")), jdt);
}

// A batch leaves the base byte for byte as the same messages written one
// by one: the same headers, subfields, texts, index records and base header.
TEST_F(JamAreaTest, BatchWritesTheBytesOfSingleWrites) {
  // The files hold times taken from the clock, so a fixed one keeps the two bases from differing
  // when a second passes between them.
  platform::SetClock([] { return time_t{1710513042}; });
  auto write = [](const std::string& base, bool batch) {
    auto a = Area::Open(base, AreaMode::CreateIfMissing, AreaType::Jam);
    ASSERT_TRUE(a);
    // Written outside the batch in both runs, so the batch has to continue from existing offsets
    // and counts.
    ASSERT_EQ(Add(*a, "alone"), 1u);
    if (batch) {
      ASSERT_TRUE(a->BeginBatch());
    }
    // Texts of 101, 201 and 301 bytes and different recipients make a wrong offset, length or CRC
    // show up in the comparison.
    for (int i = 0; i < 3; ++i)
      Add(*a, "message " + std::to_string(i), std::string(100 * (i + 1), 'x') + "\r", "To " + std::to_string(i));
    if (batch) {
      ASSERT_TRUE(a->EndBatch());
    }
  };
  write(dir_.Path("single"), false);
  write(dir_.Path("batch"), true);
  // A failed ASSERT in the lambda returns only from the lambda, so the clock is still restored.
  platform::SetClock(nullptr);
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    EXPECT_EQ(testutil::ReadFile(dir_.Path("batch") + ext), testutil::ReadFile(dir_.Path("single") + ext)) << ext;
  }
}

}  // namespace
}  // namespace msgapi
