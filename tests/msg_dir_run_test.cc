// *.MSG directories through the program: two files of one number, a zone
// that only a Squish header carries, new messages written in one piece.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bases/msg_test_files.h"
#include "msgapi/msgapi.h"
#include "tests/helpers/test_util.h"

namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Config(const std::string& body) { return "Address: 2:5020/1999\nCreateMissingBase\n" + body; }

// 3.MSG beside 3.msg, 008.msg beside 8.msg: the second of each pair (in
// name order) gets the next free number before the walk, with a line that
// names both, and every message is scanned.
TEST(MsgDirRun, SecondFileOfANumberIsRenumberedAndScanned) {
  testutil::TempDir tmp;
  const std::string net = tmp.Path("netmail");
  testutil::WriteFile(net + "/.keep", "");
  for (const auto& [name, subject] : std::vector<std::pair<std::string, std::string>>{
           {"3.MSG", "upper"}, {"3.msg", "lower"}, {"008.msg", "padded"}, {"8.msg", "plain"}}) {
    msgtest::RawHeader h;
    h.subject = subject;
    msgtest::WriteBytes(net + "/" + name, msgtest::MsgBytes(h, "Text\r"));
  }
  testutil::WriteFile(tmp.Path("bravik.cfg"), Config("ScanDir: netmail\n"
                                                     "  Mask: * * * * * *\n"
                                                     "  Action: Copy copies\n"));
  testutil::RunResult r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* line : {"Message files 'netmail/3.MSG' and 'netmail/3.msg' have one number; "
                           "'netmail/3.msg' renamed to 'netmail/9.msg'\n",
                           "Message files 'netmail/008.msg' and 'netmail/8.msg' have one number; "
                           "'netmail/8.msg' renamed to 'netmail/10.msg'\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_EQ(Names(net), (std::vector<std::string>{"008.msg", "10.msg", "3.MSG", "9.msg"}));
  std::vector<std::string> subjects;
  for (const std::string& n : Names(tmp.Path("copies")))
    subjects.push_back(msgtest::ReadBytes(tmp.Path("copies/" + n)).substr(72, 6).c_str());
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"lower", "padded", "plain", "upper"}));

  // Nothing is left to renumber at the next run.
  r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  EXPECT_EQ(r.out.find("have one number"), std::string::npos) << r.out;
}

// A *.MSG file has no zone field: a copy into one gets an INTL line when the
// message's zones are known and it has none, here from a Squish header; a
// message that has its INTL keeps it as it is.
TEST(MsgDirRun, CopyIntoMsgDirKeepsTheZonesOfASquishHeader) {
  testutil::TempDir tmp;
  {
    auto a = msgapi::Area::Open(tmp.Path("sq"), msgapi::AreaMode::CreateIfMissing, msgapi::AreaType::Squish);
    ASSERT_TRUE(a);
    for (bool withIntl : {false, true}) {
      msgapi::Xmsg x;
      msgapi::SetField(x.from, "Ivan Petrov");
      msgapi::SetField(x.to, "Sysop");
      msgapi::SetField(x.subj, withIntl ? "with" : "without");
      x.orig = msgapi::NetAddr{2, 5020, 100, 0};
      x.dest = msgapi::NetAddr{3, 100, 1, 0};
      const std::string control =
          std::string(withIntl ? "\x01INTL 3:100/1 2:5020/100\x01MSGID: 2:5020/100 1" : "\x01MSGID: 2:5020/100 1") +
          '\0';
      auto m = a->OpenMsg(msgapi::MsgMode::Create, 0);
      ASSERT_TRUE(m->Write(x, std::string("Hello\r") + '\0', control));
    }
  }
  testutil::WriteFile(tmp.Path("bravik.cfg"), Config("ScanDir: $sq\n"
                                                     "  Mask: * * * * * *\n"
                                                     "  Action: Copy copies\n"));
  testutil::RunResult r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(Names(tmp.Path("copies")), (std::vector<std::string>{"1.msg", "2.msg"})) << r.out;
  for (const char* name : {"1.msg", "2.msg"}) {
    const std::string text = msgtest::ReadBytes(tmp.Path("copies/") + name);
    size_t first = text.find("\x01INTL 3:100/1 2:5020/100\r");
    EXPECT_NE(first, std::string::npos) << name;
    EXPECT_EQ(text.find("\x01INTL", first + 1), std::string::npos) << name;  // one line, never two
  }
}

