#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>

#include "core/platform.h"
#include "msgapi/char_fields.h"
#include "msgapi/msgapi.h"
#include "msgapi/squish_format.h"
#include "tests/helpers/test_util.h"

namespace msgapi {
namespace {

class SquishAreaTest : public ::testing::Test {
 protected:
  void SetUp() override { LockWaitTimes() = LockWaits{200, 200}; }
  void TearDown() override { LockWaitTimes() = LockWaits{}; }

  std::string Base() const { return dir_.Path("net"); }
  std::unique_ptr<Area> OpenBase(AreaMode mode = AreaMode::CreateIfMissing) {
    return Area::Open(Base(), mode, AreaType::Squish);
  }

  static Xmsg Header(const std::string& subj, const std::string& to = "Sysop") {
    Xmsg x;
    SetField(x.from, "John Doe");
    SetField(x.to, to);
    SetField(x.subj, subj);
    x.orig = NetAddr{2, 5020, 1, 0};
    x.dest = NetAddr{2, 5020, 2, 0};
    return x;
  }

  // Writes a new message and returns its number (0 on failure).
  static uint32_t Add(Area& a, const std::string& subj, const std::string& text,
                      const std::string& ctrl = std::string("\x01PID: t\0", 8)) {
    auto m = a.OpenMsg(MsgMode::Create, 0);
    if (!m || !m->Write(Header(subj), text, ctrl)) return 0;
    return m->number();
  }

  static std::string Subject(Area& a, uint32_t n) {
    auto m = a.OpenMsg(MsgMode::Read, n);
    return m ? std::string(FieldOf(m->data().header.subj)) : "<" + std::to_string(LastError()) + ">";
  }

  SqBaseHeader BaseHeader() const {
    SqBaseHeader h;
    DecodeSqBaseHeader(testutil::ReadFile(Base() + ".sqd"), &h);
    return h;
  }

  static SqFrameHeader FrameAt(const std::string& sqd, uint32_t ofs) {
    SqFrameHeader f;
    DecodeSqFrameHeader(std::string_view(sqd).substr(ofs), &f);
    return f;
  }

  // Walks both chains and checks that they hold together: the message chain
  // runs through the index's frames in index order, the free chain holds
  // only free frames, links agree both ways, and no frame is in both.
  // Returns the free chain's offsets.
  std::vector<uint32_t> CheckChains() const {
    std::string sqd = testutil::ReadFile(Base() + ".sqd");
    std::string sqi = testutil::ReadFile(Base() + ".sqi");
    SqBaseHeader h;
    EXPECT_TRUE(DecodeSqBaseHeader(sqd, &h));
    EXPECT_TRUE(SqBaseHeaderValid(h));
    EXPECT_EQ(h.endFrame, sqd.size());
    EXPECT_GE(sqi.size(), h.numMsg * 12u);
    std::set<uint32_t> seen;
    uint32_t prev = 0, cur = h.beginFrame;
    for (uint32_t i = 0; i < h.numMsg; ++i) {
      SqIndexRecord r = DecodeSqIndexRecord(std::string_view(sqi).substr(i * 12));
      EXPECT_EQ(r.ofs, cur) << "message " << i + 1;
      if (i > 0) {
        EXPECT_GT(r.umsgid, DecodeSqIndexRecord(std::string_view(sqi).substr((i - 1) * 12)).umsgid);
      }
      SqFrameHeader f = FrameAt(sqd, cur);
      EXPECT_EQ(CheckMessageFrame(f, cur, h, sqd.size()), 0) << "message " << i + 1;
      EXPECT_EQ(f.prevFrame, prev);
      EXPECT_TRUE(seen.insert(cur).second);
      prev = cur;
      cur = f.nextFrame;
    }
    EXPECT_EQ(cur, 0u);
    EXPECT_EQ(h.lastFrame, prev);
    std::vector<uint32_t> free;
    prev = 0;
    for (cur = h.freeFrame; cur != 0 && free.size() < 1000; cur = FrameAt(sqd, cur).nextFrame) {
      SqFrameHeader f = FrameAt(sqd, cur);
      EXPECT_EQ(f.frameType, kSqFrameFree);
      EXPECT_EQ(f.prevFrame, prev);
      EXPECT_TRUE(seen.insert(cur).second) << "frame " << cur << " in both chains";
      free.push_back(cur);
      prev = cur;
    }
    EXPECT_EQ(h.lastFreeFrame, prev);
    return free;
  }

