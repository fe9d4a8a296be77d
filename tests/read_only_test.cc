// The read-only modes (-n, --explain, --check, --list) through the program:
// over every kind of base with what an interrupted run, another program or
// a damaged file left, they change nothing and say what a run would do;
// --check reports every problem it finds, also as JSON; a failure's status
// line carries its first error.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bases/msg_test_files.h"
#include "msgapi/char_fields.h"
#include "msgapi/msgapi.h"
#include "recovery/step_log.h"
#include "tests/helpers/test_util.h"

namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::RunBravik;
using testutil::RunResult;
using testutil::WriteFile;

void PutMsg(const std::string& path, int node, const std::string& subject) {
  msgtest::RawHeader h;
  h.from = "Ann";
  h.to = "Bob";
  h.subject = subject;
  h.origNet = h.destNet = 5020;
  h.origNode = 10;
  h.destNode = static_cast<uint16_t>(node);
  WriteFile(path, msgtest::MsgBytes(h, "\x01INTL 2:5020/" + std::to_string(node) + " 2:5020/10\rHello\r"));
}

// Every name below the directory with its size, bytes and modification time.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().string().substr(dir.size());
    const auto mtime = fs::last_write_time(e.path()).time_since_epoch().count();
    files[rel] = std::to_string(mtime) + (e.is_directory() ? ":dir" : ":" + ReadFile(e.path().string()));
  }
  return files;
}

// A change that a killed copy left half done: a batch of new messages on
// disk and the base header not yet written, its journal beside the base.
void LeaveHalfDoneChange(const std::string& path, msgapi::AreaType type) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto a = msgapi::Area::Open(path, msgapi::AreaMode::Normal, type);
    if (!a || !a->BeginBatch()) _exit(1);
    msgapi::Xmsg x;
    msgapi::SetField(x.from, "Ann");
    msgapi::SetField(x.to, "Bob");
    msgapi::SetField(x.subj, "lost");
    for (int i = 0; i < 3; ++i) {  // enough for JAM to write some of it out
      auto m = a->OpenMsg(msgapi::MsgMode::Create, 0);
      if (!m || !m->Write(x, std::string(1000, 'x') + "\r" + '\0', std::string("\x01PID: t\0", 8))) _exit(1);
    }
    _exit(0);  // killed before the end of the batch
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class ReadOnly : public ::testing::Test {
 protected:
  RunResult Bravik(const std::vector<std::string>& args) { return RunBravik(args, tmp.path()); }
  testutil::TempDir tmp;
};

