/*
 * Checks SquishBase from outside: bases are prepared through the msgapi library in a temporary
 * directory, walked, read, rewritten or emptied through SquishBase, and then inspected through a
 * fresh library area or the captured log. The parameterised fixture runs the same test bodies for
 * both kinds of base, and where Squish and JAM differ the expectation branches on Jam(). A test
 * follows the order the class needs: Set binds the name, Open gets the area, Rewind finds the
 * first message, then ReadMsg and Next alternate. Rewrites and deletes act on the message read
 * last.
 */
#include "bases/squish_base.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "address/own_addresses.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "msgapi/msgapi.h"
#include "tests/helpers/test_util.h"

namespace {

using msgapi::AreaMode;
using msgapi::AreaType;
using msgapi::MsgMode;
using msgapi::NetAddr;
using msgapi::Xmsg;

// Runs each test for a Squish ('$') and a JAM ('@') base.
class SquishBaseTest : public testutil::BravikTest, public ::testing::WithParamInterface<char> {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    Log().SetLogLevel(5);
    LogLevel() = 5;
    // The main address supplies the zone 2 that FillRecord puts into a sender without a zone when
    // useOwnZone is set.
    OwnAddrs().main = FTNAddr::Make(2, 5020, 1);
    path = tmp.Path("net");
    // The first character of the name picks the kind, so the parameter serves both as the prefix
    // here and as the constructor argument in Bound.
    name = std::string(1, GetParam()) + path;
  }
  AreaType Type() const { return GetParam() == '@' ? AreaType::Jam : AreaType::Squish; }
  bool Jam() const { return GetParam() == '@'; }

  // A base with messages written through the library.
  void MakeBase(const std::vector<std::string>& subjects) {
    // An empty list still leaves a valid base with no messages. The area is released on return,
    // before the test binds its own object to the files.
    auto a = msgapi::Area::Open(path, AreaMode::CreateIfMissing, Type());
    ASSERT_TRUE(a);
    for (const std::string& s : subjects) {
      Xmsg x;
      msgapi::SetField(x.from, "Ivan Petrov");
      msgapi::SetField(x.to, "Sysop");
      msgapi::SetField(x.subj, s);
      x.orig = NetAddr{2, 5020, 100, 0};
      x.dest = NetAddr{2, 5020, 1, 0};
      auto m = a->OpenMsg(MsgMode::Create, 0);
      // The explicit length 22 takes in 20 characters and two NULs, the written one and the
      // literal's own terminator; without a length the string would end before the first NUL.
      ASSERT_TRUE(m->Write(x, "Text of " + s + "\r" + '\0', std::string("\x01MSGID: 2:5020/100 1\0", 22)));
    }
  }
  // Set must come first, since Open takes its path from the name Set stored, and Set closes the
  // area it opened for checking. EXPECT is used because ASSERT cannot return from a function that
  // has a result.
  std::unique_ptr<SquishBase> Bound() {
    auto b = std::make_unique<SquishBase>(GetParam());
    EXPECT_EQ(b->Set(name, kBaseScan), 1);
    EXPECT_EQ(b->Open(), 1);
    return b;
  }
  // Subjects of a full walk.
  static std::vector<std::string> Walk(SquishBase& b) {
    // Rewind already steps to the first message, so the loop reads before it calls Next. A message
    // that fails to read leaves a placeholder in the list and the walk goes on.
    std::vector<std::string> out;
    if (!b.Rewind()) return out;
    do {
      cMSG m;
      out.push_back(b.ReadMsg(m) ? m.subject : "<unreadable>");
    } while (b.Next());
    return out;
  }
  Xmsg StoredHeader(uint32_t n) {
    // Reads through an area of its own, so the result is what the base stores and not what the
    // object under test remembers. A missing message fails the test and gives a default header
    // instead of a null dereference.
    auto a = msgapi::Area::Open(path, AreaMode::Normal, Type());
    auto m = a ? a->OpenMsg(MsgMode::Read, n) : nullptr;
    EXPECT_TRUE(m) << n;
    return m ? m->data().header : Xmsg{};
  }
  // Sender 2:5020/1 and recipient 1:100/2.7 differ in zone and the recipient has a point, so a
  // written record needs both an INTL and a TOPT line. With an empty body SetBody is skipped and
  // the record keeps its Empty flag.
  static cMSG Record(const std::string& subject, const std::string& body) {
    cMSG m;
    m.SetFromName("Sysop");
    m.SetToName("Ivan Petrov");
    m.SetSubject(subject);
    m.from = FTNAddr::Make(2, 5020, 1);
    m.to = FTNAddr::Make(1, 100, 2, 7);
    m.date = ParseFtsDate("15 Mar 24  14:30:42");
    if (!body.empty()) m.SetBody(body);
    return m;
  }

