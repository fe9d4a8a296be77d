#include "msgapi/jam_convert.h"

#include <gtest/gtest.h>

namespace msgapi {
namespace {

// The seconds are even because DOS time stamps count in steps of two seconds; an odd value would
// not come back exactly.
Xmsg ExampleHeader() {
  Xmsg x;
  SetField(x.from, "John Doe");
  SetField(x.to, "Sysop");
  SetField(x.subj, "Test");
  x.orig = NetAddr{2, 5020, 1, 0};
  x.dest = NetAddr{2, 5020, 2, 0};
  x.dateWritten = ToDosStamp(CivilTime{2024, 3, 15, 14, 30, 42});
  return x;
}

// The literal is split before CHRS since C is a hex digit and would become part of the \x01
// escape.
const char kCtrl[] =
    "\x01MSGID: 2:5020/1 12345678\x01PID: Tool 1.0\x01TZUTC: 0300\x01"
    "CHRS: CP866 2";
// Holds an empty line and ends with its only kludge, so reading can restore it exactly; a kludge
// in the middle would move to the end.
const char kText[] = "Hello\r\r--- \r\x01Via 2:5020/1 @20240315.143042.UTC Tool\r";

TEST(JamConvertTest, WorkedExampleSubfields) {
  JamMessageParts p = BuildJamMessage(ExampleHeader(), std::string(kCtrl) + '\0', std::string(kText) + '\0', 1000);
  std::vector<JamSubfield> want = {
      {kJamSenderName, 0, "John Doe"},
      {kJamReceiverName, 0, "Sysop"},
      {kJamSubject, 0, "Test"},
      {kJamOAddress, 0, "2:5020/1"},
      {kJamDAddress, 0, "2:5020/2"},
      {kJamMsgId, 0, "2:5020/1 12345678"},
      {kJamPid, 0, "Tool 1.0"},
      {kJamTzUtcInfo, 0, "0300"},
      {kJamFtsKludge, 0, "CHRS: CP866 2"},
      {kJamFtsKludge, 0, "Via 2:5020/1 @20240315.143042.UTC Tool"},
  };
  EXPECT_EQ(p.subfields, want);
  EXPECT_EQ(p.header.subfieldLen, 193u);
  EXPECT_EQ(p.text, "Hello\r\r--- \r");
  EXPECT_EQ(p.header.txtLen, 12u);
  EXPECT_EQ(p.header.msgIdCrc, 0x16E9EA31u);
  EXPECT_EQ(p.header.replyCrc, 0xFFFFFFFFu);
  EXPECT_EQ(p.header.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(p.header.attribute, kJamTypeNet);
  EXPECT_EQ(p.header.dateWritten, 1710513042u);
  EXPECT_EQ(p.header.dateProcessed, 1000u);  // no arrival date: now
}

TEST(JamConvertTest, WorkedExampleReadsBack) {
  JamMessageParts p = BuildJamMessage(ExampleHeader(), kCtrl, kText, 1000);
  JamReadResult r = ReadJamMessage(p.header, p.subfields, p.text);
  // The input had no INTL line; this one is made from the two address subfields and comes first.
  // Both points are 0, so FMPT and TOPT are absent.
  EXPECT_EQ(r.ctrl,
            "\x01INTL 2:5020/2 2:5020/1\x01MSGID: 2:5020/1 12345678\x01PID: Tool 1.0"
            "\x01TZUTC: 0300\x01"
            "CHRS: CP866 2");
  EXPECT_EQ(r.text, kText);
  EXPECT_EQ(FieldOf(r.header.from), "John Doe");
  EXPECT_EQ(FieldOf(r.header.to), "Sysop");
  EXPECT_EQ(FieldOf(r.header.subj), "Test");
  EXPECT_EQ(r.header.orig, (NetAddr{2, 5020, 1, 0}));
  EXPECT_EQ(r.header.dest, (NetAddr{2, 5020, 2, 0}));
  EXPECT_EQ(r.header.dateWritten, ExampleHeader().dateWritten);
  EXPECT_EQ(FieldOf(r.header.ftscDate), "15 Mar 24  14:30:42");
}

// Uses a header without addresses first, so the list shows the kludges alone: even with INTL
// present, no address subfield appears.
TEST(JamConvertTest, KludgeAndLineClassification) {
  Xmsg x;
  std::string ctrl =
      "\x01INTL 2:5020/2 2:5020/1\x01"
      "FMPT 3\x01TOPT 4\x01REPLY: 1:2/3 abc\x01"
      "FLAGS DIR IMM"
      "\x01TID: x\x01"
      "FMPT\x01PATH: 1/1\x01Recd by y";
  std::string text = "line\rPATH: 5020/1\rSEEN-BY: 5020/1 2\r\x01PATH: 5020/1\rlast";
  JamMessageParts p = BuildJamMessage(x, ctrl, text, 0);
  std::vector<JamSubfield> want = {
      {kJamSenderName, 0, ""},       {kJamReceiverName, 0, ""},       {kJamSubject, 0, ""},
      {kJamReplyId, 0, "1:2/3 abc"}, {kJamFlags, 0, "DIR IMM"},       {kJamFtsKludge, 0, "TID: x"},
      {kJamFtsKludge, 0, "FMPT"},  // a prefix needs something after it
      {kJamPath2d, 0, "1/1"},        {kJamFtsKludge, 0, "Recd by y"}, {kJamSeenBy2d, 0, "5020/1 2"},
      {kJamPath2d, 0, "5020/1"},
  };
  EXPECT_EQ(p.subfields, want);
  // The CRC covers the data without the "REPLY: " prefix.
  EXPECT_EQ(p.header.replyCrc, JamCrc32("1:2/3 abc"));
  // The dropped INTL/FMPT/TOPT lines end up in the address subfields.
  x.orig = NetAddr{0, 5020, 1, 0};
  x.dest = NetAddr{0, 5020, 2, 0};
  // The header gives net and node with zone 0; the zone 2 comes from INTL and the points 3 and 4
  // from FMPT and TOPT.
  JamMessageParts q = BuildJamMessage(x, ctrl, "", 0);
  // The three name and subject subfields take the indexes 0 to 2, so the addresses follow at 3 and
  // 4.
  EXPECT_EQ(q.subfields[3], (JamSubfield{kJamOAddress, 0, "2:5020/1.3"}));
  EXPECT_EQ(q.subfields[4], (JamSubfield{kJamDAddress, 0, "2:5020/2.4"}));
  // A PATH line without 0x01 is text; the last line gets its CR.
  EXPECT_EQ(p.text, "line\rPATH: 5020/1\rlast\r");

  JamReadResult r = ReadJamMessage(p.header, p.subfields, p.text);
  // INTL, FMPT 3 and TOPT 4 do not come back, since p has no address subfields to make them from.
  // The bare FMPT returns as an ordinary kludge.
  EXPECT_EQ(r.ctrl,
            "\x01REPLY: 1:2/3 abc\x01"
            "FLAGS DIR IMM\x01TID: x\x01"
            "FMPT");
  // PATH and Recd were in the control information but come back after the text. The tail keeps the
  // subfield order, so SEEN-BY stands between the two PATH lines.
  EXPECT_EQ(r.text,
            "line\rPATH: 5020/1\rlast\r\x01PATH: 1/1\r\x01Recd by y\rSEEN-BY: 5020/1 2\r"
            "\x01PATH: 5020/1\r");
}

TEST(JamConvertTest, PointsAndDomainsOnReading) {
  JamMsgHeader h;
  std::vector<JamSubfield> f = {{kJamOAddress, 0, "2:5020/1.7@fidonet"}, {kJamDAddress, 0, "1:100/2.9"}};
  JamReadResult r = ReadJamMessage(h, f, "");
  EXPECT_EQ(r.header.orig, (NetAddr{2, 5020, 1, 7}));
  EXPECT_EQ(r.header.dest, (NetAddr{1, 100, 2, 9}));
  // The domain is dropped, and the points appear only in FMPT and TOPT, not in INTL.
  EXPECT_EQ(r.ctrl,
            "\x01INTL 1:100/2 2:5020/1\x01"
            "FMPT 7\x01TOPT 9");

  // No usable originating address: the MSGID names the sender's system.
  f = {{kJamOAddress, 0, "5020/1"}, {kJamMsgId, 0, "2:5020/8 1234"}};
  // "5020/1" has no zone and is refused, so the sender comes from the part of the MSGID before the
  // space.
  r = ReadJamMessage(h, f, "");
  EXPECT_EQ(r.header.orig, (NetAddr{2, 5020, 8, 0}));
  EXPECT_EQ(r.header.dest, NetAddr{});
  // An address taken from the MSGID does not lead to an INTL line.
  EXPECT_EQ(r.ctrl, "\x01MSGID: 2:5020/8 1234");

  NetAddr a;
  // Zone 0 is accepted, while 40000 below is over the limit of 32767 for a net.
  EXPECT_TRUE(ParseJamAddress("0:5020/1", &a));
  EXPECT_EQ(a, (NetAddr{0, 5020, 1, 0}));
  EXPECT_FALSE(ParseJamAddress("2:40000/1", &a));
  EXPECT_FALSE(ParseJamAddress("5020/1", &a));
  EXPECT_EQ(FormatJamAddress(NetAddr{2, 5020, 1, 0}), "2:5020/1");
  EXPECT_EQ(FormatJamAddress(NetAddr{2, 5020, 1, 3}), "2:5020/1.3");
}

TEST(JamConvertTest, AttributeMappingBothWays) {
  // The JAM side is written as plain numbers, so a wrong constant in jam_format.h fails here too.
  struct Case {
    uint32_t xmsg;
    uint32_t jam;
  } cases[] = {
      {kAttrPrivate, 0x4},
      {kAttrCrash, 0x100},
      {kAttrRead, 0x8},
      {kAttrSent, 0x10},
      {kAttrFile, 0x2000},
      {kAttrForward, 0x2},
      {kAttrOrphan, 0x40000},
      {kAttrKill, 0x20},
      {kAttrLocal, 0x1},
      {kAttrHold, 0x80},
      {kAttrDirect, 0x400},
      {kAttrFileRequest, 0x1000},
      {kAttrReturnReceiptReq, 0x10000},
      {kAttrIsReturnReceipt, 0x20000},
      {kAttrImmediate, 0x200},
      {kAttrLocked, 0x40000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JamAttrFromXmsg(c.xmsg), c.jam) << std::hex << c.xmsg;
    EXPECT_EQ(XmsgAttrFromJam(c.jam, 0), c.xmsg) << std::hex << c.jam;
  }
  // No JAM bit: audit/update requests, scanned, UMSGID.
  EXPECT_EQ(JamAttrFromXmsg(kAttrAuditReq | kAttrUpdateReq | kAttrScanned | kAttrUmsgid), 0u);
  EXPECT_EQ(XmsgAttrFromJam(0, kJamAttr2ReadTimer), kAttrReadTimer);
  Xmsg x;
  x.attr = kAttrReadTimer;
  // The read-timer bit has no row in the table; BuildJamMessage sets it in attribute2 separately.
  EXPECT_EQ(BuildJamMessage(x, "", "", 0).header.attribute2, kJamAttr2ReadTimer);
}

// A date on an odd second: the DOS stamp holds 14:30:42, the date text the
// exact 14:30:43; JAM stores and gives back 14:30:43. Without a text that
// agrees, the stamp alone decides. The arrival date is JAM's "now" exactly.
TEST(JamConvertTest, DatesKeepTheirSecond) {
  Xmsg x = ExampleHeader();
  SetField(x.ftscDate, "15 Mar 24  14:30:43");
  JamMessageParts p = BuildJamMessage(x, "", "", 0);
  EXPECT_EQ(p.header.dateWritten, SecondsFromCivil(CivilTime{2024, 3, 15, 14, 30, 43}));
  JamReadResult r = ReadJamMessage(p.header, p.subfields, p.text);
  EXPECT_EQ(FieldOf(r.header.ftscDate), "15 Mar 24  14:30:43");
  EXPECT_EQ(OddSecondOf(r.header), 1);
  for (const char* other :
       {"15 Mar 24  14:31:43", "16 Mar 24  14:30:43", "15 Mar 24  14:30:44", "Fri 15 Mar 24 14:30"}) {
    SetField(x.ftscDate, other);
    EXPECT_EQ(BuildJamMessage(x, "", "", 0).header.dateWritten, 1710513042u) << other;
  }
  // An arrival stamped now is now to the second; an older one as stamped.
  x.dateArrived = DosFromJamTime(1710513043);
  EXPECT_EQ(BuildJamMessage(x, "", "", 1710513043).header.dateProcessed, 1710513043u);
  EXPECT_EQ(BuildJamMessage(x, "", "", 1710513045).header.dateProcessed, 1710513042u);
}

// FTSKLUDGE lines are cut to 255 bytes (counted); Via lines are FTSKLUDGE
// "Via ..." lines; FLAGS words with a bit set it and stay in FLAGS; a file
// attach names each file in an ENCLOSEDFILE.
TEST(JamConvertTest, WrittenAsJamReadersExpect) {
  Xmsg x = ExampleHeader();
  x.attr = kAttrFile;
  SetField(x.subj, "a.zip /in/b.zip");
  const std::string ctrl = "\x01X: " + std::string(300, 'x') + "\x01" + "FLAGS dir IMM KFS TFS A/S CFM xyz";
  JamMessageParts p = BuildJamMessage(x, ctrl, "Body\r\x01Via 2:5020/1 @20240315.143042 Tool\r", 0);
  EXPECT_EQ(p.cutKludges, 1u);
  EXPECT_EQ(p.cutLines, 0u);
  std::vector<JamSubfield> want = {
      {kJamSenderName, 0, "John Doe"},
      {kJamReceiverName, 0, "Sysop"},
      {kJamSubject, 0, "a.zip /in/b.zip"},
      {kJamOAddress, 0, "2:5020/1"},
      {kJamDAddress, 0, "2:5020/2"},
      {kJamEnclosedFile, 0, "a.zip"},
      {kJamEnclosedFile, 0, "/in/b.zip"},
      {kJamFtsKludge, 0, "X: " + std::string(252, 'x')},
      {kJamFlags, 0, "dir IMM KFS TFS A/S CFM xyz"},
      {kJamFtsKludge, 0, "Via 2:5020/1 @20240315.143042 Tool"},
  };
  EXPECT_EQ(p.subfields, want);
  EXPECT_EQ(p.header.attribute,
            kJamTypeNet | kJamFileAttach | kJamDirect | kJamImmediate | kJamKillFile | kJamTruncFile | kJamArchiveSent);
}

// What other writers store reads back: Via lines as TRACE in both forms and
// as FTSKLUDGE, a FLAGS line stored as FTSKLUDGE (with the words of the bits
// it lacks), bits without any FLAGS line, and the files of ENCLOSEDFILE as
// the subject of a file attach.
TEST(JamConvertTest, ReadsWhatOtherWritersStore) {
  JamMsgHeader h;
  h.attribute = kJamTypeNet | kJamDirect | kJamImmediate | kJamKillFile | kJamFileAttach;
  std::vector<JamSubfield> fields = {
      {kJamSubject, 0, "Files for you"},
      {kJamEnclosedFile, 0, "/in/a.zip"},
      {kJamEnclosedFile, 0, "b.zip"},
      {kJamFtsKludge, 0, "FLAGS IMM xyz"},
      {kJamTrace, 0, "20240315143042 2:5020/1"},
      {kJamTrace, 0, "2:5020/2 @20240315.143043 Tool"},
      {kJamFtsKludge, 0, "Via 2:5020/3 @20240315.143044 Other"},
  };
  JamReadResult r = ReadJamMessage(h, fields, "Body\r");
  EXPECT_EQ(FieldOf(r.header.subj), "/in/a.zip b.zip");
  EXPECT_EQ(r.ctrl,
            "\x01"
            "FLAGS IMM xyz DIR KFS");
  EXPECT_EQ(r.text,
            "Body\r\x01Via 2:5020/1 @20240315.143042\r\x01Via 2:5020/2 @20240315.143043 Tool\r"
            "\x01Via 2:5020/3 @20240315.143044 Other\r");
  fields.resize(1);
  r = ReadJamMessage(h, fields, "");
  EXPECT_EQ(FieldOf(r.header.subj), "Files for you");  // no ENCLOSEDFILE: the subject as it is
  EXPECT_EQ(r.ctrl,
            "\x01"
            "FLAGS DIR IMM KFS");
  h.attribute &= ~kJamFileAttach;
  fields.push_back({kJamEnclosedFile, 0, "c.zip"});
  EXPECT_EQ(FieldOf(ReadJamMessage(h, fields, "").header.subj), "Files for you");  // not a file attach
}

TEST(JamConvertTest, RewriteKeepsWhatTheHeaderCannotHold) {
  JamMsgHeader old;
  old.attribute = kJamTypeEcho | 0x00100000 /* compressed */ | 0x00800000 | kJamPrivate | kJamDeleted;
  old.attribute2 = 0x5;
  old.dateReceived = 777;
  old.passwordCrc = 0x1234;
  std::vector<JamSubfield> oldFields = {
      {kJamOAddress, 0, "2:5020/1"},
      {kJamOAddress, 0, "2:5020/99"},
      {9, 0, "file.zip"},
      {kJamDAddress, 0, "2:5020/2"},
      {kJamMsgId, 0, "x"},
      {4711, 0, "odd"},
  };
  Xmsg x;
  x.attr = kAttrLocal;
  JamMessageParts p = BuildJamMessage(x, "\x01MSGID: y", "body\r", 0);
  KeepUnmappedJamFields(old, oldFields, &p);
  // Mapped bits come from the new header; the type and other bits stay.
  EXPECT_EQ(p.header.attribute, kJamLocal | kJamTypeEcho | 0x00100000u | 0x00800000u);
  EXPECT_EQ(p.header.attribute2, 0x5u);
  EXPECT_EQ(p.header.dateReceived, 777u);
  EXPECT_EQ(p.header.passwordCrc, 0x1234u);
  std::vector<JamSubfield> want = {
      {kJamSenderName, 0, ""},        {kJamReceiverName, 0, ""}, {kJamSubject, 0, ""}, {kJamMsgId, 0, "y"},
      {kJamOAddress, 0, "2:5020/99"}, {9, 0, "file.zip"},        {4711, 0, "odd"},
  };
  EXPECT_EQ(p.subfields, want);
  EXPECT_EQ(p.header.subfieldLen, EncodeJamSubfields(want).size());
}

}  // namespace
}  // namespace msgapi
