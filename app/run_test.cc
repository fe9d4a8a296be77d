/*
 * Checks the program's life cycle in three ways. The option parser, StartUp and ExitHandler are
 * called in the test process, with the log captured where its text matters. Whole runs go through
 * the built binary in a temporary directory and are judged by exit status, the two output streams
 * and the files left behind. Signals and memory failure end the process, so those tests run in a
 * forked child prepared by InChild. Settings, log and check point are shared state of the process,
 * which is why a child resets them first and the StartUp test puts the signal handlers back.
 */
#include "app/run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "app/state.h"
#include "bases/msg_test_files.h"
#include "core/busy_registry.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/signals.h"
#include "msgapi/msgapi.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::BravikTest;
using testutil::ReadFile;
using testutil::RunBravik;
using testutil::WriteFile;

// Compared byte for byte with what PrintUsage writes, so a change to an option's help line has to
// be made in both places. The leading newline is PrintUsage's own first line.
const char kUsage[] =
    "\nSyntax: Bravik -c \"ConfigFile\"   - To select configuration file\n"
    "               -u                - Unpack outbound\n"
    "               -t                - Do ScanDir: with expired date of execution\n"
    "               -h | -?           - To get this text again\n"
    "               -n | --dry-run    - Show what would be done; change nothing\n"
    "               -q | --quiet      - Only errors and the total line on the console\n"
    "               --summary FILE    - Write the run's figures to FILE (JSON)\n"
    "               --explain [NAME]  - Dry run telling why each mask matched or not\n"
    "               --check           - Check the configuration and its directories\n"
    "               --list BASE       - List the messages of a base (read only)\n"
    "               --json            - With --check or --list: JSON\n"
    "               -V | --version    - Show the version and build\n"
    "               --help            - This text\n"
    "Exit status: 0 done, 1 something failed, 2 wrong command line, 255 start-up failure.\n";
// The leading newline belongs to PrintBanner. A change of version has to be followed here and in
// the patterns further down.
const char kBanner[] = "\nBravik 2.05.b4/OS2  FidoNet netmail tracker and router\n";

// Drives GetOpt as a command line would, with one state object kept from call to call, and folds
// the outcome into one string that a table can hold.
class GetOptTest : public BravikTest {
 protected:
  // The letters returned (value after '='), then the index where parsing
  // stopped.
  std::string Parse(std::vector<std::string> args) {
    // GetOpt starts at index 1 and puts argv[0] in front of its error messages, so the program
    // name has to come first.
    args.insert(args.begin(), "bravik");
    // The pointers refer to the strings in args, which must not be changed from here on. No
    // closing null pointer is needed: GetOpt compares its index with argc before it goes to
    // another word.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    GetOptState st;
    std::string out;
    // The state remembers the letter inside a word: "-tu" gives t at position 1, then u at
    // position 2, and only then does the index go from 1 to 2.
    for (int c; (c = GetOpt(static_cast<int>(argv.size()), argv.data(), kOptionString, st)) != -1;) {
      out += static_cast<char>(c);
      // c is the one letter followed by a colon in kOptionString, so value is set for it alone.
      if (c == 'c') out += std::string("=") + st.value + " ";
    }
    return out + "|" + std::to_string(st.index);
  }
  testutil::LogCapture log;
};

TEST_F(GetOptTest, Table) {
  struct Case {
    std::vector<std::string> args;
    const char* result;
    const char* error;
  } cases[] = {
      {{}, "|1", ""},
      {{"-tu"}, "tu|2", ""},
      {{"-cmy.cfg"}, "c=my.cfg |2", ""},
      {{"-c", "my.cfg", "-t"}, "c=my.cfg t|4", ""},
      {{"-uc", "a.cfg"}, "uc=a.cfg |3", ""},
      {{"-c", "a", "-c", "b"}, "c=a c=b |5", ""},
      {{"-t", "--", "-h"}, "t|3", ""},
      {{"-t", "file", "-h"}, "t|2", ""},
      {{"-"}, "?|2", ""},
      {{"-?"}, "?|2", ""},
      {{"-h"}, "h|2", ""},
      {{"-x"}, "?|2", "bravik: illegal option -- x\n"},
      {{"-tx:u"}, "t??u|2", "bravik: illegal option -- x\nbravik: illegal option -- :\n"},
      {{"-t", "-c"}, "t?|3", "bravik: option requires an argument -- c\n"},
  };
  for (const Case& c : cases) {
    // One capture serves all the cases, so the text of the case before has to go first.
    log.error.clear();
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(Parse(c.args), c.result) << joined;
    EXPECT_EQ(log.error, c.error) << joined;
  }
}