  // The same location twice: path goes to the library, name carries the kind prefix and goes to
  // SquishBase.
  std::string path, name;
};

// The generator gives readable suffixes, because '$' and '@' are not allowed in test names.
INSTANTIATE_TEST_SUITE_P(Kinds, SquishBaseTest, ::testing::Values('$', '@'),
                         [](const auto& info) { return info.param == '$' ? "Squish" : "Jam"; });

// Calls the free factory MakeBase, not the fixture's helper of the same name. The prefix alone
// decides the class: even a bare "$" gives a SquishBase.
TEST(MakeBaseTest, SquishAndJamNames) {
  for (const char* n : {"$squish", "@jam", "$"}) {
    std::unique_ptr<MsgBase> b = MakeBase(n);
    EXPECT_NE(dynamic_cast<SquishBase*>(b.get()), nullptr) << n;
  }
}

TEST_P(SquishBaseTest, SetOpensAndChecksTheBase) {
  SquishBase b(GetParam());
  testutil::LogCapture log;
  EXPECT_EQ(b.Set(name, kBaseScan), 0);
  // The first 20 characters of a log line come before the message text and are cut off. "Unable to
  // open" is the wording for a base that may not be created; with createMissingBase set it would
  // say "create".
  EXPECT_EQ(log.file.substr(20),
            "SQUISH.Set: Unable to open message base '" + name + "', code: 5, errno: 2 (No such file or directory)\n");
  EXPECT_FALSE(msgapi::Validate(Type(), path));
  EXPECT_EQ(b.Set(path, kBaseScan), 0);  // no prefix

  Cfg().createMissingBase = true;
  EXPECT_EQ(b.Set(name, kBaseScan), 1);
  EXPECT_TRUE(msgapi::Validate(Type(), path));
  EXPECT_EQ(b.BaseName(), name);
  // A base of the other kind at the path does not count.
  SquishBase other(Jam() ? '$' : '@');
  // Creation is switched off again, otherwise Set would make a base of the other kind beside the
  // first one and succeed.
  Cfg().createMissingBase = false;
  EXPECT_EQ(other.Set(std::string(1, Jam() ? '$' : '@') + path, kBaseScan), 0);

  // Open and Rewind of an empty base.
  EXPECT_EQ(b.Rewind(), 0);  // not open
  ASSERT_EQ(b.Open(), 1);
  EXPECT_EQ(b.Rewind(), 0);
  // Only the second Rewind can have logged this: without an open area Rewind returns before it
  // logs. With a high number of 0 it stops before calling Next.
  EXPECT_NE(log.file.find("High message number: 0\n"), std::string::npos);
}

TEST_P(SquishBaseTest, OpenFailureIsLogged) {
  MakeBase({"A"});
  SquishBase b(GetParam());
  ASSERT_EQ(b.Set(name, kBaseScan), 1);
  // The file goes after Set has accepted and closed the base, so Open has to find the failure
  // itself.
  platform::RemoveFile(path + (Jam() ? ".jhr" : ".sqd"));
  testutil::LogCapture log;
  EXPECT_EQ(b.Open(), 0);
  EXPECT_NE(log.console.find("SQUISH.Open: Unable to open message base '" + name +
                             "', code: 5, errno: 2 (No such file or directory)\n"),
            std::string::npos)
      << log.console;
}