// Unpacked messages are written whole under their number: nothing but
// N.msg files is ever seen in the base, and each holds the whole message.
TEST(MsgDirRun, UnpackLeavesOnlyWholeNumberedFiles) {
  testutil::TempDir tmp;
  const std::string net = tmp.Path("netmail");
  testutil::WriteFile(net + "/.keep", "");
  testutil::WriteFile(tmp.Path("temp/.keep"), "");
  for (int i = 1; i <= 20; ++i) {
    msgtest::RawHeader h;
    h.subject = "Hello " + std::to_string(i);
    h.origNet = 5020;
    h.origNode = 1999;
    h.destNet = 463;
    h.destNode = 68;
    msgtest::WriteBytes(net + "/" + std::to_string(i) + ".msg",
                        msgtest::MsgBytes(h, "\x01INTL 2:463/68 2:5020/1999\rHello " + std::to_string(i) + "\r"));
  }
  msgtest::WriteBytes(tmp.Path("temp/5.MSG"), msgtest::MsgBytes(msgtest::RawHeader{}, "Already here\r"));
  testutil::WriteFile(tmp.Path("bravik.cfg"), Config("Outbound: " + tmp.Path("outb") +
                                                     "\n"
                                                     "TempMail: temp\n"
                                                     "ScanDir: netmail\n"
                                                     "  Mask: * * * * * *\n"
                                                     "  Action: Route Normal 2:5020/1\n"));
  ASSERT_EQ(testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path()).status, 0);
  testutil::RunResult r = testutil::RunBravik({"-u", "-c", "bravik.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> want = {"5.MSG"};
  for (int i = 6; i <= 25; ++i) want.push_back(std::to_string(i) + ".msg");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(tmp.Path("temp")), want);
  for (int i = 6; i <= 25; ++i) {
    const std::string bytes = msgtest::ReadBytes(tmp.Path("temp/" + std::to_string(i) + ".msg"));
    EXPECT_NE(bytes.find("\rHello " + std::to_string(i - 5) + "\r"), std::string::npos) << i;
    EXPECT_EQ(bytes.back(), '\0') << i;
  }
}

}  // namespace

namespace {

// Another program writes a new message under the number between the read
// and the deletion (forced here by a Call in between): the deletion of the
// message that was read leaves the new file alone.
TEST(MsgDirRun, TheFileThatWasReadIsTheOneDeleted) {
  for (const char* action : {"Delete", "Move moved"}) {
    SCOPED_TRACE(action);
    testutil::TempDir tmp;
    msgtest::RawHeader h;
    h.subject = "read";
    testutil::WriteFile(tmp.Path("netmail/1.msg"), msgtest::MsgBytes(h, "Old\r"));
    h.subject = "new";
    testutil::WriteFile(tmp.Path("new.msg"), msgtest::MsgBytes(h, "New\r"));
    testutil::WriteFile(tmp.Path("replace.sh"), "#!/bin/sh\nrm netmail/1.msg\ncp new.msg netmail/1.msg\n");
    ASSERT_EQ(chmod(tmp.Path("replace.sh").c_str(), 0755), 0);
    testutil::WriteFile(tmp.Path("bravik.cfg"), Config(std::string("ScanDir: netmail\n"
                                                                   "  Mask: * * * * * *\n"
                                                                   "  Action: Call \"./replace.sh\"\n"
                                                                   "  Action: ") +
                                                       action + "\n"));
    testutil::RunResult r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Message 'netmail/1.msg' is no longer the file that was read"), std::string::npos) << r.out;
    EXPECT_EQ(msgtest::ReadBytes(tmp.Path("netmail/1.msg")), msgtest::ReadBytes(tmp.Path("new.msg")));
    if (std::string(action) != "Delete") {
      EXPECT_EQ(msgtest::ReadBytes(tmp.Path("moved/1.msg")).substr(72, 4).c_str(), std::string("read"));
    }
  }
}

}  // namespace
