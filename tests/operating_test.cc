// What a sysop runs around the scan, through the program: exit statuses and
// their reasons, the dry run, --explain, --check, --list, the missing
// outbound, the progress line.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "bases/msg_test_files.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::ReadFile;
using testutil::RunBravik;
using testutil::RunResult;
using testutil::WriteFile;

// A message from 2:5020/10 to 2:5020/<node> (with INTL, so the zone is known).
void PutMsg(const std::string& path, const std::string& to, int node, const std::string& subject = "Hi") {
  WriteFile(path, msgtest::NetmailBytes(to, node, subject));
}

// Every file below the directory with its bytes and modification time.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Keys are paths relative to the directory with the slash kept, such as "/net/1.msg", so two
  // snapshots of the same tree compare equal entry by entry.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().string().substr(dir.size());
    if (e.is_directory()) {
      // A directory counts by its existence alone. Its own modification time is left out, so a
      // file made and removed again between two snapshots does not show.
      files[rel] = "dir";
      continue;
    }
    // With the time in the value, a file rewritten with the very same bytes still makes the
    // snapshots differ.
    const auto mtime = std::filesystem::last_write_time(e.path()).time_since_epoch().count();
    files[rel] = std::to_string(mtime) + ":" + ReadFile(e.path().string());
  }
  return files;
}

// The starting tree has one message for each outcome under Config(): 1.msg to Bob at 2:5020/2 is
// routed, 2.msg to Sysop is deleted, and 3.msg to Carl at 2:5020/3 matches neither group. That is
// where "scanned 3, actions taken 2" comes from.
class Operating : public ::testing::Test {
 protected:
  // Must stay repeatable: the table test below calls it again before every case to bring back the
  // messages that the previous run routed or deleted.
  void SetUp() override {
    PutMsg(tmp.Path("net/1.msg"), "Bob", 2);
    PutMsg(tmp.Path("net/2.msg"), "Sysop", 1);
    PutMsg(tmp.Path("net/3.msg"), "Carl", 3);
    std::error_code ignored;  // a case may have left a file in its place
    std::filesystem::create_directories(tmp.Path("out"), ignored);
  }
  // Two groups: mail to the sysop is deleted, mail for 2:5020/2 is routed.
  std::string Config(const std::string& extra = "") {
    return "Address: 2:5020/1\n" + extra +
           "Outbound: out\n"
           "ScanDir: net\n"
           "Mask: * * Sysop * * *\n"
           "Action: Delete\n"
           "Mask: * * * 2:5020/2 * *\n"
           "Action: Route Normal 2:5020/2\n";
  }
  // Config() with one line changed.
  std::string Misspelt(const std::string& line, const std::string& with) {
    // The line must occur in Config() exactly as given, line end included. If it is not found,
    // replace() gets npos as its position and throws std::out_of_range.
    std::string c = Config();
    return c.replace(c.find(line), line.size(), with);
  }
  RunResult Bravik(std::vector<std::string> args) { return RunBravik(args, tmp.path()); }
  testutil::TempDir tmp;
};

