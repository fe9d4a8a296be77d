// The actions run through the scan loop on real *.MSG bases in temporary
// directories: the messages, files and log lines they leave.
#include "rules/action_exec.h"

#include <sys/stat.h>

#include <filesystem>

#include "app/keywords.h"
#include "app/state.h"
#include "bases/msg_base.h"
#include "bases/msg_dir_base.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "scan/scan_all.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::Exists;
using testutil::LogCapture;
using testutil::ReadFile;
using testutil::WriteFile;

// Ann is the sender and Bob the recipient of every message that Msg builds, so a test can tell the
// two sides apart by node: 10 is the sender, 20 the recipient. The configured own address,
// 2:5020/1, differs from both.
const FTNAddr kAnn = FTNAddr::Make(2, 5020, 10);
const FTNAddr kBob = FTNAddr::Make(2, 5020, 20);

std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r";
  return s;
}

// The value of a control line, or "" when the message has none.
std::string KludgeValue(const cMSG& m, std::string_view keyword) {
  // The keyword is compared whole, with its leading \x01 and, where it has one, its colon
  // ("\x01MSGID:"). The first match wins. A line that is there without a value also gives "", so
  // "" alone does not prove that the line is absent.
  for (const Kludge& k : m.kludges) {
    if (k.keyword && *k.keyword == keyword) return k.value.value_or("");
  }
  return "";
}

// Each test fills the base `in` with Put, runs a configuration with Run, then reads the bases back
// with All and searches the captured log with Logged. `out` is a second, empty base for the
// actions that write elsewhere. The messages are checked as stored on disk, not as the scan held
// them in memory.
class ActionRunTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    in = tmp.Path("in");
    out = tmp.Path("out");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  }
  // With `empty` set, SetBody is not called at all, which differs from setting an empty text;
  // AddNote needs a message that never had a body. No MSGID is added here, so the ids that the
  // tests compare come from the message code.
  cMSG Msg(const std::string& subject, const std::string& body, bool empty = false) {
    cMSG m;
    m.SetFromName("Ann");
    m.SetToName("Bob");
    m.from = kAnn;
    m.to = kBob;
    m.SetSubject(subject);
    m.date = 915543907;
    // The zones travel in the INTL line; the header holds none.
    m.kludges.Add("\x01INTL 2:5020/20 2:5020/10");
    if (!empty) m.SetBody(body);
    return m;
  }
  // The record is taken by value, so the caller's copy stays as it was whatever the write does to
  // it. In a fresh directory the first Put makes 1.msg, the second 2.msg, and the expected log
  // lines rely on these numbers.
  void Put(const std::string& dir, cMSG m) {
    MsgDirBase b;
    ASSERT_EQ(b.Set(dir, kBaseTarget), 1);
    b.Rewind();
    ASSERT_EQ(b.WriteNewMsg(m), 1);
  }
  // A base that cannot be set up and a base without messages both give an empty vector, and a
  // message that cannot be read is left out. Tests therefore check the size, or use at(0), before
  // they look at a message.
  std::vector<cMSG> All(const std::string& dir) {
    std::vector<cMSG> msgs;
    MsgDirBase b;
    if (b.Set(dir, kBaseScan) != 1 || !b.Rewind()) return msgs;
    do {
      cMSG m;
      if (b.ReadMsg(m)) msgs.push_back(m);
    } while (b.Next());
    return msgs;
  }
  // Reads the configuration (own address, a ScanDir of `in`, the lines) and
  // scans.
  void Run(const std::string& lines) {
    const std::string cfg = tmp.Path("bravik.cfg");
    WriteFile(cfg, "LogLevel: 2\nAddress: 2:5020/1\n" + lines + "\n");
    Reader().setConfigPath(cfg);
    // A configuration error ends Run here with the log as its explanation, and nothing is scanned.
    // ASSERT_EQ returns from this helper only; the calling test goes on to its own checks.
    ASSERT_EQ(Reader().ReadConfig(cfg, KeywordTable()), 0) << log.console;
    ScanAll();
  }
  // The text must reach the end of a log line but need not start it: Logged("done") also matches a
  // line "all done". A test that expects a word to be absent should use one that ends no other
  // line.
  bool Logged(const std::string& line) { return log.console.find(line + "\n") != std::string::npos; }

  std::string in, out;
  LogCapture log;
};