  testutil::TempDir dir_;
};

const std::string kCtrl("\x01MSGID: 2:5020/1 12345678\x01PID: Tool 1.0\0", 40);
const std::string kText("Hello\r\r--- \r\0", 13);

TEST_F(SquishAreaTest, FirstMessageAndKillGiveTheKnownBytes) {
  auto a = OpenBase(AreaMode::Create);
  ASSERT_TRUE(a) << LastError();
  EXPECT_EQ(testutil::ReadFile(Base() + ".sqd").size(), 256u);
  EXPECT_EQ(testutil::ReadFile(Base() + ".sqi").size(), 0u);
  auto m = a->OpenMsg(MsgMode::Create, 0);
  ASSERT_TRUE(m);
  Xmsg x = Header("Test");
  x.attr = kAttrPrivate | kAttrLocal;
  ASSERT_TRUE(m->Write(x, kText, kCtrl));
  EXPECT_EQ(m->number(), 1u);

  std::string sqd = testutil::ReadFile(Base() + ".sqd");
  ASSERT_EQ(sqd.size(), 575u);
  SqFrameHeader f = FrameAt(sqd, 256);
  EXPECT_EQ(f.id, kSqFrameId);
  EXPECT_EQ(f.nextFrame, 0u);
  EXPECT_EQ(f.prevFrame, 0u);
  EXPECT_EQ(f.frameLength, 291u);
  EXPECT_EQ(f.msgLength, 291u);
  EXPECT_EQ(f.clen, 40u);
  EXPECT_EQ(f.frameType, 0);
  EXPECT_EQ(GetLe32(sqd, 284), 0x00020101u);  // attributes with the UMSGID bit
  EXPECT_EQ(GetLe32(sqd, 284 + 214), 1u);     // UMSGID
  EXPECT_EQ(sqd.substr(522, 40), kCtrl);
  EXPECT_EQ(sqd.substr(562, 13), kText);
  EXPECT_EQ(testutil::ReadFile(Base() + ".sqi"), EncodeSqIndexRecord(SqIndexRecord{256, 1, 0x007B0A60}));
  SqBaseHeader h = BaseHeader();
  EXPECT_EQ(h.numMsg, 1u);
  EXPECT_EQ(h.highMsg, 1u);
  EXPECT_EQ(h.uid, 2u);
  EXPECT_EQ(h.beginFrame, 256u);
  EXPECT_EQ(h.lastFrame, 256u);
  EXPECT_EQ(h.freeFrame, 0u);
  EXPECT_EQ(h.endFrame, 575u);
  // Byte for byte: the name written at creation is gone after the first
  // header write, and every field not named here is zero.
  std::string want(256, '\0');
  PutLe16(want, 0, 256);
  PutLe32(want, 4, 1);
  PutLe32(want, 8, 1);
  PutLe32(want, 20, 2);
  PutLe32(want, 104, 256);
  PutLe32(want, 108, 256);
  PutLe32(want, 120, 575);
  PutLe16(want, 130, 28);
  EXPECT_EQ(sqd.substr(0, 256), want);

  ASSERT_TRUE(a->KillMsg(1));
  sqd = testutil::ReadFile(Base() + ".sqd");
  f = FrameAt(sqd, 256);
  EXPECT_EQ(f.frameType, kSqFrameFree);
  EXPECT_EQ(f.frameLength, 291u);
  EXPECT_EQ(f.msgLength, 0u);
  EXPECT_EQ(f.clen, 0u);
  h = BaseHeader();
  EXPECT_EQ(h.numMsg, 0u);
  EXPECT_EQ(h.uid, 2u);
  EXPECT_EQ(h.beginFrame, 0u);
  EXPECT_EQ(h.lastFrame, 0u);
  EXPECT_EQ(h.freeFrame, 256u);
  EXPECT_EQ(h.lastFreeFrame, 256u);
  EXPECT_EQ(testutil::ReadFile(Base() + ".sqi"), EncodeSqIndexRecord(BlankSqIndexRecord()));
  EXPECT_EQ(a->HighMsg(), 0u);

  // The next message that fits takes the freed frame, which keeps its length.
  ASSERT_EQ(Add(*a, "Again", "Short\r"), 1u);
  h = BaseHeader();
  EXPECT_EQ(h.beginFrame, 256u);
  EXPECT_EQ(h.freeFrame, 0u);
  EXPECT_EQ(h.endFrame, 575u);
  EXPECT_EQ(h.uid, 3u);
  EXPECT_EQ(FrameAt(testutil::ReadFile(Base() + ".sqd"), 256).frameLength, 291u);
  EXPECT_EQ(Subject(*a, 1), "Again");
  CheckChains();
}

TEST_F(SquishAreaTest, ReadGivesHeaderControlAndTextAsStored) {
  auto a = OpenBase();
  ASSERT_TRUE(a);
  ASSERT_EQ(Add(*a, "Test", kText, kCtrl), 1u);
  auto m = a->OpenMsg(MsgMode::Read, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->CtrlLen(), 40u);
  EXPECT_EQ(m->TextLen(), 13u);
  Xmsg x;
  std::string text(m->TextLen(), '?'), ctrl(m->CtrlLen(), '?');
  EXPECT_EQ(m->Read(&x, 0, text, ctrl), 13);
  EXPECT_EQ(text, kText);
  EXPECT_EQ(ctrl, kCtrl);
  EXPECT_EQ(FieldOf(x.subj), "Test");
  EXPECT_EQ(x.dest, (NetAddr{2, 5020, 2, 0}));
  EXPECT_EQ(x.umsgid, 1u);
  // Partial reads: from an offset, into smaller buffers.
  std::string part(3, '?');
  EXPECT_EQ(m->Read(nullptr, 7, part, {}), 3);
  EXPECT_EQ(part, "---");
}

TEST_F(SquishAreaTest, NumbersShiftDownAfterAKill) {
  EXPECT_EQ(NumberingOf(AreaType::Squish), Numbering::ShiftsAfterKill);
  auto a = OpenBase();
  ASSERT_TRUE(a);
  for (const char* s : {"A", "B", "C", "D"}) Add(*a, s, "text\r");
  ASSERT_TRUE(a->KillMsg(2));
  EXPECT_EQ(a->HighMsg(), 3u);
  EXPECT_EQ(Subject(*a, 1), "A");
  EXPECT_EQ(Subject(*a, 2), "C");
  EXPECT_EQ(Subject(*a, 3), "D");
  EXPECT_EQ(Subject(*a, 4), "<5>");
  EXPECT_EQ(a->OpenMsg(MsgMode::Read, 2)->data().header.umsgid, 3u);
  EXPECT_FALSE(a->KillMsg(4));
  EXPECT_EQ(LastError(), kErrNoEntry);
  EXPECT_FALSE(a->KillMsg(0));
  ASSERT_TRUE(a->KillMsg(3));
  ASSERT_TRUE(a->KillMsg(1));
  EXPECT_EQ(Subject(*a, 1), "C");
  EXPECT_EQ(CheckChains().size(), 3u);
}

TEST_F(SquishAreaTest, FreedFramesAreReusedFirstFit) {
  auto a = OpenBase();
  ASSERT_TRUE(a);
  Add(*a, "small", std::string(10, 's'));
  Add(*a, "big", std::string(500, 'b'));
  Add(*a, "mid", std::string(200, 'm'));
  Add(*a, "last", "x");
  SqBaseHeader before = BaseHeader();
  uint32_t smallFrame = before.beginFrame;
  ASSERT_TRUE(a->KillMsg(1));  // small
  ASSERT_TRUE(a->KillMsg(1));  // big
  std::vector<uint32_t> free = CheckChains();
  ASSERT_EQ(free.size(), 2u);
  EXPECT_EQ(free[0], smallFrame);
  uint32_t bigFrame = free[1];

  // 100 bytes of text do not fit the small frame: the big one is taken and
  // the new message is linked at the end of the message chain.
  ASSERT_EQ(Add(*a, "new1", std::string(100, 'n')), 3u);
  EXPECT_EQ(BaseHeader().lastFrame, bigFrame);
  EXPECT_EQ(BaseHeader().endFrame, before.endFrame);
  free = CheckChains();
  ASSERT_EQ(free.size(), 1u);
  EXPECT_EQ(free[0], smallFrame);
  // Stale bytes of the old message stay behind the new one's text.
  EXPECT_EQ(FrameAt(testutil::ReadFile(Base() + ".sqd"), bigFrame).frameLength, 238u + 8 + 500);

  // Nothing free fits: appended at the end.
  ASSERT_EQ(Add(*a, "new2", std::string(300, 'n')), 4u);
  EXPECT_EQ(BaseHeader().lastFrame, before.endFrame);
  ASSERT_EQ(Add(*a, "new3", ""), 5u);
  EXPECT_EQ(BaseHeader().lastFrame, smallFrame);
  EXPECT_TRUE(CheckChains().empty());
  std::vector<std::string> subjects;
  for (uint32_t n = 1; n <= a->HighMsg(); ++n) subjects.push_back(Subject(*a, n));
  EXPECT_EQ(subjects, (std::vector<std::string>{"mid", "last", "new1", "new2", "new3"}));
  auto m = a->OpenMsg(MsgMode::Read, 3);
  EXPECT_EQ(m->data().text, std::string(100, 'n'));
}

TEST_F(SquishAreaTest, ReplaceKeepsNumberAndUmsgid) {
  auto a = OpenBase();
  ASSERT_TRUE(a);
  Add(*a, "one", std::string(100, '1'));
  Add(*a, "two", std::string(100, '2'));
  Add(*a, "three", std::string(100, '3'));
  uint32_t secondFrame = DecodeSqIndexRecord(testutil::ReadFile(Base() + ".sqi").substr(12)).ofs;

  // Smaller: rewritten in its own frame.
  auto m = a->OpenMsg(MsgMode::Create, 2);
  ASSERT_TRUE(m);
  Xmsg x = Header("two-a", "Other");
  x.attr = kAttrRead;
  ASSERT_TRUE(m->Write(x, "short\r", ""));
  EXPECT_EQ(DecodeSqIndexRecord(testutil::ReadFile(Base() + ".sqi").substr(12)).ofs, secondFrame);
  EXPECT_EQ(DecodeSqIndexRecord(testutil::ReadFile(Base() + ".sqi").substr(12)).hash,
            SquishHash("Other") | kSqHashReadBit);
  auto r = a->OpenMsg(MsgMode::Read, 2);
  EXPECT_EQ(FieldOf(r->data().header.subj), "two-a");
  EXPECT_EQ(r->data().header.umsgid, 2u);
  EXPECT_EQ(r->data().text, "short\r");
  EXPECT_EQ(r->CtrlLen(), 0u);

  // Larger: moves to a new frame in the old one's place; the old frame is freed.
  m = a->OpenMsg(MsgMode::Create, 2);
  ASSERT_TRUE(m->Write(Header("two-b"), std::string(1000, 'L'), kCtrl));
  EXPECT_EQ(a->HighMsg(), 3u);
  EXPECT_EQ(Subject(*a, 1), "one");
  EXPECT_EQ(Subject(*a, 2), "two-b");
  EXPECT_EQ(Subject(*a, 3), "three");
  EXPECT_EQ(a->OpenMsg(MsgMode::Read, 2)->data().header.umsgid, 2u);
  EXPECT_EQ(BaseHeader().uid, 4u);
  EXPECT_EQ(CheckChains(), std::vector<uint32_t>{secondFrame});

  // Last message replaced by a larger one, then the first: chain ends move.
  m = a->OpenMsg(MsgMode::Create, 3);
  ASSERT_TRUE(m->Write(Header("three-b"), std::string(2000, '3'), ""));
  m = a->OpenMsg(MsgMode::Create, 1);
  ASSERT_TRUE(m->Write(Header("one-b"), std::string(2000, '1'), ""));
  CheckChains();
  EXPECT_EQ(Subject(*a, 1), "one-b");
  EXPECT_EQ(Subject(*a, 3), "three-b");

  EXPECT_FALSE(a->OpenMsg(MsgMode::Create, 4));
  EXPECT_EQ(LastError(), kErrNoEntry);
  // A message opened for replacing that another writer killed meanwhile.
  m = a->OpenMsg(MsgMode::Create, 3);
  ASSERT_TRUE(a->KillMsg(3));
  EXPECT_FALSE(m->Write(Header("gone"), "x", ""));
  EXPECT_EQ(LastError(), kErrNoEntry);
  // Opened as number 2, moved to 1 by a kill: the replacement still finds it.
  m = a->OpenMsg(MsgMode::Create, 2);
  ASSERT_TRUE(a->KillMsg(1));
  ASSERT_TRUE(m->Write(Header("two-c"), "x", ""));
  EXPECT_EQ(Subject(*a, 1), "two-c");
  CheckChains();
}

TEST_F(SquishAreaTest, OpenModesAndValidate) {
  EXPECT_FALSE(Validate(AreaType::Squish, Base()));
  EXPECT_FALSE(OpenBase(AreaMode::Normal));
  EXPECT_EQ(LastError(), kErrNoEntry);
  EXPECT_FALSE(Area::Open("", AreaMode::Normal, AreaType::Squish));
  EXPECT_EQ(LastError(), kErrBadName);

  std::string deep = dir_.Path("a/b/net");
  auto created = Area::Open(deep, AreaMode::CreateIfMissing, AreaType::Squish);
  ASSERT_TRUE(created) << LastError();
  EXPECT_TRUE(Validate(AreaType::Squish, deep));
  EXPECT_FALSE(Validate(AreaType::Jam, deep));
  EXPECT_FALSE(Area::Open(deep, AreaMode::Create, AreaType::Squish));  // never over a base
  EXPECT_EQ(created->HighMsg(), 0u);

  // A base missing its index is not silently recreated.
  ASSERT_TRUE(OpenBase());
  platform::RemoveFile(Base() + ".sqi");
  EXPECT_FALSE(Validate(AreaType::Squish, Base()));
  EXPECT_FALSE(OpenBase(AreaMode::CreateIfMissing));
  EXPECT_EQ(LastError(), kErrNoEntry);
  EXPECT_EQ(testutil::ReadFile(Base() + ".sqd").size(), 256u);
}

TEST_F(SquishAreaTest, DamagedFilesGiveErrorCodes) {
  {
    auto a = OpenBase();
    for (const char* s : {"A", "B", "C"}) Add(*a, s, "text\r");
  }
  std::string sqd = testutil::ReadFile(Base() + ".sqd");
  std::string sqi = testutil::ReadFile(Base() + ".sqi");
  uint32_t third = DecodeSqIndexRecord(std::string_view(sqi).substr(24)).ofs;

  struct Case {
    const char* what;
    std::string sqd, sqi;
    int openError;  // 0: opens
    int readError;  // reading message 3
  };
  std::vector<Case> cases;
  cases.push_back({"truncated index", sqd, sqi.substr(0, 30), 0, kErrBadFile});
  std::string badSig = sqd;
  badSig[third] = 'X';
  cases.push_back({"frame signature", badSig, sqi, 0, kErrBadFile});
  std::string outside = sqi;
  PutLe32(outside, 24, 0x7FFFFFF0);
  cases.push_back({"index points outside", sqd, outside, 0, kErrBadFile});
  std::string longFrame = sqd;
  PutLe32(longFrame, third + 16, 5000);  // message longer than its frame and the file
  PutLe32(longFrame, third + 12, 5000);
  cases.push_back({"frame runs past the file", longFrame, sqi, 0, kErrBadFile});
  std::string freed = sqd;
  PutLe16(freed, third + 24, kSqFrameFree);
  cases.push_back({"frame on the free chain", freed, sqi, 0, kErrBadMsg});
  std::string counts = sqd;
  PutLe32(counts, 8, 7);
  cases.push_back({"header counts", counts, sqi, kErrBadFile, 0});
  cases.push_back({"short header", sqd.substr(0, 100), sqi, kErrBadFile, 0});

  for (const Case& c : cases) {
    testutil::WriteFile(Base() + ".sqd", c.sqd);
    testutil::WriteFile(Base() + ".sqi", c.sqi);
    auto a = OpenBase(AreaMode::Normal);
    if (c.openError != 0) {
      EXPECT_FALSE(a) << c.what;
      EXPECT_EQ(LastError(), c.openError) << c.what;
      continue;
    }
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(Subject(*a, 1), "A") << c.what;
    EXPECT_FALSE(a->OpenMsg(MsgMode::Read, 3)) << c.what;
    EXPECT_EQ(LastError(), c.readError) << c.what;
    // Changes that would rely on the damage are refused; nothing is written.
    std::string beforeSqd = testutil::ReadFile(Base() + ".sqd");
    EXPECT_FALSE(a->KillMsg(3)) << c.what;
    EXPECT_EQ(testutil::ReadFile(Base() + ".sqd"), beforeSqd) << c.what;
  }
}

TEST_F(SquishAreaTest, DamagedFreeChainStopsWrites) {
  auto a = OpenBase();
  for (const char* s : {"A", "B", "C"}) Add(*a, s, "text\r");
  ASSERT_TRUE(a->KillMsg(1));
  ASSERT_TRUE(a->KillMsg(1));
  std::string sqd = testutil::ReadFile(Base() + ".sqd");
  SqBaseHeader h = BaseHeader();
  // The free chain loops back on itself.
  PutLe32(sqd, h.lastFreeFrame + 4, h.freeFrame);
  testutil::WriteFile(Base() + ".sqd", sqd);
  EXPECT_EQ(Add(*a, "big", std::string(5000, 'x')), 0u);
  EXPECT_EQ(LastError(), kErrBadFile);
  EXPECT_EQ(testutil::ReadFile(Base() + ".sqd"), sqd);
}

TEST_F(SquishAreaTest, BaseLimitPurgesOldestUnprotectedMessages) {
  auto a = OpenBase();
  for (const char* s : {"A", "B", "C"}) Add(*a, s, "text\r");
  std::string sqd = testutil::ReadFile(Base() + ".sqd");
  PutLe32(sqd, 124, 3);  // max_msg
  PutLe32(sqd, 12, 1);   // skip_msg: the first message is protected
  testutil::WriteFile(Base() + ".sqd", sqd);
  ASSERT_EQ(Add(*a, "D", "text\r"), 3u);
  std::vector<std::string> subjects;
  for (uint32_t n = 1; n <= a->HighMsg(); ++n) subjects.push_back(Subject(*a, n));
  EXPECT_EQ(subjects, (std::vector<std::string>{"A", "C", "D"}));
  CheckChains();
}

// Two handles of one base (a second spelling of its path), as when an action
// writes into the base being walked: each sees the other's changes and
// neither overwrites them.
TEST_F(SquishAreaTest, SecondHandleWritingWhileTheFirstWalks) {
  auto walker = OpenBase();
  ASSERT_TRUE(walker);
  for (const char* s : {"A", "B", "C"}) Add(*walker, s, "text\r");
  auto writer = Area::Open(dir_.path() + "/./net", AreaMode::Normal, AreaType::Squish);
  ASSERT_TRUE(writer);

  std::vector<std::string> walked;
  bool deletedCurrent = false;
  uint32_t n = 0;
  while (true) {
    if (!deletedCurrent) ++n;
    deletedCurrent = false;
    if (n > walker->HighMsg()) break;
    std::string s = Subject(*walker, n);
    walked.push_back(s);
    if (s == "A" || s == "C") {
      ASSERT_GT(Add(*writer, "re:" + s, "answer\r"), 0u);
    }
    if (s == "B") {
      ASSERT_TRUE(walker->KillMsg(n));
      deletedCurrent = true;
    }
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"A", "B", "C", "re:A", "re:C"}));
  EXPECT_EQ(writer->HighMsg(), 4u);
  EXPECT_EQ(BaseHeader().uid, 6u);
  EXPECT_EQ(CheckChains().size(), 1u);
  walker->Close();
  EXPECT_EQ(Subject(*writer, 4), "re:C");
}