// The tests that follow share this fixture. In a test body a bare Run would name a member of
// testing::Test, hence the ::Run() for the run's settings.
class RunTest : public BravikTest {};

TEST_F(RunTest, HelpAndVersionEndWithZero) {
  for (const char* opt : {"-h", "-?", "--help"}) {
    // none.cfg does not exist. Status 0 shows that help is answered before any configuration is
    // read, and that an ordinary option before it does not matter.
    testutil::RunResult r = RunBravik({"-t", opt, "-c", "none.cfg"}, tmp.path());
    EXPECT_EQ(r.status, 0) << opt;
    EXPECT_EQ(r.out, std::string(kBanner) + kUsage) << opt;
    EXPECT_EQ(r.err, "") << opt;
  }
  for (const char* opt : {"-V", "--version"}) {
    testutil::RunResult r = RunBravik({opt, "-c", "none.cfg"}, tmp.path());
    EXPECT_EQ(r.status, 0) << opt;
    // Searching backwards from position 0 tests for a prefix. The version comes first because
    // BravikMain returns before the banner is printed.
    EXPECT_EQ(r.out.rfind("bravik 2.05.b4\nbuild: ", 0), 0u) << r.out;
  }
}

// A typo in a cron line must not make every run a silent no-op.
TEST_F(RunTest, WrongCommandLineEndsWithTwo) {
  // GetOpt's messages begin with the path the program was started by, those about long options
  // with the fixed name "bravik".
  const std::string self = BRAVIK_BINARY;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-x"}, self + ": illegal option -- x\n"},
      {{"-c"}, self + ": option requires an argument -- c\n"},
      {{"--verbose"}, "bravik: unrecognized option '--verbose'\n"},
      {{"--list"}, "bravik: option '--list' requires a base name\n"},
      {{"--check=yes"}, "bravik: option '--check' takes no value\n"},
      {{"-h", "-x"}, self + ": illegal option -- x\n"},
  };
  // The error alone goes to the error stream; banner and usage stay on the standard output. In the
  // last case the wrong -x wins over the -h before it, so the status is 2 and not 0.
  for (const Case& c : cases) {
    testutil::RunResult r = RunBravik(c.args, tmp.path());
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, std::string(kBanner) + kUsage) << c.args[0];
  }
}

// Where the configuration is read from without -c.
TEST_F(RunTest, ConfigurationSearchOrder) {
  WriteFile(tmp.Path("env.cfg"), "Address: 2:5020/1\nUTC: +13\n");
  WriteFile(tmp.Path("bravik.cfg"), "Address: 2:5020/1\nUTC: +14\n");
  const std::string bin = BRAVIK_BINARY;
  testutil::RunResult r = testutil::RunCommand({"/usr/bin/env", "BRAVIK_CONFIG=env.cfg", bin}, tmp.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("Error in 'env.cfg' Line: 2"), std::string::npos) << r.out;
  // -c wins over the environment: the complaint is about other.cfg, which does not exist, and not
  // about env.cfg.
  r = testutil::RunCommand({"/usr/bin/env", "BRAVIK_CONFIG=env.cfg", bin, "-c", "other.cfg"}, tmp.path());
  EXPECT_EQ(r.err.find("Unable to open configuration file 'other.cfg': No such file or directory\n"), 0u) << r.err;
  r = testutil::RunCommand({"/usr/bin/env", "-u", "BRAVIK_CONFIG", bin}, tmp.path());
  EXPECT_NE(r.out.find("Error in 'bravik.cfg' Line: 2"), std::string::npos) << r.out;
  std::filesystem::remove(tmp.Path("bravik.cfg"));
  // This call sees the environment of the test process itself, so the expected path depends on
  // whether the variable is set there.
  EXPECT_EQ(DefaultConfigPath(), std::getenv("BRAVIK_CONFIG") ? std::getenv("BRAVIK_CONFIG") : "/etc/ftn/bravik.cfg");
}