// Three mask groups pick one message each by subject. In the third the Copy still works after the
// Delete, because it writes the record held in memory and a deletion does not end the group. So
// `out` receives all three messages in scan order, and `in` keeps only the copied one.
TEST_F(ActionRunTest, MoveCopyDelete) {
  Put(in, Msg("move me", "one\r"));
  Put(in, Msg("copy me", "two\r"));
  Put(in, Msg("drop me", "three\r"));
  Run("SetViaAlways\nScanDir: " + in +
      "\n"
      "Mask: * * * * \"move*\" *\nAction: Move " +
      out +
      "\n"
      "Mask: * * * * \"copy*\" *\nAction: Copy " +
      out +
      "\n"
      "Mask: * * * * \"drop*\" *\nAction: Delete\nAction: Copy " +
      out);
  const std::vector<cMSG> left = All(in);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_STREQ(left[0].subject, "copy me");
  const std::vector<cMSG> moved = All(out);
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_STREQ(moved[0].subject, "move me");
  EXPECT_EQ(moved[0].body, "one\r");
  EXPECT_STREQ(moved[2].subject, "drop me");  // copied from the record after its deletion
  ASSERT_FALSE(moved[0].vias.empty());        // SetViaAlways stamps what is written
  EXPECT_EQ(moved[0].vias.back().keyword.value_or(""), "\x01Via");
  // The target is logged with a closing '/', as its base name gives it, although the configuration
  // names the directory without one.
  EXPECT_TRUE(Logged("Move msg " + in + "/1.msg to " + out + "/")) << log.console;
  EXPECT_TRUE(Logged("Copy msg " + in + "/2.msg to " + out + "/"));
  EXPECT_TRUE(Logged("Delete msg " + in + "/3.msg"));
}

// A failed action ends the group and the scan: the second message is not
// looked at.
TEST_F(ActionRunTest, FailureStopsTheScan) {
  Put(in, Msg("first", "one\r"));
  Put(in, Msg("second", "two\r"));
  // Delete takes 1.msg out of the base, so Rewrite finds no message to write back and returns 0.
  // RunActions stops there, before Display can log its text.
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: Delete\nAction: Rewrite * * * * * +p\nAction: Display never");
  EXPECT_TRUE(Logged("Error rewriting message " + in + "/1.msg")) << log.console;
  EXPECT_FALSE(Logged("never"));
  // The mask matches every message, so the second one would have been deleted too if the scan had
  // gone on. That it is still here shows the scan stopped.
  const std::vector<cMSG> left = All(in);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_STREQ(left[0].subject, "second");
}

TEST_F(ActionRunTest, RewriteExchangesSenderAndRecipient) {
  Put(in, Msg("hello", "text\r"));
  // The rfind(prefix, 0) == 0 form tests for a prefix: the id begins with the sender's address and
  // a blank, followed by a part that the test does not fix.
  const std::string oldId = KludgeValue(All(in)[0], "\x01MSGID:");
  ASSERT_EQ(oldId.rfind("2:5020/10 ", 0), 0u) << oldId;
  // The six fields are sender name and address, recipient name and address, subject and
  // attributes. '%' takes the value from the old recipient, '$' from the old sender, and '*' keeps
  // the field. Rewrite passes the same record to BuildHeader as source and result, so the old
  // values must be read before they are overwritten; otherwise Ann to Bob would end as Bob to Bob.
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: Rewrite % % $ $ * *");
  const std::vector<cMSG> msgs = All(in);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_STREQ(msgs[0].fromName, "Bob");
  EXPECT_STREQ(msgs[0].toName, "Ann");
  EXPECT_STREQ(FormatAddr(msgs[0].from), "2:5020/20");
  EXPECT_STREQ(FormatAddr(msgs[0].to), "2:5020/10");
  EXPECT_STREQ(msgs[0].subject, "hello");
  const std::string newId = KludgeValue(msgs[0], "\x01MSGID:");
  EXPECT_EQ(newId.rfind("2:5020/20 ", 0), 0u) << newId;  // a new sender gets a new MSGID
  EXPECT_TRUE(Logged("Rewrite msg " + in + "/1.msg"));
}

