// Mail written to do harm, through the program: a subject naming a
// directory or a planted link, names and texts carrying control lines,
// planted links where actions write, files that would block the start-up,
// damaged packets in the inbound. No such message may stop the run, steer
// an answer or reach a file it should not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bases/msg_test_files.h"
#include "bases/pkt_test_files.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::Exists;
using testutil::ReadFile;
using testutil::WriteFile;

constexpr uint16_t kPrivate = 0x0001;
constexpr uint16_t kFileAttached = 0x0010;

class HostileMailTest : public ::testing::Test {
 protected:
  // A stored message in net/ from 2:5020/9 to 2:5020/2.
  void Message(int number, const std::string& subject, uint16_t attr, const std::string& text = "Hello\r",
               const std::string& from = "Sender Name") {
    msgtest::RawHeader h;
    h.from = from;
    h.subject = subject;
    h.attr = attr;
    h.origNet = h.destNet = 5020;
    h.origNode = 9;
    h.destNode = 2;
    msgtest::WriteBytes(tmp.Path("net/" + std::to_string(number) + ".msg"), msgtest::MsgBytes(h, text));
  }
  testutil::RunResult Run(const std::string& config) {
    WriteFile(tmp.Path("bravik.cfg"), testutil::BaseConfig() + config);
    return testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  }
  std::string SubjectOf(const std::string& msgFile) {
    const std::string b = ReadFile(tmp.Path(msgFile));
    return b.size() < 144 ? std::string() : std::string(b.c_str() + 72);
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  void SetUp() override {
    WriteFile(tmp.Path("net/.keep"), "");
    WriteFile(tmp.Path("files/.keep"), "");
  }
  testutil::TempDir tmp;
};

// A subject naming the mailer's temporary directory (or a FIFO) of the
// inbound is passed over by every attach action, like a missing file: the
// directory stays, and the messages behind it are handled.
TEST_F(HostileMailTest, OnlyRegularFilesAreAttaches) {
  WriteFile(tmp.Path("inbound/tmp/part.zip"), "partial");
  ASSERT_EQ(mkfifo(tmp.Path("inbound/pipe").c_str(), 0600), 0);
  WriteFile(tmp.Path("inbound/a.zip"), "AAAA");
  WriteFile(tmp.Path("moved/.keep"), "");
  Message(1, "tmp", kFileAttached);
  Message(2, "pipe", kFileAttached);
  Message(3, "a.zip", kFileAttached);
  Message(4, "no attach", kPrivate);
  for (const char* action : {"CopyAttach files", "MoveAttach moved", "DeleteAttach"}) {
    const testutil::RunResult r =
        Run("FileInbound: inbound\nScanDir: net\nMask: * * * * * *\nAction: " + std::string(action) +
            "\nAction: Display done\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Count(r.out, "\ndone\n"), 4u) << action << "\n" << r.out;
    EXPECT_NE(r.out.find("/inbound/tmp' is not a regular file, ignored"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/inbound/pipe' is not a regular file, ignored"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Unable to"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(tmp.Path("inbound/tmp/part.zip")), "partial") << action;
  }
  EXPECT_EQ(ReadFile(tmp.Path("files/a.zip")), "AAAA");
  EXPECT_EQ(ReadFile(tmp.Path("moved/a.zip")), "AAAA");
  EXPECT_FALSE(Exists(tmp.Path("files/tmp")));
  EXPECT_FALSE(Exists(tmp.Path("moved/tmp")));
}

// The fields of a message are data in every text written from a template:
// a sender name and a subject with CR and ^A, and ^A lines in the quoted
// text, give no control line in the answer, in a written file or in an
// appended one.
TEST_F(HostileMailTest, FieldsNeverBecomeControlLines) {
  WriteFile(tmp.Path("answers/.keep"), "");
  Message(1, "Hi\r\x01INTL 1:1/1 2:5020/1", kPrivate,
          "\x01MSGID: 2:5020/9 12345678\rHello\r\x01INTL 1:1/1 2:5020/1\r\nquoted\n\x01"
          "FLAGS DIR\rBye\r",
          "Evil\r\x01"
          "FLAGS DIR");
  WriteFile(tmp.Path("answer.tpl"),
            "Hello @FromName, re: @Subject\n@MsgHeader\n@MsgBody\n@MsgKludges\n\x01OWN: written by the template\n");
  const testutil::RunResult r =
      Run("ScanDir: net\nMask: * * * * * *\n"
          "Action: NewMsg answer.tpl answers Bravik @ $ $ \"Re: your mail\" +p\n"
          "Action: WriteFile answer.tpl written.txt\n"
          "Action: AppendToFile answer.tpl appended.txt\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string answer = ReadFile(tmp.Path("answers/1.msg"));
  ASSERT_GT(answer.size(), 190u) << r.out;
  const std::string text = answer.substr(190);
  const std::string written = ReadFile(tmp.Path("written.txt"));
  EXPECT_EQ(written, ReadFile(tmp.Path("appended.txt")));
  EXPECT_NE(written.find("Hello Evil??FLAGS DIR, re: Hi??INTL 1:1/1 2:5020/1\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\n@INTL 1:1/1 2:5020/1\n"), std::string::npos) << written;  // quoted, kept readable
  EXPECT_NE(written.find("\n@FLAGS DIR\n"), std::string::npos) << written;
  for (const std::string* t : {&text, &written}) {
    const char end = t == &text ? '\r' : '\n';
    std::istringstream in(*t);
    for (std::string line; std::getline(in, line, end);) {
      if (line.empty() || line[0] != '\x01') continue;
      // Only the program's own control lines and the template's.
      EXPECT_EQ(line.find("1:1/1"), std::string::npos) << line;
      EXPECT_EQ(line.find("FLAGS DIR"), std::string::npos) << line;
      EXPECT_TRUE(line.rfind("\x01OWN:", 0) == 0 || line.rfind("\x01MSGID:", 0) == 0 ||
                  line.rfind("\x01INTL 2:5020/9 2:5020/1", 0) == 0 || line.rfind("\x01PID:", 0) == 0 ||
                  line.rfind("\x01REPLY:", 0) == 0 || line.rfind("\x01TZUTC:", 0) == 0)
          << testutil::ReadFile(tmp.Path("answers/1.msg"));
    }
  }
  EXPECT_NE(text.find("\r\x01OWN: written by the template\r"), std::string::npos);
}

// Files that actions write are never opened through a planted link, be it
// dangling or not: the action fails as a write error does and the file the
// link points to stays as it was.
TEST_F(HostileMailTest, NoWritesThroughLinks) {
  WriteFile(tmp.Path("victim"), "precious\n");
  WriteFile(tmp.Path("t.tpl"), "@Subject\n");
  ASSERT_EQ(symlink(tmp.Path("victim").c_str(), tmp.Path("link").c_str()), 0);
  ASSERT_EQ(symlink(tmp.Path("planted").c_str(), tmp.Path("dangling").c_str()), 0);
  Message(1, "text the sender chose", kPrivate);
  struct Row {
    const char* action;
    const char* logged;
  } rows[] = {
      {"WriteFile t.tpl link", "Unable to create file 'link': it is a symbolic link, not followed"},
      {"AppendToFile t.tpl link", "Unable to append to file 'link': it is a symbolic link, not followed"},
      {"WriteFile t.tpl dangling", "Unable to create file 'dangling': it is a symbolic link, not followed"},
      {"AppendToFile t.tpl dangling", "Unable to append to file 'dangling': it is a symbolic link, not followed"},
      {"Call t.tpl ./link /bin/true", "Unable to create file './link': it is a symbolic link, not followed"},
      {"Flag link", "Error creating file link"},
      {"Flag dangling", "Error creating file dangling"},
  };
  for (const Row& row : rows) {
    const testutil::RunResult r =
        Run("ScanDir: net\nMask: * * * * * *\nAction: " + std::string(row.action) + "\nAction: Display next\n");
    EXPECT_EQ(r.status, 1) << r.out;  // the action failed
    EXPECT_NE(r.out.find(row.logged), std::string::npos) << row.action << "\n" << r.out;
    EXPECT_EQ(r.out.find("\nnext\n"), std::string::npos) << row.action;  // the action failed
    EXPECT_EQ(ReadFile(tmp.Path("victim")), "precious\n") << row.action;
    EXPECT_FALSE(Exists(tmp.Path("planted"))) << row.action;
    EXPECT_TRUE(std::filesystem::is_symlink(tmp.Path("link"))) << row.action;  // not removed either
  }
}

// A Call file named without a directory is made in a private directory of
// its own; the program gets its full path and both are gone afterwards.
TEST_F(HostileMailTest, BareCallFileIsPrivate) {
  const std::string tmpdir = tmp.Path("tmpdir");
  WriteFile(tmpdir + "/.keep", "");
  WriteFile(tmp.Path("t.tpl"), "Subject: @Subject\n");
  WriteFile(tmp.Path("show.sh"), "#!/bin/sh\nls -ld \"$(dirname \"$1\")\" > \"$2\"\ncat \"$1\" >> \"$2\"\n");
  ASSERT_EQ(chmod(tmp.Path("show.sh").c_str(), 0755), 0);
  Message(1, "for the program", kPrivate);
  const char* old = getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", tmpdir.c_str(), 1);
  const testutil::RunResult r = Run("ScanDir: net\nMask: * * * * * *\nAction: Call t.tpl msg.txt \"" +
                                    tmp.Path("show.sh") + " msg.txt " + tmp.Path("seen.txt") + "\"\n");
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Done execution. Error code == 0"), std::string::npos) << r.out;
  const std::string seen = ReadFile(tmp.Path("seen.txt"));
  EXPECT_TRUE(std::regex_search(seen, std::regex("^drwx------ .*" + tmpdir + "/bravik-call-[A-Za-z0-9]{6}\n"))) << seen;
  EXPECT_NE(seen.find("Subject: for the program\n"), std::string::npos) << seen;
  EXPECT_FALSE(Exists(tmp.Path("msg.txt")));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmpdir)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{".keep"});
}

// Routing lists only files that lie in FileInbound: or an AttachPath:, links
// followed: a link in the inbound to a file elsewhere is neither listed nor
// copied, and a path outside is not listed under the inbound's name.
TEST_F(HostileMailTest, AttachesAreCheckedByTheirRealPlace) {
  WriteFile(tmp.Path("secret/passwd"), "root:x:0:0\n");
  WriteFile(tmp.Path("inbound/a.zip"), "AAAA");
  WriteFile(tmp.Path("inbound/report.zip"), "a report that came with another message");
  ASSERT_EQ(symlink(tmp.Path("secret/passwd").c_str(), tmp.Path("inbound/passwd").c_str()), 0);
  Message(1, "passwd a.zip " + tmp.Path("elsewhere/report.zip"), kFileAttached);
  WriteFile(tmp.Path("outb/.keep"), "");
  const testutil::RunResult r = Run("FileInbound: inbound\nOutbound: " + tmp.Path("outb") +
                                    "\nScanDir: net\nMask: * * * * * *\nAction: CopyAttach files\n"
                                    "Action: Route Normal 2:5020/2\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Exists(tmp.Path("files/passwd")));
  EXPECT_EQ(ReadFile(tmp.Path("files/a.zip")), "AAAA");
  EXPECT_NE(r.out.find("/inbound/passwd' leads outside the allowed directories, not used"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("outside the allowed directories: '" + tmp.Path("elsewhere/report.zip") + "', not listed"),
            std::string::npos)
      << r.out;
  const std::string lo = ReadFile(tmp.Path("outb/139c0002.flo"));
  EXPECT_EQ(lo, std::filesystem::canonical(tmp.Path("inbound")).string() + "/a.zip\n") << lo;
}

// MoveAttach and CopyAttach never replace a different file in the target:
// the new one gets the next free numbered name and the subject names it.
// The same file, or the same bytes, is not stored twice.
TEST_F(HostileMailTest, AttachesGetFreeNames) {
  WriteFile(tmp.Path("files/report.zip"), "first system's report");
  WriteFile(tmp.Path("files/report.1.zip"), "second system's report");
  WriteFile(tmp.Path("inbound/report.zip"), "third system's report");
  WriteFile(tmp.Path("inbound/same.txt"), "same");
  WriteFile(tmp.Path("files/same.txt"), "same");
  Message(1, "report.zip same.txt", kFileAttached);
  testutil::RunResult r = Run("FileInbound: inbound\nScanDir: net\nMask: * * * * * *\nAction: CopyAttach files\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(tmp.Path("files/report.2.zip")), "third system's report");
  EXPECT_NE(r.out.find("/inbound/report.zip' ==> files/ as 'report.2.zip'\n"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(tmp.Path("files/same.1.txt")));
  r = Run("FileInbound: inbound\nScanDir: net\nMask: * * * * * *\nAction: CopyAttach files\n");
  EXPECT_FALSE(Exists(tmp.Path("files/report.3.zip"))) << r.out;  // a second run stores nothing new

  r = Run("FileInbound: inbound\nScanDir: net\nMask: * * * * * *\nAction: MoveAttach files\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(tmp.Path("files/report.zip")), "first system's report");
  EXPECT_EQ(ReadFile(tmp.Path("files/report.1.zip")), "second system's report");
  EXPECT_EQ(ReadFile(tmp.Path("files/report.2.zip")), "third system's report");
  EXPECT_FALSE(Exists(tmp.Path("inbound/report.zip")));
  EXPECT_FALSE(Exists(tmp.Path("inbound/same.txt")));
  EXPECT_EQ(SubjectOf("net/1.msg"), "files/report.2.zip files/same.txt");
}

// A free name that would make the subject too long moves nothing: the
// message still names its file where it lies.
TEST_F(HostileMailTest, AFreeNameThatMakesTheSubjectTooLongMovesNothing) {
  const std::string name = std::string(60, 'a') + ".zip";  // "files/" + name fits, "files/" + a.1.zip does not
  WriteFile(tmp.Path("files/" + name), "another system's file");
  WriteFile(tmp.Path("inbound/" + name), "this message's file");
  Message(1, name, kFileAttached);
  const testutil::RunResult r =
      Run("FileInbound: inbound\nScanDir: net\nMask: * * * * * *\nAction: MoveAttach files\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("New subject too long. 'files/" + std::string(60, 'a') + ".1.zip'"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(tmp.Path("inbound/" + name)), "this message's file");
  EXPECT_EQ(ReadFile(tmp.Path("files/" + name)), "another system's file");
  EXPECT_FALSE(Exists(tmp.Path("files/" + std::string(60, 'a') + ".1.zip")));
  EXPECT_EQ(SubjectOf("net/1.msg"), name);
}

// At LogLevel 5 the control lines of a message are dumped and traced: no
// byte of them may reach the log or the console raw.
TEST_F(HostileMailTest, NoControlBytesInTheLog) {
  Message(1, "bell\x07 and escape\x1b[2J", kPrivate,
          "\x01MSGID: 2:5020/9 1\r\x01X-EVIL: \x1b]0;owned\x07\nforged line without a time stamp\rHello\r");
  const testutil::RunResult r =
      Run("LogFile: bravik.log\nLogLevel: 5\nScanDir: net\nMask: * * * * * *\n"
          "Action: Display seen\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string log = ReadFile(tmp.Path("bravik.log"));
  ASSERT_NE(log.find("Kludges:"), std::string::npos) << log;
  for (const std::string* out : {&log, &r.out}) {
    for (char c : *out) {
      const auto u = static_cast<unsigned char>(c);
      EXPECT_FALSE((u < 32 && c != '\n') || u == 127) << "byte " << static_cast<int>(u) << " in\n" << *out;
    }
  }
  std::istringstream in(log);
  const std::regex stamped("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d .*");
  for (std::string line; std::getline(in, line);) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
}

// Configuration files, templates and nodelists are read only when they are
// regular files: a FIFO (or a directory) is refused at once, never waited
// for.
TEST_F(HostileMailTest, OnlyRegularConfigurationFiles) {
  ASSERT_EQ(mkfifo(tmp.Path("fifo").c_str(), 0600), 0);
  WriteFile(tmp.Path("dir/.keep"), "");
  struct Row {
    const char* line;
    const char* error;
  } rows[] = {
      {"Include: fifo", "Include file is not a regular file."},
      {"Include: dir", "Include file is not a regular file."},
      {"ScanDir: net\nMask: * * * * * *\nAction: WriteFile fifo out.txt", "Template file is not a regular file."},
      {"Nodelist: fifo 2", "Nodelist is not a regular file."},
  };
  for (const Row& row : rows) {
    const testutil::RunResult r = Run(std::string(row.line) + "\n");
    EXPECT_EQ(r.status, 255) << row.line;
    EXPECT_NE((r.out + r.err).find(row.error), std::string::npos) << row.line << "\n" << r.out << r.err;
  }
}

// A damaged packet in the inbound is set aside as <name>.bad once its
// readable messages are handled. Under EXIT (the default) that run still
// ends; the next one reads the next packet. Under SKIP the run goes on.
TEST_F(HostileMailTest, DamagedPacketIsSetAside) {
  std::string cut = pkttest::MsgBytes(pkttest::Numbered(2));
  cut.resize(cut.size() - 5);
  const std::string damaged = pkttest::HeaderBytes(pkttest::Header{}) + pkttest::MsgBytes(pkttest::Numbered(1)) + cut;
  for (const char* mode : {"", "BadMessages: SKIP\n"}) {
    std::filesystem::remove_all(tmp.Path("in"));
    std::filesystem::remove_all(tmp.Path("net"));
    WriteFile(tmp.Path("net/.keep"), "");
    WriteFile(tmp.Path("in/a.pkt"), damaged);
    WriteFile(tmp.Path("in/b.pkt"), pkttest::Packet(pkttest::Header{}, {pkttest::Numbered(3)}));
    const std::string config = std::string(mode) + "ScanDir: ##in\nMask: * * * * * *\nAction: Move net\n";
    testutil::RunResult r = Run(config);
    EXPECT_NE(r.out.find("   Damaged PKT 'in/a.pkt' (it ends inside the text of message 2) set aside as 'in/a.bad'"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(Exists(tmp.Path("in/a.pkt")));
    // The message read before the damage was moved; the damaged bytes stay.
    EXPECT_EQ(ReadFile(tmp.Path("in/a.bad")), pkttest::HeaderBytes(pkttest::Header{}) + cut);
    EXPECT_NE(ReadFile(tmp.Path("net/1.msg")).find("Message 1"), std::string::npos);
    if (*mode == '\0') {
      EXPECT_EQ(r.status, 255) << r.out;
      EXPECT_NE(r.out.find("Message #in/a.pkt:2 is bad. Exit."), std::string::npos) << r.out;
      EXPECT_TRUE(Exists(tmp.Path("in/b.pkt")));
      r = Run(config);
    }
    EXPECT_EQ(r.status, 0) << mode << r.out;
    EXPECT_FALSE(Exists(tmp.Path("in/b.pkt"))) << mode << r.out;
    EXPECT_NE(ReadFile(tmp.Path("net/2.msg")).find("Message 3"), std::string::npos) << mode;
    EXPECT_EQ(ReadFile(tmp.Path("in/a.bad")), pkttest::HeaderBytes(pkttest::Header{}) + cut);
  }
}

}  // namespace