TEST_F(RunTest, MissingConfigurationFails) {
  testutil::RunResult r = RunBravik({"-c", "bravik.cfg"}, tmp.path());
  // RunOnce returns -1, and a process status keeps the low eight bits: 255.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "Unable to open configuration file 'bravik.cfg': No such file or directory\n"
            "bravik: status 255: Unable to open configuration file 'bravik.cfg': No such file or directory\n");
}

TEST_F(RunTest, ErrorInIncludedFileEndsTheRun) {
  // LogFile stands before Include, so the log is already open when the included file fails and can
  // receive the error.
  WriteFile(tmp.Path("main.cfg"), testutil::BaseConfig() + "LogFile: run.log\r\nInclude: sub.cfg\r\n");
  WriteFile(tmp.Path("sub.cfg"), "LogLevel: 3\r\n\r\nUTC: +13\r\n");
  testutil::RunResult r = RunBravik({"-cmain.cfg"}, tmp.path());
  EXPECT_EQ(r.status, 255);
  std::string report =
      "Error in 'sub.cfg' Line: 3\nUTC: +13\n        ^ UTC offset must be a number between -12 and +12.\n";
  EXPECT_NE(r.out.find(report), std::string::npos) << r.out;
  std::string logText = ReadFile(tmp.Path("run.log"));
  EXPECT_NE(logText.find(" --- Bravik 2.05.b4/OS2 started.\n"), std::string::npos);
  EXPECT_NE(logText.find(" UTC: +13\n"), std::string::npos);
  EXPECT_NE(logText.find(" --- Bravik 2.05.b4/OS2 stopped.\n"), std::string::npos);
  // The run never started: the last-run record is left alone.
  EXPECT_FALSE(testutil::Exists(tmp.Path("run.log.lastrun")));
  EXPECT_NE(platform::Stat(tmp.Path("run.log")).mtime, 0);
}

TEST_F(RunTest, TheLastRunRecordGetsTheStartTime) {
  WriteFile(tmp.Path("bravik.cfg"), testutil::BaseConfig() + "LogFile: run.log\n");
  // The start time is taken somewhere between these two readings, so the stamp is checked against
  // a range and not one value.
  time_t before = time(nullptr);
  testutil::RunResult r = RunBravik({"ignored", "-h"}, tmp.path());  // a non-option word ends the options
  time_t after = time(nullptr);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string logText = ReadFile(tmp.Path("run.log"));
  // The pattern has to match the whole log, so an additional line fails the test. The line about
  // root is optional to let the test pass under either kind of user.
  std::regex lines(
      "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d --- Bravik 2\\.05\\.b4/OS2 started\\.\n"
      "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d Configuration read from .*/bravik\\.cfg\n"
      "(\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d Running as root: [^\n]*\n)?"  // a run by root says so
      "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d Total: messages 0, actions 0, routed 0, failures 0, time .* s\\.\n"
      "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d --- Bravik 2\\.05\\.b4/OS2 stopped\\.\n");
  EXPECT_TRUE(std::regex_match(logText, lines)) << logText;
  time_t stamp = platform::Stat(tmp.Path("run.log.lastrun")).mtime;
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(platform::Stat(tmp.Path("run.log.lastrun")).atime, stamp);
}