TEST_P(SquishBaseTest, ReadFillsTheRecord) {
  {
    auto a = msgapi::Area::Open(path, AreaMode::CreateIfMissing, Type());
    Xmsg x;
    msgapi::SetField(x.from, "Ivan Petrov");
    msgapi::SetField(x.to, "Point Seven");
    msgapi::SetField(x.subj, "Hello");
    // Both zones are 0 and have to come from the INTL line, which names the destination first:
    // 2:5020/1, then 1:322/761. The destination's point 7 is given by the header and by TOPT.
    x.orig = NetAddr{0, 322, 761, 0};
    x.dest = NetAddr{0, 5020, 1, 7};
    x.attr = msgapi::kAttrPrivate | msgapi::kAttrLocal | msgapi::kAttrScanned | msgapi::kAttrLocked;
    // DOS stamps count in steps of two seconds, so the even second 42 survives the round trip
    // without help from the date text.
    x.dateWritten = msgapi::ToDosStamp(msgapi::CivilTime{2024, 3, 15, 14, 30, 42});
    x.replyTo = 3;
    auto m = a->OpenMsg(MsgMode::Create, 0);
    std::string ctrl = std::string("\x01INTL 2:5020/1 1:322/761\x01TOPT 7\x01MSGID: 1:322/761 abcd") + '\0';
    ASSERT_TRUE(m->Write(x, std::string("Body line\r--- \r * Origin: x (1:322/761)\r") + '\0', ctrl));
  }
  auto b = Bound();
  ASSERT_EQ(b->Rewind(), 1);
  cMSG m;
  ASSERT_EQ(b->ReadMsg(m), 1);
  EXPECT_STREQ(m.fromName, "Ivan Petrov");
  EXPECT_STREQ(m.toName, "Point Seven");
  EXPECT_STREQ(m.subject, "Hello");
  EXPECT_EQ(m.from, FTNAddr::Make(1, 322, 761));
  EXPECT_EQ(m.to, FTNAddr::Make(2, 5020, 1, 7));
  EXPECT_EQ(FtsDateText(m.date), "15 Mar 24  14:30:42");
  EXPECT_TRUE(m.flags.Has(MsgFlag::Private));
  EXPECT_TRUE(m.flags.Has(MsgFlag::Local));
  EXPECT_EQ(m.flags.Has(MsgFlag::Scanned), !Jam());  // JAM has no bit for it
  EXPECT_TRUE(m.flags.Has(MsgFlag::Locked));
  EXPECT_EQ(m.replyTo, 3u);
  // SplitBody keeps only the real text here; the tear line and the origin line must not remain in
  // the body.
  EXPECT_EQ(m.body, "Body line\r");
  bool msgid = false;
  // The stored keyword includes the leading 0x01 and the colon; the value begins after the space.
  for (const Kludge& k : m.kludges) msgid |= k.keyword == "\x01MSGID:" && k.value == "1:322/761 abcd";
  EXPECT_TRUE(msgid);
  EXPECT_FALSE(m.vias.empty());
  // The first number is the position in the walk, the one in brackets the library's message
  // number; they part once Squish numbers shift.
  EXPECT_EQ(b->MsgName(), name + "#1(1)");
}

TEST_P(SquishBaseTest, AddressesWithoutZoneOrDestination) {
  {
    auto a = msgapi::Area::Open(path, AreaMode::CreateIfMissing, Type());
    Xmsg x;
    x.orig = NetAddr{0, 5020, 100, 0};
    x.dest = NetAddr{0, 0, 0, 0};
    auto m = a->OpenMsg(MsgMode::Create, 0);
    // The control information is a lone NUL, so no INTL line can supply the zones.
    ASSERT_TRUE(m->Write(x, std::string("x\r") + '\0', std::string(1, '\0')));
  }
  // FillRecord completes the sender's zone first, giving 2:5020/100, and only then asks for the
  // own address that matches that sender. In the reverse order the lookup would be made with zone
  // 0.
  OwnAddrs().akas.push_back(tAka{FTNAddr::Make(2, 5020, 9), FTNAddr::Make(2, 5020, 100)});
  Cfg().useOwnZone = true;
  auto b = Bound();
  ASSERT_EQ(b->Rewind(), 1);
  cMSG m;
  ASSERT_EQ(b->ReadMsg(m), 1);
  EXPECT_EQ(m.from, FTNAddr::Make(2, 5020, 100));
  EXPECT_EQ(m.to, FTNAddr::Make(2, 5020, 9));  // the own address chosen for the sender
}