TEST_F(ActionRunTest, RewriteAttributesKeepsTheRest) {
  cMSG m = Msg("hello", "text\r");
  m.flags.Set(MsgFlag::KillSent);
  m.flags.Set(MsgFlag::Crash);
  Put(in, m);
  const std::string oldId = KludgeValue(All(in)[0], "\x01MSGID:");
  // "+p-k" sets Private and clears KillSent; Crash is not named and must survive. The quoted empty
  // subject is a value, unlike '*', which would keep "hello".
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: Rewrite * * * * \"\" +p-k");
  const cMSG r = All(in).at(0);
  EXPECT_TRUE(r.flags.Has(MsgFlag::Private));
  EXPECT_FALSE(r.flags.Has(MsgFlag::KillSent));
  EXPECT_TRUE(r.flags.Has(MsgFlag::Crash));
  EXPECT_STREQ(r.subject, "");  // an empty subject in the action empties it
  // The sender is unchanged, so the message keeps its identity, in contrast to the exchange of
  // sender and recipient above.
  EXPECT_EQ(KludgeValue(r, "\x01MSGID:"), oldId);
}

TEST_F(ActionRunTest, NewMsgAnswersFromATemplate) {
  cMSG m = Msg("question", "text\r");
  m.flags.Set(MsgFlag::KillSent);
  Put(in, m);
  WriteFile(tmp.Path("answer.tpl"), "Thanks for your message.\nBye\n");
  // Here '$' refers to the message being answered: its sender, Ann at 2:5020/10, becomes the
  // recipient. '@' as the sender address stands for our own address.
  Run("ForceINTL\nScanDir: " + in + "\nMask: * * * * * *\nAction: NewMsg " + tmp.Path("answer.tpl") + " " + out +
      " Robot @ $ $ \"Re: answer\" +p");
  const std::vector<cMSG> made = All(out);
  ASSERT_EQ(made.size(), 1u);
  const cMSG& n = made[0];
  EXPECT_STREQ(n.fromName, "Robot");
  EXPECT_STREQ(n.toName, "Ann");
  EXPECT_STREQ(FormatAddr(n.from), "2:5020/1");  // our address toward the recipient
  EXPECT_STREQ(FormatAddr(n.to), "2:5020/10");
  EXPECT_STREQ(n.subject, "Re: answer");
  // The line feeds of the template file become the CRs of a message body.
  EXPECT_EQ(n.body, "Thanks for your message.\rBye\r");
  EXPECT_TRUE(n.flags.Has(MsgFlag::Private));
  EXPECT_FALSE(n.flags.Has(MsgFlag::KillSent));  // a new message gets only what the action names
  EXPECT_EQ(KludgeValue(n, "\x01MSGID:").rfind("2:5020/1 ", 0), 0u);
  // NewMsg writes to its target only; the message that triggered it stays in its own base.
  EXPECT_EQ(All(in).size(), 1u);
  EXPECT_TRUE(Logged("Create new msg in " + out + "/"));
}

// 25 lines at 10 per part give 25 / 10 = 2 full parts and one more for the remaining 5. The
// message of exactly 10 lines is not above the limit, so it is left alone. The parts go into the
// same base and the original is deleted only after all of them are written, which leaves 1 + 3 = 4
// messages.
TEST_F(ActionRunTest, SplitIntoPartsWithTheirOwnMsgIds) {
  Put(in, Msg("long", Lines(1, 25)));
  Put(in, Msg("short", Lines(1, 10)));
  const std::string oldId = KludgeValue(All(in)[0], "\x01MSGID:");
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: Split 10");
  const std::vector<cMSG> msgs = All(in);
  ASSERT_EQ(msgs.size(), 4u);
  // The short message was stored as 2.msg and comes first now that 1.msg is deleted; the parts
  // follow it in order.
  EXPECT_STREQ(msgs[0].subject, "short");
  EXPECT_EQ(msgs[0].body, Lines(1, 10));
  const std::string bodies[] = {Lines(1, 10), Lines(11, 20), Lines(21, 25)};
  std::vector<std::string> ids;
  for (int k = 0; k < 3; ++k) {
    const cMSG& p = msgs[1 + k];
    EXPECT_STREQ(p.subject, "long");
    EXPECT_STREQ(p.fromName, "Ann");
    // Split puts the SPLITTED line at the top of the body text, but on reading it is taken as a
    // control line. So the body compares equal to the plain lines, and the part number is found
    // among the kludges.
    EXPECT_EQ(p.body, bodies[k]);
    EXPECT_EQ(KludgeValue(p, "\x01SPLITTED:"), "By Bravik. Part " + std::to_string(k + 1) + " of 3");
    ids.push_back(KludgeValue(p, "\x01MSGID:"));
  }
  // Only parts after the first get the NewMsgId flag before their kludges are rebuilt. The new ids
  // still begin with the sender's address, as the sender has not changed.
  EXPECT_EQ(ids[0], oldId);
  EXPECT_NE(ids[1], ids[0]);
  EXPECT_NE(ids[2], ids[0]);
  EXPECT_NE(ids[2], ids[1]);
  EXPECT_EQ(ids[1].rfind("2:5020/10 ", 0), 0u);
  EXPECT_TRUE(Logged("Split message " + in + "/1.msg"));
  EXPECT_TRUE(Logged("   Message splitted to 3 Parts"));
}