TEST_F(SquishAreaTest, LockHeldByAnotherProgram) {
  auto a = OpenBase();
  ASSERT_EQ(Add(*a, "A", "text\r"), 1u);
  // An open-file-description lock conflicts with this process's own record
  // locks, so it stands for another program holding the base.
  platform::File other = platform::Open(Base() + ".sqd", platform::OpenMode::ReadWrite);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(other.fd(), F_OFD_SETLK, &fl), 0);
  std::string before = testutil::ReadFile(Base() + ".sqd");
  EXPECT_EQ(Add(*a, "B", "text\r"), 0u);
  EXPECT_EQ(LastError(), kErrShare);
  EXPECT_FALSE(a->KillMsg(1));
  EXPECT_EQ(LastError(), kErrShare);
  EXPECT_EQ(testutil::ReadFile(Base() + ".sqd"), before);
  EXPECT_EQ(Subject(*a, 1), "A");  // readers take no lock
  fl.l_type = F_UNLCK;
  fcntl(other.fd(), F_OFD_SETLK, &fl);
  EXPECT_EQ(Add(*a, "B", "text\r"), 2u);
}

// A kill by id finds the message where other writers' kills moved it, and
// kills nothing once it is gone; a hold keeps the lock across the writes of
// this process until it is released.
TEST_F(SquishAreaTest, KillByIdAndHold) {
  auto a = OpenBase();
  for (const char* s : {"A", "B", "C"}) Add(*a, s, "text\r");
  auto b = a->OpenMsg(MsgMode::Read, 2);
  ASSERT_TRUE(b);
  const MsgId idB = b->data().id;
  ASSERT_TRUE(a->KillMsg(1));  // B is number 1 now
  ASSERT_TRUE(a->KillMsg(idB));
  EXPECT_EQ(a->HighMsg(), 1u);
  EXPECT_EQ(Subject(*a, 1), "C");
  EXPECT_FALSE(a->KillMsg(idB));
  EXPECT_EQ(LastError(), kErrNoEntry);
  EXPECT_EQ(Subject(*a, 1), "C");

  platform::File other = platform::Open(Base() + ".sqd", platform::OpenMode::ReadWrite);
  auto otherCanLock = [&] {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    if (fcntl(other.fd(), F_OFD_SETLK, &fl) != 0) return false;
    fl.l_type = F_UNLCK;
    fcntl(other.fd(), F_OFD_SETLK, &fl);
    return true;
  };
  ASSERT_TRUE(a->Hold());
  EXPECT_FALSE(otherCanLock());
  EXPECT_EQ(Add(*a, "D", "text\r"), 2u);
  EXPECT_FALSE(otherCanLock()) << "a write inside the hold released it";
  a->Release();
  EXPECT_TRUE(otherCanLock());
}

}  // namespace
}  // namespace msgapi