TEST_P(SquishBaseTest, WriteMapsTheHeader) {
  MakeBase({});
  auto b = Bound();
  // The body ends without a CR on purpose, so that MessageText has to add one; the last character
  // 'e' is the 101 in the log line.
  cMSG m = Record("Written", "First line\rlast line");
  m.flags.Set(MsgFlag::Private);
  m.flags.Set(MsgFlag::Scanned);
  m.flags.Set(MsgFlag::Locked);
  m.replyTo = 9;
  m.vias.Add("\x01Via 2:5020/1 @20240315.143042.UTC Bravik");
  testutil::LogCapture log;
  ASSERT_EQ(b->WriteNewMsg(m), 1);
  EXPECT_NE(log.file.find("MSGAPI::WriteOneMsg: last char == '101'(e) \n"), std::string::npos) << log.file;
  EXPECT_NE(log.file.find("MSGAPI::WriteOneMsg: Add tail newline. \n"), std::string::npos);
  // Body, the added CR, then the Via line with its own CR. BodyLen is logged before the closing
  // NUL is appended, so it equals this size.
  const std::string want = "First line\rlast line\r\x01Via 2:5020/1 @20240315.143042.UTC Bravik\r";
  EXPECT_NE(log.file.find("BodyLen: " + std::to_string(want.size()) + "\n"), std::string::npos) << log.file;

  auto a = msgapi::Area::Open(path, AreaMode::Normal, Type());
  auto r = a->OpenMsg(MsgMode::Read, 1);
  ASSERT_TRUE(r);
  // x refers into the message object, so r has to stay alive while the header is checked.
  const Xmsg& x = r->data().header;
  EXPECT_EQ(msgapi::FieldOf(x.from), "Sysop");
  EXPECT_EQ(msgapi::FieldOf(x.to), "Ivan Petrov");
  EXPECT_EQ(msgapi::FieldOf(x.subj), "Written");
  EXPECT_EQ(x.dateWritten, msgapi::ToDosStamp(msgapi::CivilTime{2024, 3, 15, 14, 30, 42}));
  EXPECT_EQ(msgapi::FieldOf(x.ftscDate), "15 Mar 24  14:30:42");
  EXPECT_NE(x.dateArrived, msgapi::DosStamp{});
  EXPECT_TRUE(x.attr & msgapi::kAttrPrivate);
  EXPECT_EQ((x.attr & msgapi::kAttrScanned) != 0, !Jam());
  EXPECT_TRUE(x.attr & msgapi::kAttrLocked);
  EXPECT_EQ(x.replyTo, 9u);
  std::string text = r->data().text;
  if (!Jam()) {
    EXPECT_EQ(text, want + '\0');
    EXPECT_EQ(x.orig, (NetAddr{2, 5020, 1, 0}));  // Squish keeps the header's addresses as written
    EXPECT_EQ(x.dest, (NetAddr{1, 100, 2, 7}));
    // The control lines one after the other, without CRs, with a NUL.
    std::string ctrl = r->data().ctrl;
    EXPECT_EQ(ctrl.find('\r'), std::string::npos);
    EXPECT_NE(ctrl.find("\x01TOPT 7\x01"), std::string::npos) << ctrl;
    // INTL must be the first control line, with the destination before the sender and without
    // points; the recipient's point 7 travels in TOPT alone.
    EXPECT_EQ(ctrl.find("\x01INTL 1:100/2 2:5020/1\x01MSGID: 2:5020/1 "), 0u) << ctrl;  // between zones
    EXPECT_EQ(ctrl.back(), '\0');
  } else {
    EXPECT_EQ(text, want);
  }
}

TEST_P(SquishBaseTest, RecordWithoutTextGivesNoText) {
  MakeBase({});
  auto b = Bound();
  cMSG m = Record("Nothing", "");
  ASSERT_TRUE(m.flags.Has(MsgFlag::Empty));
  ASSERT_EQ(b->WriteNewMsg(m), 1);
  auto a = msgapi::Area::Open(path, AreaMode::Normal, Type());
  auto r = a->OpenMsg(MsgMode::Read, 1);
  ASSERT_TRUE(r);
  // WriteOneMsg appends the closing NUL only to a text that is not empty, so the stored length is
  // 0, not 1.
  EXPECT_EQ(r->TextLen(), 0u);
}