// SplitParts works on text alone, so these cases need no base. The line count is an argument and
// is not derived from the body; the caller must pass one that fits the text.
TEST(SplitPartsTest, Parts) {
  EXPECT_TRUE(SplitParts(Lines(1, 10), 10, 10).empty());  // short enough already
  const std::vector<std::string> p = SplitParts(Lines(1, 25), 25, 10);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], "\x01SPLITTED: By Bravik. Part 1 of 3\r" + Lines(1, 10));
  EXPECT_EQ(p[1], "\x01SPLITTED: By Bravik. Part 2 of 3\r" + Lines(11, 20));
  EXPECT_EQ(p[2], "\x01SPLITTED: By Bravik. Part 3 of 3\r" + Lines(21, 25));
  // Three lines at 2 per part make 3 / 2 = 1 full part and a rest of 1. The search for a CR in the
  // last part finds none and takes everything up to the end of the text, and no CR is added.
  const std::vector<std::string> q = SplitParts("a\rb\rc", 3, 2);  // the last line has no CR
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0], "\x01SPLITTED: By Bravik. Part 1 of 2\ra\rb\r");
  EXPECT_EQ(q[1], "\x01SPLITTED: By Bravik. Part 2 of 2\rc");
}

// The note goes in front of the old text. For the message without a body the note becomes the
// whole body, and the Empty flag must be gone when it is read back.
TEST_F(ActionRunTest, AddNote) {
  Put(in, Msg("empty", "", true));
  Put(in, Msg("full", "old text\r"));
  WriteFile(tmp.Path("note.tpl"), "Note line\n");
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: AddNote " + tmp.Path("note.tpl"));
  const std::vector<cMSG> msgs = All(in);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].body, "Note line\r");
  EXPECT_FALSE(msgs[0].flags.Has(MsgFlag::Empty));
  EXPECT_EQ(msgs[1].body, "Note line\rold text\r");
  EXPECT_TRUE(Logged("Add note " + tmp.Path("note.tpl") + " to msg " + in + "/1.msg"));
}

// Both actions run once for each of the two messages. WriteFile replaces the file each time, so
// neither the old contents nor the first entry remain; AppendToFile creates the missing file for
// the first message and adds to it for the second.
TEST_F(ActionRunTest, WriteAndAppendToFile) {
  Put(in, Msg("a", "x\r"));
  Put(in, Msg("b", "y\r"));
  WriteFile(tmp.Path("t.tpl"), "entry\n");
  WriteFile(tmp.Path("w.txt"), "old contents\n");
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: WriteFile " + tmp.Path("t.tpl") + " " + tmp.Path("w.txt") +
      "\nAction: AppendToFile " + tmp.Path("t.tpl") + " " + tmp.Path("a.txt"));
  EXPECT_EQ(ReadFile(tmp.Path("w.txt")), "entry\n");
  EXPECT_EQ(ReadFile(tmp.Path("a.txt")), "entry\nentry\n");
  EXPECT_TRUE(Logged("Create file " + tmp.Path("w.txt")));
  EXPECT_TRUE(Logged("Append to file " + tmp.Path("a.txt")));
}