// Only the state directory, empty after a run that ended cleanly.
TEST_F(RunTest, WithoutLogFileNothingIsWritten) {
  WriteFile(tmp.Path("bravik.cfg"), testutil::BaseConfig() + "LogLevel: 5\n");
  testutil::RunResult r = RunBravik({}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // ExitHandler writes the "stopped" line only when a log file is open.
  EXPECT_EQ(r.out.find("stopped"), std::string::npos);
  std::vector<platform::DirEntry> list;
  platform::ListDir(tmp.path(), "*", list);
  // Stops the test before list[1] is read from a shorter list. In byte order '-' comes before '.',
  // which puts bravik-state ahead of bravik.cfg.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "bravik.cfg");
  std::vector<platform::DirEntry> state;
  platform::ListDir(tmp.Path("bravik-state"), "*", state);
  EXPECT_TRUE(state.empty());
}

TEST_F(RunTest, ExitHandlerReportsAFailedTimeStamp) {
  testutil::LogCapture log;
  // The directory "gone" is never made, so setting the time fails with errno 2.
  Cfg().logFileName = tmp.Path("gone/run.log");
  Cfg().lastRunFileName = tmp.Path("gone/run.log.lastrun");
  ::Run().startTime = 1234567;
  // Opened so that the check after ExitHandler proves it closed the library.
  msgapi::OpenApi(1, 0);
  ExitHandler();
  EXPECT_FALSE(msgapi::ApiIsOpen());
  EXPECT_EQ(log.console, "Unable to set modification time for file '" + tmp.Path("gone/run.log.lastrun") +
                             "'. Errno: 2 (No such file or directory)\n");
}

// Runs `body` in a child process whose current directory is the temporary
// directory, with a log file and a registered busy flag; returns the
// child's exit status.
int InChild(const testutil::TempDir& dir, void (*body)()) {
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves through _exit on each path here, so it never returns into the test
    // framework and runs no atexit handlers of the parent.
    if (chdir(dir.path().c_str()) != 0) _exit(1);
    // The fork copied the parent's settings and log state; the child must not go on with them.
    ResetAllState();
    Cfg().logFileName = "run.log";
    Cfg().lastRunFileName = "run.log.lastrun";
    Log().Open("run.log");
    // Left without a newline on purpose: the tests look at what the ending writes after an
    // unfinished line.
    Log().Level(100) << "half a line";
    ::Run().startTime = 1234567;
    WriteFile("node.bsy", "");
    RegisterBusyFlag("node.bsy");
    // A number the crash report has to repeat.
    CheckPoint = 4711;
    InstallSignalHandlers();
    body();
    // Reached only if body returns. 2 differs from the expected 255, so a body that failed to end
    // the process is noticed.
    _exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number, as in a shell: an unhandled SIGTERM (15)
  // would be 143 and not 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(RunTest, CrashHandlerWritesTheReportBlock) {
  // Two crashes in the same directory show that the second report is added to the first, hence
  // block + block below.
  for (int run = 1; run <= 2; ++run) {
    EXPECT_EQ(InChild(tmp, [] { raise(SIGSEGV); }), 255);
  }
  std::string block =
      "--------------------------------------\n"
      "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d Bravik 2\\.05\\.b4/OS2\n"
      "Check point: 4711\n"
      "--------------------------------------\n";
  std::string report = ReadFile(tmp.Path("Bravik.err"));
  EXPECT_TRUE(std::regex_match(report, std::regex(block + block))) << report;
  EXPECT_FALSE(testutil::Exists(tmp.Path("node.bsy")));
  std::string logText = ReadFile(tmp.Path("run.log"));
  // The unfinished line is closed with a newline before the "stopped" line.
  EXPECT_TRUE(std::regex_search(logText,
                                std::regex("half a line\n\\d\\d\\.\\S+ \\S+ --- Bravik 2\\.05\\.b4/OS2 stopped\\.\n$")))
      << logText;
  // The start time InChild set: the last-run record is stamped even after a crash.
  EXPECT_EQ(platform::Stat(tmp.Path("run.log.lastrun")).mtime, 1234567);
}

TEST_F(RunTest, TerminationSignalEndsWithoutReport) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // InChild takes a plain function pointer, so the lambda can capture nothing; a static variable
    // carries the signal number, and the fork copies its current value.
    static int which;
    which = sig;
    EXPECT_EQ(InChild(tmp, [] { raise(which); }), 255) << sig;
    EXPECT_FALSE(testutil::Exists(tmp.Path("Bravik.err")));
    EXPECT_FALSE(testutil::Exists(tmp.Path("node.bsy")));
    EXPECT_EQ(platform::Stat(tmp.Path("run.log.lastrun")).mtime, 1234567);
  }
}