TEST_P(SquishBaseTest, RewriteKeepsWhatTheRecordDoesNotCarry) {
  {
    auto a = msgapi::Area::Open(path, AreaMode::CreateIfMissing, Type());
    Xmsg x;
    msgapi::SetField(x.subj, "Original");
    x.orig = NetAddr{2, 5020, 100, 0};
    x.dest = NetAddr{2, 5020, 1, 0};
    // Private has a flag in the record, so clearing it there must clear it in the base. The other
    // two bits lie outside the mask FillHeader rewrites and have to come through from the stored
    // header.
    x.attr = msgapi::kAttrImmediate | msgapi::kAttrReadTimer | msgapi::kAttrPrivate;
    x.dateArrived = msgapi::ToDosStamp(msgapi::CivilTime{2023, 1, 2, 3, 4, 6});
    x.replies[0] = 5;  // first reply
    x.replies[8] = 6;  // next reply
    auto m = a->OpenMsg(MsgMode::Create, 0);
    ASSERT_TRUE(m->Write(x, std::string("x\r") + '\0', std::string(1, '\0')));
  }
  auto b = Bound();
  ASSERT_EQ(b->Rewind(), 1);
  cMSG m;
  ASSERT_EQ(b->ReadMsg(m), 1);
  m.SetSubject("Rewritten");
  m.flags.Reset(MsgFlag::Private);
  // The rewrite goes by the id ReadMsg kept: WriteOneMsg loads the stored header for that id and
  // changes only the mapped fields. The arrival date is set for new messages only, hence the old
  // one is expected below.
  ASSERT_EQ(b->RewriteMsg(m), 1);
  Xmsg x = StoredHeader(1);
  EXPECT_EQ(msgapi::FieldOf(x.subj), "Rewritten");
  EXPECT_FALSE(x.attr & msgapi::kAttrPrivate);
  EXPECT_TRUE(x.attr & msgapi::kAttrImmediate);
  EXPECT_TRUE(x.attr & msgapi::kAttrReadTimer);
  EXPECT_EQ(x.dateArrived, msgapi::ToDosStamp(msgapi::CivilTime{2023, 1, 2, 3, 4, 6}));
  EXPECT_EQ(x.replies[0], 5u);
  EXPECT_EQ(x.replies[8], 6u);
  // A new message starts from a zeroed header; JAM's immediate bit reaches
  // the record as a FLAGS word, which the new message carries.
  ASSERT_EQ(b->WriteNewMsg(m), 1);
  x = StoredHeader(2);
  EXPECT_EQ((x.attr & msgapi::kAttrImmediate) != 0, Type() == msgapi::AreaType::Jam);
  EXPECT_EQ(x.replies[0], 0u);
}

TEST_P(SquishBaseTest, DeleteAndNext) {
  MakeBase({"A", "B", "C", "D"});
  auto b = Bound();
  std::vector<std::string> walked;
  std::vector<uint32_t> numbers;
  ASSERT_EQ(b->Rewind(), 1);
  do {
    cMSG m;
    ASSERT_EQ(b->ReadMsg(m), 1);
    walked.push_back(m.subject);
    numbers.push_back(b->currentNumber());
    if (walked.back() == "B") {
      EXPECT_EQ(b->MsgName(), name + "#2(2)");
    }
    if (walked.back() == "D") {
      // D is the fourth message walked, but in Squish two kills have moved it from number 4 to 2,
      // so its name is "#4(2)".
      EXPECT_EQ(b->MsgName(), name + "#4(" + (Jam() ? "4" : "2") + ")");
    }
    if (walked.back() == "B" || walked.back() == "C") {
      // After the first delete in Squish, the number already belongs to the following message. A
      // second delete must therefore return success without touching the base, or it would remove
      // that neighbour.
      ASSERT_EQ(b->DeleteMsg(), 1);
      // The deleted message stays deleted.
      EXPECT_EQ(b->DeleteMsg(), 1);
      EXPECT_EQ(b->RewriteMsg(m), 0);
      cMSG again;
      EXPECT_EQ(b->ReadMsg(again), 0);
    }
  } while (b->Next());
  EXPECT_EQ(walked, (std::vector<std::string>{"A", "B", "C", "D"}));
  // Squish: the message after a deleted one takes its number; JAM numbers stay.
  EXPECT_EQ(numbers, Jam() ? (std::vector<uint32_t>{1, 2, 3, 4}) : (std::vector<uint32_t>{1, 2, 2, 2}));
  // Rewind clears the position and the deletion state, so the same object can walk the base again
  // and sees just the survivors.
  EXPECT_EQ(Walk(*b), (std::vector<std::string>{"A", "D"}));
}