// Call runs its command line without a shell; a program that cannot be
// started is logged and the next action still runs; the file written from
// the template is removed afterwards in either case.
TEST_F(ActionRunTest, Call) {
  Put(in, Msg("a", "x\r"));
  WriteFile(tmp.Path("t.tpl"), "for the program\n");
  const std::string file = tmp.Path("call.txt");
  // The first Call names a program that does not exist, the second copies the template file while
  // it is still there, and the third has no template and so prepares no file. Flag comes last: its
  // file appears only if all three calls returned 1.
  Run("ScanDir: " + in +
      "\nMask: * * * * * *\n"
      "Action: Call " +
      tmp.Path("t.tpl") + " " + file + " \"no-such-program-7q " + file +
      "\"\n"
      "Action: Call " +
      tmp.Path("t.tpl") + " " + file + " \"cp " + file + " " + tmp.Path("copy.txt") +
      "\"\n"
      "Action: Call \"false ;rm -rf " +
      out +
      "\"\n"
      "Action: Flag " +
      tmp.Path("done.flg"));
  EXPECT_TRUE(Logged("Execute programm no-such-program-7q " + file));
  EXPECT_TRUE(Logged("Error execution no-such-program-7q " + file));
  // The copy has the template's text, so the file was complete before the program started.
  EXPECT_EQ(ReadFile(tmp.Path("copy.txt")), "for the program\n");
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(Logged("Done execution. Error code == 0"));
  EXPECT_TRUE(Logged("Done execution. Error code == 1"));  // "false" with two arguments, no shell
  EXPECT_TRUE(Exists(out));
  EXPECT_TRUE(Exists(tmp.Path("done.flg")));
}

TEST_F(ActionRunTest, FlagAndDelFile) {
  Put(in, Msg("a", "x\r"));
  WriteFile(tmp.Path("full.flg"), "not empty");
  WriteFile(tmp.Path("sub/old.flg"), "");
  // Flag empties a file that exists and makes the missing directories new/dir for one that does
  // not. DelFile ignores the result of the removal, so a missing file does not end the group and
  // the closing Display still runs.
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: Flag " + tmp.Path("full.flg") + "\nAction: Flag " +
      tmp.Path("new\\dir\\x.flg") + "\nAction: DelFile " + tmp.Path("sub\\old.flg") + "\nAction: DelFile " +
      tmp.Path("never.flg") + "\nAction: Display done");
  EXPECT_TRUE(Exists(tmp.Path("full.flg")));
  EXPECT_EQ(ReadFile(tmp.Path("full.flg")), "");
  EXPECT_TRUE(Exists(tmp.Path("new/dir/x.flg")));
  EXPECT_FALSE(Exists(tmp.Path("sub/old.flg")));  // a backslash in a configured path separates
  EXPECT_TRUE(Logged("Delete file " + tmp.Path("never.flg")));
  EXPECT_TRUE(Logged("done"));
  EXPECT_TRUE(Logged("Create file " + tmp.Path("full.flg")));
}

TEST_F(ActionRunTest, IgnoreAndDisplay) {
  Put(in, Msg("a", "x\r"));
  // Ignore ends neither the message nor its group: it returns 1, and the Display after it runs.
  Run("ScanDir: " + in +
      "\nMask: * * * * * *\nAction: Ignore\nAction: Display \"Hello sysop\"\n"
      "Mask: * * * * * *\nAction: Display later");
  EXPECT_TRUE(Logged("Ignore msg " + in + "/1.msg"));
  EXPECT_TRUE(Logged("Hello sysop"));
  EXPECT_FALSE(Logged("later"));  // a plain mask ends the message's groups
  ResetAllState();
  // Without this the line logged by the first run would still be found, and the check that
  // NoLogIgnore suppresses it would fail.
  log.console.clear();
  Run("NoLogIgnore\nScanDir: " + in + "\nMask: * * * * * *\nAction: Ignore");
  EXPECT_FALSE(Logged("Ignore msg " + in + "/1.msg"));
}

// Adds an inbound directory holding a.zip, an empty directory `files` as the destination of moves
// and copies, and a file outside both, to check which directories a subject may reach.
class AttachRunTest : public ActionRunTest {
 protected:
  void SetUp() override {
    ActionRunTest::SetUp();
    inbound = tmp.Path("inbound");
    files = tmp.Path("files");
    WriteFile(inbound + "/a.zip", "AAAA");
    WriteFile(tmp.Path("system/secret"), "secret");
    ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
  }
  // The attach actions return 1 at once for a message without FileAttached, so the flag is what
  // makes the subject count as a list of files.
  cMSG Attach(const std::string& subject) {
    cMSG m = Msg(subject, "files\r");
    m.flags.Set(MsgFlag::FileAttached);
    return m;
  }
  // Reads the configuration with FileInbound: in front of the lines and
  // scans.
  void Run(const std::string& lines) { ActionRunTest::Run("FileInbound: " + inbound + "\n" + lines); }
  std::string inbound, files;
};