TEST_F(RunTest, OutOfMemoryEndsWithStatusMinusOne) {
  EXPECT_EQ(InChild(tmp, [] { OutOfMemory(); }), 255);
  std::string logText = ReadFile(tmp.Path("run.log"));
  // Here the message follows the unfinished line directly, with no newline between them.
  EXPECT_NE(logText.find("half a lineInternal Error. Out of memory.\n"), std::string::npos) << logText;
}

// StartUp in this process; the signal handlers it installs are put back
// afterwards.
TEST_F(RunTest, StartUpForcesUseOwnZoneWithForceIntl) {
  const int sigs[] = {SIGSEGV, SIGILL, SIGBUS, SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved[6];
  // Passing no new action just reads the current one. The count 6 has to follow the list of
  // signals.
  for (int i = 0; i < 6; ++i) sigaction(sigs[i], nullptr, &saved[i]);
  testutil::LogCapture log;
  WriteFile(tmp.Path("f.cfg"), testutil::BaseConfig() + "ForceINTL\n");
  ::Run().configPath = tmp.Path("f.cfg");
  EXPECT_EQ(StartUp(), 1) << log.console;
  EXPECT_TRUE(Cfg().useOwnZone);
  // 2 is the level StartUp sets before it reads the configuration.
  EXPECT_EQ(Log().threshold(), 2u);
  EXPECT_TRUE(msgapi::ApiIsOpen());
  // A failed EXPECT does not leave the test, so the handlers are restored in that case too.
  for (int i = 0; i < 6; ++i) sigaction(sigs[i], &saved[i], nullptr);
}

// The program's own files are never written through a link someone planted
// for them: the log, the last-run record and the traffic log each refuse it,
// and the file the link names keeps its bytes.
TEST_F(RunTest, OwnFilesAreNotWrittenThroughPlantedLinks) {
  for (const char* planted : {"run.log", "run.log.lastrun", "traffic.log"}) {
    SCOPED_TRACE(planted);
    // A new directory for each name keeps one planted link at a time, so a failure points to one
    // file.
    testutil::TempDir dir;
    WriteFile(dir.Path("victim"), "keep me\n");
    std::filesystem::create_symlink(dir.Path("victim"), dir.Path(planted));
    platform::MakeDirs(dir.Path("net"));
    // Without CreateMissingBase a missing outbound directory would stop the run in start-up,
    // before anything is routed.
    platform::MakeDirs(dir.Path("out"));
    msgtest::RawHeader h;
    // The message is addressed to 2:5020/2, and the all-star mask below hands it to the Route
    // action, so the run has traffic to log.
    h.destNode = 2;
    msgtest::WriteBytes(dir.Path("net/1.msg"), msgtest::MsgBytes(h, "\x01INTL 2:5020/2 2:5020/1\rHello\r"));
    WriteFile(dir.Path("bravik.cfg"), testutil::BaseConfig() +
                                          "LogFile: run.log\nOutbound: out\nTrafficLog: traffic.log\n"
                                          "ScanDir: net\nMask: * * * * * *\nAction: Route Normal 2:5020/2\n");
    // The status is not looked at: what counts is that the linked file keeps its bytes, however
    // the run ends.
    RunBravik({"-c", "bravik.cfg"}, dir.path());
    EXPECT_EQ(ReadFile(dir.Path("victim")), "keep me\n");
  }
}

}  // namespace