// A packed JAM base numbers its first message above 1; the walk starts
// there instead of trying every number below it.
TEST_P(SquishBaseTest, WalkStartsAtTheFirstNumberOfAPackedBase) {
  if (!Jam()) GTEST_SKIP() << "Squish numbers always start at 1";
  MakeBase({"A", "B"});
  std::string jhr = testutil::ReadFile(path + ".jhr");
  // The number is stored low byte first: bytes 40 00 10 00 make 0x00100040, which is 1048640. The
  // bytes at 21 and 23 are already 0 in a base that starts at 1.
  jhr[20] = static_cast<char>(0x40);  // BaseMsgNum 0x00100040
  jhr[22] = static_cast<char>(0x10);
  testutil::WriteFile(path + ".jhr", jhr);
  auto b = Bound();
  testutil::LogCapture log;
  EXPECT_EQ(Walk(*b), (std::vector<std::string>{"A", "B"}));
  // The last Next has stepped past the end before returning 0: A was 1048640, B 1048641, so the
  // name shows position 3 and number 1048642.
  EXPECT_EQ(b->MsgName(), name + "#3(1048642)");
  EXPECT_NE(log.file.find("(W) SQUISH.Next: MsgNum == 1048640 tMsgNum == 1\n"), std::string::npos);
  EXPECT_EQ(log.file.find("(W) SQUISH.Next: MsgNum == 1 tMsgNum"), std::string::npos);
}

TEST_P(SquishBaseTest, UnreadableMessageIsABadMessage) {
  MakeBase({"A", "B"});
  // Damage the second message's frame or header.
  std::string file = path + (Jam() ? ".jhr" : ".sqd");
  std::string data = testutil::ReadFile(file);
  // Searching from the end finds the marker of the message written last, B. The JAM signature
  // needs its explicit length because it ends in a NUL.
  size_t second = Jam() ? data.rfind(std::string("JAM\0", 4)) : data.rfind("\x53\x44\xAE\xAF");
  ASSERT_NE(second, std::string::npos);
  data[second] = 'X';
  testutil::WriteFile(file, data);
  auto b = Bound();
  ASSERT_EQ(b->Rewind(), 1);
  // Next returns 1 when opening fails with anything other than "no such message", so a damaged
  // message is not silently stepped over.
  ASSERT_EQ(b->Next(), 1);  // the failure is ReadMsg's to report
  cMSG m;
  testutil::LogCapture log;
  // A stale value is planted to show that ReadMsg clears errno itself; left in place, it could
  // make the failure look like a locked message instead of a bad one.
  errno = EACCES;
  EXPECT_EQ(b->ReadMsg(m), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_NE(log.file.find("MSGAPI:MsgOpenMsg: Unable to open message '" + name + "#2(2)', code: 2, errno: "),
            std::string::npos)
      << log.file;
  EXPECT_EQ(ClassifyReadFailure(errno), ReadFailure::Bad);
}

// An action writing into the base being walked (a new message into the
// scanned Squish base, a copy into a second ScanDir of the same JAM base)
// goes through a second base object; the walk sees the new messages and the
// base stays whole.
TEST_P(SquishBaseTest, SecondBaseObjectWritesDuringTheWalk) {
  MakeBase({"A", "B"});
  auto scan = Bound();
  SquishBase target(GetParam());
  // Set only binds the name and closes the base again; the target is opened and closed around each
  // single write.
  ASSERT_EQ(target.Set(name, kBaseTarget), 1);
  std::vector<std::string> walked;
  ASSERT_EQ(scan->Rewind(), 1);
  do {
    cMSG m;
    ASSERT_EQ(scan->ReadMsg(m), 1);
    walked.push_back(m.subject);
    // Only the one-letter originals are copied. Next asks for the high number afresh each time, so
    // the walk also reaches the copies, and copying those too would never end.
    if (std::string(m.subject).size() == 1) {
      ASSERT_EQ(target.Open(), 1);
      m.SetSubject(std::string("re:") + m.subject);
      // The scan still holds the base's lock from ReadMsg at this moment, and the write through
      // the second object has to succeed all the same.
      ASSERT_EQ(target.WriteNewMsg(m), 1);
      ASSERT_EQ(target.Close(), 1);
    }
  } while (scan->Next());
  EXPECT_EQ(walked, (std::vector<std::string>{"A", "B", "re:A", "re:B"}));
  ASSERT_EQ(scan->Close(), 1);
  auto a = msgapi::Area::Open(path, AreaMode::Normal, Type());
  EXPECT_EQ(a->HighMsg(), 4u);
  // The highest number and the count agree, so both copies were added without a gap or a lost
  // message.
  EXPECT_EQ(a->NumMsg(), 4u);
}

TEST_P(SquishBaseTest, LogsTheWalk) {
  MakeBase({"A"});
  auto b = Bound();
  testutil::LogCapture log;
  ASSERT_EQ(b->Rewind(), 1);
  cMSG m;
  // An arbitrary value that ReadMsg has to repeat in its check point lines.
  CheckPoint = 4711;
  ASSERT_EQ(b->ReadMsg(m), 1);
  EXPECT_EQ(b->Next(), 0);
  std::string want =
      "-------- Rewind base --------\n"
      "Base name: " +
      name +
      "\n"
      "High message number: 1\n"
      "(1) SQUISH.Next: MsgNum == 0 tMsgNum == 0\n"
      "(W) SQUISH.Next: MsgNum == 1 tMsgNum == 1\n";
  // A successful ReadMsg logs the check point six times: on entry, after opening, and before the
  // buffers, the read, the address conversion and the filling of the record.
  for (int i = 0; i < 6; ++i) want += "MSGAPI::ReadMsg CHP == 4711\n";
  // The final Next moves to number 2, above the high number 1, so its loop does not run and no
  // "(W)" line follows.
  want += "(1) SQUISH.Next: MsgNum == 1 tMsgNum == 1\n";
  std::string got;
  for (size_t pos = 0; pos < log.file.size();) {
    size_t end = log.file.find('\n', pos);
    // Drops the 20-character prefix and keeps the newline: with the newline at offset 30 of a
    // line, 30 - 19 = 11 characters are taken, ten of text and the line end.
    std::string line = log.file.substr(pos + 20, end - pos - 19);
    if (line.rfind("Split ", 0) != 0 && line.rfind("Parse ", 0) != 0) got += line;  // the kludge parser's own lines
    pos = end + 1;
  }
  EXPECT_EQ(got, want);
}

}  // namespace