TEST_F(AttachRunTest, MoveAttachRewritesTheSubject) {
  Put(in, Attach("a.zip g"));
  Put(in, Msg(inbound + "/a.zip", "no flag\r"));  // without FileAttached nothing happens
  // The file g does not exist. MoveAttach logs that and goes on, which is not a failure, so
  // ChangePath still runs and strips the directory from the subject. The second message names its
  // file with a full path but has no flag, so neither action changes it.
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: MoveAttach " + files + "\nAction: ChangePath \"\"");
  const std::vector<cMSG> msgs = All(in);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_STREQ(msgs[0].subject, "a.zip g");  // moved, then stripped
  EXPECT_EQ(ReadFile(files + "/a.zip"), "AAAA") << log.console;
  EXPECT_FALSE(Exists(inbound + "/a.zip"));
  EXPECT_STREQ(msgs[1].subject, (inbound + "/a.zip").c_str());
  EXPECT_TRUE(Logged("Move attached files in " + in + "/1.msg to " + files)) << log.console;
  EXPECT_TRUE(Logged("   File not found: '" + inbound + "/g'"));
  EXPECT_TRUE(Logged("Strip path to attached files in " + in + "/1.msg"));
}

// The directory of ChangePath is a configured path like the others: a '\'
// in it separates, and the subject and the log show '/'.
TEST_F(AttachRunTest, ChangePathReadsBackslashesAsSeparators) {
  // One name has a directory and one has none: the old directory is replaced and the bare name
  // gets the new one. Neither file exists in the test, since ChangePath alters only the subject.
  Put(in, Attach("C:\\IN\\a.zip b.zip"));
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: ChangePath D:\\files\\new");
  EXPECT_STREQ(All(in).at(0).subject, "D:/files/new/a.zip D:/files/new/b.zip");
  EXPECT_TRUE(Logged("Change path to attached files in " + in + "/1.msg to D:/files/new")) << log.console;
}

TEST_F(AttachRunTest, LongSubjectFailsBeforeAnyMove) {
  Put(in, Attach("a.zip a.zip a.zip a.zip a.zip"));
  const std::string deep = tmp.Path("a-rather-long-directory-name");
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  // The last component of the directory has 28 characters, so five names add at least 5 * 28 = 140
  // to the subject, more than it can hold. The length must be checked before the first move:
  // otherwise the file would be gone from the inbound while the stored subject still named it
  // there.
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: MoveAttach " + deep + "\nAction: Display after");
  EXPECT_TRUE(Exists(inbound + "/a.zip"));
  EXPECT_STREQ(All(in).at(0).subject, "a.zip a.zip a.zip a.zip a.zip");
  EXPECT_FALSE(Logged("after"));
  EXPECT_NE(log.console.find("New subject too long. '"), std::string::npos);
}

// A file-attach message whose subject names no file gives the attach
// actions nothing to do; it must not stop the run.
TEST_F(AttachRunTest, EmptySubjectIsNothingToDo) {
  Put(in, Attach(""));
  Put(in, Attach("a.zip"));
  // For the second message DeleteAttach removes a.zip first, so the move and the copy after it
  // find no file. That counts as success too, and "next" is reached for both messages.
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: DeleteAttach\nAction: ChangePath " + files +
      "\nAction: MoveAttach " + files + "\nAction: CopyAttach " + files + "\nAction: Display next");
  EXPECT_EQ(log.console.find("Error"), std::string::npos) << log.console;
  EXPECT_FALSE(Exists(inbound + "/a.zip"));  // the second message's file was deleted
  size_t nexts = 0;
  // The search resumes at p + 1, not after the match, because the line feed that ends one "next"
  // may also be the one that begins the following match.
  for (size_t p = log.console.find("\nnext\n"); p != std::string::npos; p = log.console.find("\nnext\n", p + 1))
    ++nexts;
  EXPECT_EQ(nexts, 2u) << log.console;
}