// Every kind of base with what a run would change first: two *.MSG files of
// one number, Squish and JAM bases with a change cut short (and JAM without
// its last-read file), a packet directory with a damaged packet, a stale
// temporary packet and an older version's move record, a dead copy's step
// log, a damaged packet in the outbound. No mode changes a name, a size, a
// byte or a time, and each says what a run would do.
TEST_F(ReadOnly, ModesChangeNothingAndSayWhatARunWould) {
  PutMsg(tmp.Path("net/1.msg"), 2, "one");
  PutMsg(tmp.Path("make/1.msg"), 4, "packed");
  PutMsg(tmp.Path("make/2.msg"), 4, "packed too");
  WriteFile(tmp.Path("make.cfg"),
            "Address: 2:5020/1\nOutbound: pk\nCreateMissingBase\nKillRoutedMessage: Never\nScanDir: make\n"
            "Mask: * * * * * *\nAction: Copy $sq/net\nAction: Copy @jam/net\nAction: Route Normal 2:5020/4\n");
  ASSERT_EQ(Bravik({"-c", "make.cfg"}).status, 0);
  const std::string packet = ReadFile(tmp.Path("pk/139c0004.out"));
  ASSERT_GT(packet.size(), 200u);
  fs::remove_all(tmp.Path("pk"));
  fs::remove_all(tmp.Path("make"));
  fs::remove(tmp.Path("make.cfg"));
  PutMsg(tmp.Path("net/01.msg"), 3, "one again");
  LeaveHalfDoneChange(tmp.Path("sq/net"), msgapi::AreaType::Squish);
  LeaveHalfDoneChange(tmp.Path("jam/net"), msgapi::AreaType::Jam);
  fs::remove(tmp.Path("jam/net.jlr"));
  WriteFile(tmp.Path("in/a.pkt"), packet);
  WriteFile(tmp.Path("in/b.pkt"), packet.substr(0, packet.size() - 40));
  WriteFile(tmp.Path("in/.tpkt-1-2.tmp"), "left");
  WriteFile(tmp.Path("in/a.pkt.bvm"), "an older version's record");
  WriteFile(tmp.Path("pk/139c0005.out"), packet.substr(0, packet.size() - 40));
  fs::create_directories(tmp.Path("moved"));
  fs::create_directories(tmp.Path("tmpmail"));
  fs::create_directories(tmp.Path("bravik-state"));  // the run's, 0700
  Record move;
  move.Add("kind", "packet-move");
  move.Add("packet", tmp.Path("in/a.pkt"));
  move.Add("target", "moved");
  WriteFile(tmp.Path("bravik-state/run-1-1-00000000.bvl"),
            "BVLOG1\n" + recovery::EncodeEntry(recovery::LogEntry{recovery::Mark::Intent, 1, move}));
  WriteFile(tmp.Path("a.cfg"),
            "Address: 2:5020/1\nOutbound: pk\nTempMail: tmpmail\n"
            "ScanDir: net\nMask: * * * * * *\nAction: Display seen\n"
            "ScanDir: $sq/net\nMask: * * * * * *\nAction: Delete\n"
            "ScanDir: @jam/net\nMask: * * * * * *\nAction: Rewrite * * Eve * * *\n"
            "ScanDir: #in\nMask: * * * * * *\nAction: Move moved\n");
  const auto before = Snapshot(tmp.path());

  const std::string renumber = "have one number; would renumber '";
  const std::string setAside =
      "(it ends inside the text of message 2): would set aside as '" + std::string("in/b.bad'");
  const std::string undo = "a run would first undo a change cut short";
  const std::string settle = "A run would first settle 1 step(s) that an interrupted run left in ";
  const std::string record = "A run would first settle in/a.pkt.bvm, left by an older version of the program.";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;
  } cases[] = {
      {{"-n"}, 0, {renumber, setAside, "Squish base sq/net: " + undo, settle, record}},
      {{"--explain"}, 0, {renumber, setAside, undo, settle, record}},
      {{"-n", "-u"}, 0, {"would unpack the outbound into tmpmail/", renumber, setAside}},
      {{"--check", "-u"}, 1, {undo, settle, "PROBLEM  outbound packet '" + tmp.Path("pk/139c0005.out") + "': damaged"}},
      {{"--list", "net"}, 0, {renumber, "net/1.msg", "net/01.msg", "2 messages."}},
      {{"--list", "$sq/net"}, 0, {"Squish base sq/net: " + undo}},
      {{"--list", "@jam/net"}, 0, {"2 messages."}},
      {{"--list", "#in"}, 1, {setAside}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (args[0] != "--list") args.insert(args.end(), {"-c", "a.cfg"});
    const RunResult r = Bravik(args);
    const std::string name = args[0] + " " + args[1];
    EXPECT_EQ(r.status, c.status) << name << "\n" << r.out << r.err;
    for (const std::string& s : c.said)
      EXPECT_NE(r.out.find(s), std::string::npos) << name << ": " << s << "\n" << r.out;
    EXPECT_EQ(Snapshot(tmp.path()), before) << name;
  }

  // A run then does what the modes said.
  const RunResult r = Bravik({"-c", "a.cfg"});
  EXPECT_NE(r.out.find("' renamed to '"), std::string::npos) << r.out;
  EXPECT_TRUE(testutil::Exists(tmp.Path("in/b.bad")));
  EXPECT_TRUE(testutil::Exists(tmp.Path("jam/net.jlr")));
  EXPECT_FALSE(testutil::Exists(tmp.Path("in/.tpkt-1-2.tmp")));
  EXPECT_FALSE(testutil::Exists(tmp.Path("in/a.pkt.bvm")));
}