// Another process removes messages between Next and ReadMsg: the message
// Next found is read wherever it is now, one that is gone is passed over
// with ENOENT and a log line, and the delete takes the message read, not
// the one now at its old number.
TEST_P(SquishBaseTest, MessagesRemovedByOthersAreFoundByTheirId) {
  MakeBase({"A", "B", "C", "D"});
  auto b = Bound();
  // A second area on the same files plays the part of the other process.
  auto other = msgapi::Area::Open(path, AreaMode::Normal, Type());
  ASSERT_TRUE(other);
  ASSERT_EQ(b->Rewind(), 1);
  ASSERT_EQ(b->Next(), 1);         // at B
  ASSERT_TRUE(other->KillMsg(1));  // A goes: in Squish, B is number 1 now
  cMSG m;
  // ReadMsg looks up the current number of the id Next stored: in Squish B has moved from 2 to 1,
  // in JAM it is still 2.
  ASSERT_EQ(b->ReadMsg(m), 1);
  EXPECT_STREQ(m.subject, "B");
  // With A gone, Squish counts B, C, D as 1, 2, 3, so C is 2; in JAM it keeps 3.
  ASSERT_TRUE(other->KillMsg(Jam() ? 3 : 2));  // C goes, while B is held
  ASSERT_EQ(b->DeleteMsg(), 1);
  // Arrives at D either way: Squish stays on number 1, where D has moved after the kills, while
  // JAM passes over the empty 3 to 4.
  ASSERT_EQ(b->Next(), 1);
  ASSERT_TRUE(other->KillMsg(Jam() ? 4 : 1));  // D goes
  testutil::LogCapture log;
  // Cleared first, so that the ENOENT checked below can only come from this read.
  errno = 0;
  EXPECT_EQ(b->ReadMsg(m), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(log.console.find("was removed by another process, skipped."), std::string::npos) << log.console;
  // Three kills from outside and one DeleteMsg empty the base, so the delete must have taken B
  // itself.
  EXPECT_EQ(other->NumMsg(), 0u);
}