// Each case pins the exit status, one piece of the output and the complete error stream, so the
// cases ending with status 0 also prove that nothing was written there. The busy flag is named
// after the node in hex: net 5020 is 139c and node 2 is 0002, which gives 139c0002.bsy.
TEST_F(Operating, ExitStatusesAndTheirReasons) {
  struct Case {
    const char* name;
    std::string config;
    const char* file;  // put in place before the run ("" for none)
    std::string bytes;
    int status;
    std::string shown;  // in the output
    std::string err;    // the whole error stream
  } cases[] = {
      {"all done", Config(), "", "", 0, "Messages scanned in net/: 3, actions taken: 2.", ""},
      // A busy node and a message still being written are put off on purpose.
      {"busy node", Config(), "out/139c0002.bsy", "", 0, "2:5020/2 is Busy now.", ""},
      {"message being written", Config(), "net/9.msg", "Ann", 0, "tried again next run", ""},
      {"log cannot be opened", Config("LogFile: nodir/run.log\n"), "", "", 1, "Scanning message base net/",
       "Unable to open log file 'nodir/run.log': No such file or directory\n"
       "bravik: status 1: the log file 'nodir/run.log' could not be opened\n"},
      // A mistyped Outbound: stops the start-up; CreateMissingBase would make it.
      {"outbound misspelt", Misspelt("Outbound: out\n", "Outbound: outt\n"), "", "", 255,
       "Outbound directory '" + tmp.Path("outt") + "' does not exist; CreateMissingBase creates a missing one.",
       "bravik: status 255: the outbound directory '" + tmp.Path("outt") + "' does not exist\n"},
      {"outbound is a file", Config(), "out", "", 255,
       "Outbound directory '" + tmp.Path("out") + "' is not a directory.",
       "bravik: status 255: the outbound directory '" + tmp.Path("out") + "' is not a directory\n"},
      {"no own address", "ScanDir: net\n", "", "", 255, "Error. Own Address is not defined.",
       "bravik: status 255: the own address (Address:) is not defined\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    // Clears what the previous case left under this name: packets, the busy flag, or the plain
    // file of "outbound is a file". A leftover flag would hold the node busy in the cases that
    // follow.
    std::filesystem::remove_all(tmp.Path("out"));
    // When the case puts a plain file named "out" in place, the directory must not exist, or the
    // file could not be written.
    if (std::string(c.file) != "out") std::filesystem::create_directories(tmp.Path("out"));
    // SetUp() rewrites only messages 1 to 3, so the empty 9.msg of an earlier case has to be
    // removed here or it would be scanned again.
    std::filesystem::remove(tmp.Path("net/9.msg"));
    if (*c.file != '\0') WriteFile(tmp.Path(c.file), c.bytes);
    WriteFile(tmp.Path("a.cfg"), c.config);
    RunResult r = Bravik({"-c", "a.cfg"});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// A directory under the packet's name makes the open fail with "Is a directory" even for root,
// whom file permissions would not stop.
TEST_F(Operating, NodeTroubleSetsTheNodeAsideWithStatusOne) {
  // The node's packet name is taken by a directory: the packet cannot be written.
  std::filesystem::create_directories(tmp.Path("out/139c0002.out"));
  WriteFile(tmp.Path("a.cfg"), Config());
  RunResult r = Bravik({"-c", "a.cfg"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The reason, with the path and the system's words; the message waits.
  const std::string packet = tmp.Path("out/139c0002.out");
  // Both lines are matched as one string, so the failed open must be followed directly by the line
  // that sets the node aside.
  EXPECT_NE(r.out.find("Unable to open '" + packet + "': Is a directory\n2:5020/2 set aside for this run: '" + packet +
                       "': Is a directory\n"),
            std::string::npos)
      << r.out;
  // A successful route deletes its source, so the message still being there shows that the failed
  // one did not go on to the delete.
  EXPECT_TRUE(testutil::Exists(tmp.Path("net/1.msg")));
  // rfind() with position 0 is a prefix test: the line must start this way, and what follows the
  // packet path is not pinned.
  EXPECT_EQ(r.err.rfind("bravik: status 1: message net/1.msg could not be routed to 2:5020/2: '" + packet, 0), 0u)
      << r.err;
}

TEST_F(Operating, MissingOutboundIsCreatedAndNamed) {
  std::filesystem::remove_all(tmp.Path("out"));
  // Config() places this text above Outbound:, so the switch comes before the line that names the
  // missing directory.
  WriteFile(tmp.Path("a.cfg"), Config("CreateMissingBase\n"));
  RunResult r = Bravik({"-c", "a.cfg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Outbound directory '" + tmp.Path("out") + "' did not exist: created.\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Path("out")));
}

// The dry run reads everything and changes nothing: no base, packet, flag,
// log file, nodelist index or outbound directory; no program is called.
TEST_F(Operating, DryRunChangesNothing) {
  // The list is there without an index, so a run that compiled it would add a file and change the
  // snapshot.
  WriteFile(tmp.Path("nodelist.001"),
            "Zone,2,Zone_2,Somewhere,Sysop,000-0000,300,CM\r\nHost,5020,Net,x,y,0,300\r\n"
            ",2,Node_2,x,y,0,300\r\n");
  WriteFile(tmp.Path("flag.now"), "");
  // Each action for Carl would leave a mark in the snapshot if carried out: newbase or made.flg
  // would appear, `touch` would create "called", and flag.now would be gone. The log file would
  // show up in the same way.
  WriteFile(tmp.Path("a.cfg"), Config("LogFile: run.log\nNodelist: nodelist.001\nCreateMissingBase\n") +
                                   "Mask: * * Carl * * *\n"
                                   "Action: Move newbase\n"
                                   "Action: Flag made.flg\n"
                                   "Action: Call \"touch called\"\n"
                                   "Action: DelFile flag.now\n"
                                   "ScanDir: net Flag #flag.now Renumber\n"
                                   "Mask: * * * * * *\n"
                                   "Action: Delete\n");
  // Squish and JAM bases and a packet, made by a real run, are scanned too.
  PutMsg(tmp.Path("net/4.msg"), "Dan", 4);
  // This real run copies Dan's message into a Squish and a JAM base and routes it into a packet
  // for node 4, 139c0004.out. It has no group for messages 1 to 3, so they stay for the dry run.
  WriteFile(tmp.Path("make.cfg"),
            "Address: 2:5020/1\nOutbound: pk\nCreateMissingBase\nScanDir: net\nMask: * * Dan * * *\n"
            "Action: Copy $sq/net\nAction: Copy @jam/net\nAction: Route Normal 2:5020/4\n");
  ASSERT_EQ(Bravik({"-c", "make.cfg"}).status, 0);
  std::filesystem::create_directories(tmp.Path("in"));
  // Moved out of the outbound and renamed to .pkt, the packet becomes input for the "#in" scan
  // below.
  std::filesystem::rename(tmp.Path("pk/139c0004.out"), tmp.Path("in/a.pkt"));
  std::filesystem::remove_all(tmp.Path("pk"));
  WriteFile(tmp.Path("a.cfg"), ReadFile(tmp.Path("a.cfg")) +
                                   "ScanDir: $sq/net\nMask: * * * * * *\nAction: Delete\n"
                                   "ScanDir: @jam/net\nMask: * * * * * *\nAction: Rewrite * * Eve * * *\n"
                                   "ScanDir: #in\nMask: * * * * * *\nAction: Delete\n");
  // Taken after the last write of the set-up, since any later change to the tree would count as
  // one made by the dry run.
  const auto before = Snapshot(tmp.path());
  // Here --explain is followed by another option instead of a message name, and then it has to
  // report on all messages just as the dry run does.
  for (const char* opt : {"-n", "--dry-run", "--explain"}) {
    RunResult r = Bravik({opt, "-c", "a.cfg"});
    EXPECT_EQ(r.status, 0) << opt << r.out << r.err;
    EXPECT_EQ(Snapshot(tmp.path()), before) << opt;
    EXPECT_NE(r.out.find("    would route 2:5020/10 -> 2:5020/2 via 2:5020/2 (Normal), then delete net/1.msg\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    would delete net/2.msg\n"), std::string::npos);
    EXPECT_NE(r.out.find("    would call: touch called (not run)\n"), std::string::npos);
    // The pattern stops after "#1" because the program prints the ordinal next, as in
    // $sq/net#1(1).
    EXPECT_NE(r.out.find("    would delete $sq/net#1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    would rewrite the header of @jam/net#1"), std::string::npos);
    EXPECT_NE(r.out.find("    would delete #in/a.pkt"), std::string::npos);
  }
  RunResult r = Bravik({"--explain", "$sq/net#1", "-c", "a.cfg"});  // without the ordinal
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("$sq/net#1(1): from \"Ann\""), std::string::npos) << r.out;
  EXPECT_EQ(Snapshot(tmp.path()), before);
}

TEST_F(Operating, ExplainTellsTheFirstFieldThatFailed) {
  WriteFile(tmp.Path("a.cfg"), Config());
  RunResult r = Bravik({"--explain", "net/1.msg", "-c", "a.cfg"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string expected =
      "net/1.msg: from \"Ann\" 2:5020/10 to \"Bob\" 2:5020/2, \"Hi\"\n"
      "  group 1:\n"
      "    a.cfg:4 Mask: to-name 'Bob' does not match 'Sysop'\n"
      "  group 2:\n"
      "    a.cfg:6 Mask: matches\n"
      "    would route 2:5020/10 -> 2:5020/2 via 2:5020/2 (Normal), then delete net/1.msg\n";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("net/2.msg"), std::string::npos) << "only the named message";
  // In the second group the name is a wildcard and matches Carl, so the address is the first field
  // that can fail: node 3 against node 2.
  r = Bravik({"--explain", "net/3.msg", "-c", "a.cfg"});
  EXPECT_NE(r.out.find("    a.cfg:6 Mask: to-address 2:5020/3 does not match 2:5020/2\n"), std::string::npos) << r.out;
  // The form with "=" is taken too. No 9.msg exists here, and naming a message that is not found
  // ends with status 1 instead of an empty report.
  r = Bravik({"--explain=net/9.msg", "-c", "a.cfg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bravik: status 1: message 'net/9.msg' was not found in any ScanDir\n");
}

TEST_F(Operating, CheckSaysWhatIsMissing) {
  WriteFile(tmp.Path("note.tpl"), "@Subject\n");
  // The appended action joins the second group, hence 3 actions in the count below but still 2
  // groups and 2 masks.
  WriteFile(tmp.Path("a.cfg"), Config("LogFile: run.log\n") + "Action: WriteFile note.tpl out.txt\n");
  std::filesystem::create_directories(tmp.Path("out"));
  RunResult r = Bravik({"--check", "-c", "a.cfg"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ScanDirs: 1, mask groups: 2, masks: 2, actions: 3, nodelists: 0\nAll is well.\n"),
            std::string::npos)
      << r.out;
  // LogFile: is set in this configuration, yet the check must not create the log.
  EXPECT_FALSE(testutil::Exists(tmp.Path("run.log")));

  // remove() takes away a directory only when it is empty and throws otherwise, so this also
  // requires that the check left nothing in the outbound.
  std::filesystem::remove(tmp.Path("out"));
  std::filesystem::remove(tmp.Path("note.tpl"));
  WriteFile(tmp.Path("a.cfg"), Config() + "Action: Move archive\n");
  r = Bravik({"--check", "-c", "a.cfg"});
  EXPECT_EQ(r.status, 255) << "the missing target base is a configuration error";
  // Back to the plain configuration, so that the missing outbound is the only trouble left. The
  // check reports it as a problem with status 1, where a normal start stops with 255.
  WriteFile(tmp.Path("a.cfg"), Config());
  r = Bravik({"--check", "-c", "a.cfg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  PROBLEM  outbound '" + tmp.Path("out") + "': missing\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(tmp.Path("out")));
  EXPECT_EQ(r.err, "bravik: status 1: outbound '" + tmp.Path("out") + "' is missing\n");
}

TEST_F(Operating, ListShowsEveryMessageReadOnly) {
  const auto before = Snapshot(tmp.path());
  // No configuration is given and none exists in the directory: --list works from the base name
  // alone.
  RunResult r = Bravik({"--list", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("net/1.msg  \"Ann\" 2:5020/10 -> \"Bob\" 2:5020/2  \"Hi\"  05 Jan 99  13:45:07\n"
                       "net/2.msg  \"Ann\" 2:5020/10 -> \"Sysop\" 2:5020/1  \"Hi\"  05 Jan 99  13:45:07\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n3 messages.\n"), std::string::npos);
  EXPECT_EQ(Snapshot(tmp.path()), before);
  r = Bravik({"--list", "nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bravik: status 1: message base 'nothing' could not be opened: No such file or directory\n");
}

TEST_F(Operating, BadMessagesBeforeCreateMissingBaseSaysSo) {
  // The order of the last two lines is the point of the test: the switch is present, but it comes
  // after the line that needs it.
  WriteFile(tmp.Path("a.cfg"), "Address: 2:5020/1\nBadMessages: MOVE bad\nCreateMissingBase\n");
  RunResult r = Bravik({"-c", "a.cfg"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("Message base does not exist. CreateMissingBase must come before BadMessages: to create it."),
            std::string::npos)
      << r.out;
}

// The program with its standard output on a terminal (a pseudo-terminal
// here); what the terminal showed.
std::string RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
  // ptsname() returns a pointer to a static buffer, so the name is copied at once.
  const std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    // Only the child opens the slave side. The parent must not hold it open, or its read loop
    // would not see the end when the program exits.
    int fd = open(slave.c_str(), O_RDWR);
    dup2(fd, STDOUT_FILENO);
    // The child leaves through _exit() so that it does not run the exit handlers or flush the
    // stdio buffers it shares by copy with the test.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(BRAVIK_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  // On Linux a read from the master fails with EIO once the last slave descriptor is closed, so an
  // error is the normal end here. Reading has to come before waitpid(): a program blocked on a
  // full terminal buffer would never exit.
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  waitpid(pid, nullptr, 0);
  close(master);
  return out;
}

TEST_F(Operating, ProgressLineOnlyOnATerminal) {
  // With the three messages of SetUp() this makes 1300. The added ones go to node 7 and match
  // neither group, so they are scanned and stay.
  for (int i = 4; i <= 1300; ++i) PutMsg(tmp.Path("net/" + std::to_string(i) + ".msg"), "Nobody", 7);
  WriteFile(tmp.Path("a.cfg"), Config("LogFile: run.log\n"));
  const std::string shown = RunOnTerminal({"-c", "a.cfg"}, tmp.path());
  // Each progress line starts with a carriage return and the sequence that erases to the end of
  // the line, and ends with a carriage return, so the next text overwrites it.
  EXPECT_NE(shown.find("\r\033[Knet/: 1100 messages scanned\r"), std::string::npos) << shown.substr(0, 400);
  EXPECT_NE(shown.find("net/: 1300 messages scanned\r\r\033[KMessages scanned in net/: 1300,"), std::string::npos)
      << "erased before the summary";
  EXPECT_EQ(shown.find("net/: 1000 messages scanned"), std::string::npos) << "from 1,000 messages on only";
  EXPECT_EQ(ReadFile(tmp.Path("run.log")).find("messages scanned\r"), std::string::npos);
  // The first run took away 1.msg and 2.msg, which leaves 1298 messages. That is still above
  // 1,000, so the missing progress line is due to the output not being a terminal.
  RunResult r = Bravik({"-c", "a.cfg"});
  EXPECT_EQ(r.out.find("\033[K"), std::string::npos);
}

}  // namespace