// --check goes on past every problem and names each with its reason: the
// configuration's errors (by file and line), missing bases, targets,
// templates, includes and nodelists, a damaged outbound packet with what to
// do, a world-readable file of packet passwords; --json gives the same as
// one object on standard output.
TEST_F(ReadOnly, CheckReportsEveryProblemAndJson) {
  PutMsg(tmp.Path("net/1.msg"), 2, "one");
  fs::create_directories(tmp.Path("out"));
  WriteFile(tmp.Path("out/139c0005.out"), std::string(58, '\0'));
  WriteFile(tmp.Path("secrets.inc"), "Password: secret 2:5020/2\n");
  ASSERT_EQ(chmod(tmp.Path("secrets.inc").c_str(), 0644), 0);
  WriteFile(tmp.Path("a.cfg"),
            "Address: 2:5020/1\n"
            "\tPasword:  x 2:5020/2\n"
            "Outbound: out\n"
            "Include: secrets.inc\n"
            "ScanDir: nonet\n"
            "Mask: * * * * * *\n"
            "Action: Move archive\n"
            "Action: WriteFile nope.tpl x.txt\n"
            "Include: missing.inc\n"
            "Nodelist: nodelist.999\n"
            "ScanDir: net\n"
            "Mask: * * * * * *\n"
            "Action: Delete\n");
  ASSERT_EQ(chmod(tmp.Path("a.cfg").c_str(), 0600), 0);
  const auto before = Snapshot(tmp.path());
  RunResult r = Bravik({"--check", "-c", "a.cfg"});
  EXPECT_EQ(r.status, 255) << r.out;
  const std::vector<std::string> lines = {
      std::string("  PROBLEM  a.cfg:2: Unknown configuration word 'Pasword:'\n"),
      std::string("  PROBLEM  a.cfg:5: Unable to open message base 'nonet': No such file or directory\n"),
      std::string("  PROBLEM  a.cfg:7: Unable to open message base 'archive': No such file or directory\n"),
      std::string("  PROBLEM  a.cfg:8: Unable to read template file 'nope.tpl': No such file or directory\n"),
      std::string("  PROBLEM  a.cfg:9: Include file 'missing.inc': No such file or directory\n"),
      std::string("  PROBLEM  a.cfg:10: Nodelist 'nodelist.999' not found: No such file or directory\n"),
      std::string("  ok       base 'net'\n"),
      "  PROBLEM  outbound packet '" + tmp.Path("out/139c0005.out") +
          "': damaged (its header is not one of a type 2 packet): the mailer would send it as it is; move it "
          "out of the outbound, and bravik --list '#" +
          tmp.Path("out/139c0005.out") + "' shows the messages that can still be read\n",
      std::string("  WARNING  'secrets.inc' holds Password: lines and every user may read it"),
      std::string("7 problems. 1 warning.\n"),
  };
  for (const std::string& line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_EQ(r.out.find("'a.cfg' holds Password:"), std::string::npos) << "a.cfg is not readable by all";
  EXPECT_EQ(r.err, "bravik: status 255: a.cfg:2: Unknown configuration word 'Pasword:' (and 6 more)\n");

  r = Bravik({"--check", "--json", "-c", "a.cfg"});
  EXPECT_EQ(r.status, 255);
  ASSERT_EQ(r.out.rfind("{\"configuration\": \"a.cfg\", \"status\": 255, \"problems\": [\"a.cfg:2: Unknown "
                        "configuration word 'Pasword:'\", ",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\"warnings\": [\"'secrets.inc' holds Password: lines"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"what\": \"base\", \"path\": \"net\", \"ok\": true}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"counts\": {\"scanDirs\": 1, \"maskGroups\": 2, \"masks\": 2, \"actions\": 1"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  EXPECT_NE(r.err.find("Bravik 2.05.b4/OS2"), std::string::npos) << "the banner and the lines go to stderr";
  EXPECT_EQ(Snapshot(tmp.path()), before);
  EXPECT_EQ(Bravik({"--json", "-c", "a.cfg"}).status, 2);
  // A state directory that a run would refuse.
  WriteFile(tmp.Path("b.cfg"), "Address: 2:5020/1\nOutbound: out\nStateDir: out/state\nScanDir: net\n");
  r = Bravik({"--check", "-c", "b.cfg"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("The state directory out/state lies in " + tmp.Path("out")), std::string::npos) << r.out;
  EXPECT_FALSE(testutil::Exists(tmp.Path("out/state")));
  WriteFile(tmp.Path("b.cfg"), "ScanDir: net\n");
  r = Bravik({"--check", "-c", "b.cfg"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("  PROBLEM  the own address (Address:) is not defined\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  ok       base 'net'\n"), std::string::npos) << "and the check goes on\n" << r.out;
  // No configuration to read: still one object, and nothing else checked.
  r = Bravik({"--check", "--json", "-c", "none.cfg"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out,
            "{\"configuration\": \"none.cfg\", \"status\": 255, \"problems\": [\"Unable to open configuration file "
            "'none.cfg': No such file or directory\"], \"warnings\": [], \"places\": [], \"counts\": {\"scanDirs\": 0, "
            "\"maskGroups\": 0, \"masks\": 0, \"actions\": 0, \"nodelists\": 0}}\n");
}

// The status line carries the first error itself, counts each failure once,
// and a configuration error shows its line with the tabs as spaces.
TEST_F(ReadOnly, StatusLineCarriesTheFirstError) {
  WriteFile(tmp.Path("a.cfg"), "Address: 2:5020/1\n\tPasword:\tx 2:5020/2\n");
  RunResult r = Bravik({"-c", "a.cfg"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("Error in 'a.cfg' Line: 2\n        Pasword:        x 2:5020/2\n"
                       "                        ^ Unknown configuration word.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('?'), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "bravik: status 255: a.cfg:2: Unknown configuration word 'Pasword:'\n");

  WriteFile(tmp.Path("a.cfg"), "Address: 2:5020/1\nScanDir: $sq/none\n");
  r = Bravik({"-c", "a.cfg"});
  EXPECT_EQ(r.err, "bravik: status 255: a.cfg:2: Unable to open message base '$sq/none': No such file or directory\n");

  // A zone directory that is a file: the busy flag cannot be made, and the
  // line says why.
  PutMsg(tmp.Path("net/1.msg"), 2, "one");
  WriteFile(tmp.Path("out.003"), "");
  fs::create_directories(tmp.Path("out"));
  WriteFile(tmp.Path("a.cfg"),
            "Address: 2:5020/1\nOutbound: out\nScanDir: net\nMask: * * * * * *\n"
            "Action: Route Normal 3:5020/2\n");
  r = Bravik({"-c", "a.cfg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Unable to create busy flag '" + tmp.Path("out.003/13")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(".bvk': Not a directory\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "bravik: status 1: an action failed on message net/1.msg\n");
}

}  // namespace