// Every failure of an action is logged with its line and ends the run at
// that message: the next action and the next message are not reached.
TEST_F(AttachRunTest, FailuresAreLoggedAndStopTheRun) {
  // WriteFile and AppendToFile do not make missing directories, unlike Flag. To make Flag fail,
  // its path leads through `plain`, which is a file and cannot be entered as a directory.
  const std::string missing = tmp.Path("missing") + "/x.txt";
  const std::string plain = tmp.Path("plain");
  WriteFile(plain, "a file, not a directory");
  WriteFile(tmp.Path("t.tpl"), "@Subject\n");
  const std::string tpl = tmp.Path("t.tpl");
  struct Row {
    // `actions` follows "Action: " in the configuration and may bring further Action lines of its
    // own; `logged` is the end of the expected log line. The rows that start with Delete take the
    // message out of the base, so the write-back of the next action fails.
    std::string actions;
    std::string logged;
    bool failRename = false;
  };
  const Row rows[] = {
      {"Flag " + plain + "/x.flg", "Error creating file " + plain + "/x.flg: Not a directory"},
      {"WriteFile " + tpl + " " + missing, "Unable to create file '" + missing + "'"},
      {"AppendToFile " + tpl + " " + missing, "Unable to append to file '" + missing + "'"},
      {"Delete\nAction: AddNote " + tpl, "Error rewriting message " + in + "/1.msg"},
      {"Delete\nAction: ChangePath \"\"", "Error writing message with new subject " + in + "/1.msg"},
      // The rename that puts the file in place fails.
      {"MoveAttach " + files, "   Unable to move file '" + inbound + "/a.zip' to " + files + "/", true},
      {"CopyAttach " + files, "   Unable to copy file '" + inbound + "/a.zip' to " + files + "/", true},
  };
  for (const Row& row : rows) {
    // A new directory makes the messages 1.msg and 2.msg again for each row, as the expected lines
    // require.
    std::filesystem::remove_all(in);
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    Put(in, Attach("a.zip"));
    Put(in, Msg("second", "x\r"));
    ResetAllState();
    log.console.clear();
    platform::FaultPlan plan;
    plan.failRenameAt = row.failRename ? 1 : 0;
    // The plan is set after Put and taken back right after the scan, so the writes that prepare
    // this row and the next run without the fault.
    platform::SetFaultPlan(plan);
    Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: " + row.actions + "\nAction: Display next");
    platform::SetFaultPlan(platform::FaultPlan{});
    EXPECT_TRUE(Logged(row.logged)) << row.actions << "\n" << log.console;
    EXPECT_FALSE(Logged("next")) << row.actions;
    EXPECT_EQ(log.console.find(in + "/2.msg"), std::string::npos) << row.actions;
    // A failed move or copy must leave the source as it was. The later rows need this as well,
    // since a.zip is created once in SetUp and not for each row.
    EXPECT_EQ(ReadFile(inbound + "/a.zip"), "AAAA") << row.actions;
  }
}

// The subject of a message from anywhere cannot name files outside the
// inbound and the AttachPath: directories.
TEST_F(AttachRunTest, ForeignPathsAreNotTouched) {
  // Without AttachPath only the last component of the subject's path is used, and it is looked up
  // in the inbound, where no such file exists. A missing file is no failure, so both actions
  // finish and leave the file in system/ alone.
  const std::string secret = tmp.Path("system/secret");
  Put(in, Attach(secret));
  Run("ScanDir: " + in + "\nMask: * * * * * *\nAction: CopyAttach " + files + "\nAction: DeleteAttach");
  EXPECT_EQ(ReadFile(secret), "secret");
  EXPECT_FALSE(Exists(files + "/secret"));
  EXPECT_TRUE(Logged("   File not found: '" + inbound + "/secret'")) << log.console;

  ResetAllState();
  log.console.clear();
  // The same message is still in the base, and now its directory is listed in AttachPath, so the
  // full path is accepted. The copy is made before the deletion, which is why the contents remain
  // in `files` after the source is gone.
  Run("AttachPath: " + tmp.Path("system") + "\nScanDir: " + in + "\nMask: * * * * * *\nAction: CopyAttach " + files +
      "\nAction: DeleteAttach");
  EXPECT_EQ(ReadFile(files + "/secret"), "secret");
  EXPECT_FALSE(Exists(secret));
  EXPECT_TRUE(Logged("   Delete: '" + secret + "'")) << log.console;
}

}  // namespace
