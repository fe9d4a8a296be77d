// What a run tells a cron job, a journal and a monitor: -q, the total line,
// the summary file and the JSON listing, through the program.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "bases/msg_test_files.h"
#include "core/json.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::ReadFile;
using testutil::RunBravik;
using testutil::RunResult;
using testutil::WriteFile;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

class RunFigures : public ::testing::Test {
 protected:
  // net/1.msg for 2:5020/2 (routed), net/2.msg for the sysop (deleted), net/3.msg
  // for 2:5020/3 (left).
  void SetUp() override {
    Put("net/1.msg", "Bob", 2, "Hi");
    Put("net/2.msg", "Sysop", 1, "Hi");
    Put("net/3.msg", "Carl", 3, "Hi");
    mkdir(tmp.Path("out").c_str(), 0755);
    mkdir(tmp.Path("empty").c_str(), 0755);
    WriteFile(tmp.Path("bravik.cfg"),
              "Address: 2:5020/1\n"
              "LogFile: run.log\n"
              "Outbound: out\n"
              "ScanDir: net\n"
              "Mask: * * Sysop * * *\n"
              "Action: Delete\n"
              "Mask: * * * 2:5020/2 * *\n"
              "Action: Route Normal 2:5020/2\n"
              "ScanDir: empty\n"
              "Mask: * * * * * *\n"
              "Action: Display \"seen\"\n");
  }
  void Put(const std::string& name, const std::string& to, int node, const std::string& subject) {
    WriteFile(tmp.Path(name), msgtest::NetmailBytes(to, node, subject));
  }
  RunResult Bravik(const std::vector<std::string>& args) { return RunBravik(args, tmp.path()); }
  testutil::TempDir tmp;
};

// A quiet run prints the total line and nothing else; the log file keeps
// every line its level lets through. Errors still reach the console.
TEST_F(RunFigures, QuietRunShowsOnlyErrorsAndTheTotal) {
  RunResult r = Bravik({"-q"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Total: messages 3, actions 2, routed 1, failures 0, time ", 0), 0u) << r.out;
  EXPECT_EQ(Count(r.out, "\n"), 1u) << r.out;
  EXPECT_EQ(r.err, "");
  const std::string log = ReadFile(tmp.Path("run.log"));
  for (const char* line : {"started.", "Configuration read from " /* the file it read, in full */,
                           "Messages scanned in net/: 3, actions taken: 2.", "Total: messages 3", "stopped."})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_NE(log.find(tmp.Path("bravik.cfg")), std::string::npos) << log;

  // The same run, loud: the banner, the lines of each base, the total last
  // but for the stopped line.
  r = Bravik({"--quiet", "-c", "bravik.cfg"});
  EXPECT_EQ(Count(r.out, "\n"), 1u) << r.out;
  r = Bravik({});
  EXPECT_NE(r.out.find("Bravik 2.05.b4/OS2  FidoNet netmail tracker and router"), std::string::npos);
  EXPECT_NE(r.out.find("Messages scanned in net/: 1, actions taken: 0.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total: messages 1, actions 0, routed 0, failures 0, time "), std::string::npos) << r.out;

  // A route that fails: its error lines, the total, the status line.
  Put("net/4.msg", "Dan", 2, "Hi");
  // The node's packet cannot be written: a directory in its place.
  std::filesystem::remove(tmp.Path("out/139c0002.out"));
  ASSERT_EQ(mkdir(tmp.Path("out/139c0002.out").c_str(), 0755), 0);
  r = Bravik({"-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Bravik 2.05.b4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2:5020/2 set aside for this run: '" + tmp.Path("out/139c0002.out") + "': Is a directory"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Total: messages 2, actions 1, routed 0, failures 1, time "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("bravik: status 1: "), std::string::npos) << r.err;
}

// The summary: one JSON object with the figures of every base and of the
// run, and each failure's reason; written whole under its name.
TEST_F(RunFigures, SummaryFileHoldsTheFiguresAndTheReasons) {
  ASSERT_EQ(mkdir(tmp.Path("state").c_str(), 0755), 0);
  RunResult r = Bravik({"-q", "--summary", "state/summary.json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string s = ReadFile(tmp.Path("state/summary.json"));
  for (const std::string& part :
       {std::string("\"status\": 0,"), std::string("\"config\": ") + JsonString(tmp.Path("bravik.cfg")) + ",",
        std::string("\"total\": {\"bases\": 2, \"messages\": 3, \"actions\": 2, \"routed\": 1, \"failures\": 0}"),
        std::string("{\"base\": \"net/\", \"messages\": 3, \"actions\": 2, \"routed\": 1, \"failures\": []}"),
        std::string("{\"base\": \"empty/\", \"messages\": 0, \"actions\": 0, \"routed\": 0, \"failures\": []}"),
        std::string("\"failures\": []\n}\n")})
    EXPECT_NE(s.find(part), std::string::npos) << part << "\n" << s;

  // A message that cannot be routed: the base's failures with their reasons.
  Put("net/4.msg", "Dan", 2, "Hi");
  // The node's packet cannot be written: a directory in its place.
  std::filesystem::remove(tmp.Path("out/139c0002.out"));
  ASSERT_EQ(mkdir(tmp.Path("out/139c0002.out").c_str(), 0755), 0);
  r = Bravik({"-q", "--summary", "state/summary.json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  s = ReadFile(tmp.Path("state/summary.json"));
  EXPECT_NE(s.find("\"status\": 1,"), std::string::npos) << s;
  EXPECT_NE(s.find("\"total\": {\"bases\": 2, \"messages\": 2, \"actions\": 1, \"routed\": 0, \"failures\": 1}"),
            std::string::npos)
      << s;
  const std::string reason =
      "message net/4.msg could not be routed to 2:5020/2: '" + tmp.Path("out/139c0002.out") + "': Is a directory";
  EXPECT_NE(s.find("{\"base\": \"net/\", \"messages\": 2, \"actions\": 1, \"routed\": 0, \"failures\": [" +
                   JsonString(reason) + "]}"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\"failures\": [" + JsonString(reason) + "]\n}"), std::string::npos) << s;
  if (system("python3 -c 'import json' 2>/dev/null") == 0) {
    const std::string load =
        "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + tmp.Path("state/summary.json");
    EXPECT_EQ(system(load.c_str()), 0) << s;
  }

  // A start-up that fails: the status and the reason.
  WriteFile(tmp.Path("bravik.cfg"), "Address: 2:5020/1\nScanDir: missing\n");
  r = Bravik({"-q", "--summary", "state/summary.json"});
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  s = ReadFile(tmp.Path("state/summary.json"));
  EXPECT_NE(s.find("\"status\": 255,"), std::string::npos) << s;
  EXPECT_NE(
      s.find("\"failures\": [\"bravik.cfg:2: Unable to open message base 'missing': No such file or directory\"]"),
      std::string::npos)
      << s;
}

TEST_F(RunFigures, SummaryThatCannotBeWrittenFailsTheRun) {
  RunResult r = Bravik({"--summary", "nodir/summary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Unable to write the summary 'nodir/summary.json': No such file or directory"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "bravik: status 1: the summary 'nodir/summary.json' could not be written\n");
  r = Bravik({"--summary"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("option '--summary' requires a file name"), std::string::npos) << r.err;
  // Written again over the last one: nothing else is left beside it.
  ASSERT_EQ(Bravik({"-q", "--summary", "s.json"}).status, 0);
  ASSERT_EQ(Bravik({"-q", "--summary", "s.json"}).status, 0);
  EXPECT_NE(ReadFile(tmp.Path("s.json")).find("\"total\": {\"bases\": 2, \"messages\": 1,"), std::string::npos);
  EXPECT_EQ(system(("ls -a " + tmp.path() + " | grep -q summary").c_str()) == 0, false);
}

// --list --json: the messages as JSON, nothing before it, the strangers'
// bytes escaped so that the text stays valid.
TEST_F(RunFigures, ListInJson) {
  Put("net/3.msg", "Carl \"C\"", 3, std::string("Tab\there \x8f\xa0"));
  RunResult r = Bravik({"--list", "net", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"base\": \"net\", \"messages\": [\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("{\"name\": \"net/1.msg\", \"from\": \"Ann\", \"fromAddress\": \"2:5020/10\", \"to\": \"Bob\", "
                       "\"toAddress\": \"2:5020/2\", \"subject\": \"Hi\", \"date\": \"05 Jan 99  13:45:07\", "
                       "\"flags\": []}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"to\": \"Carl \\\"C\\\"\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"subject\": \"Tab\\u0009here \\u008f\\u00a0\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("], \"unreadable\": [], \"count\": 3}\n"), std::string::npos) << r.out;
}

TEST(JsonString, EscapesWhatJsonMust) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\r\n\x01\x7f", 4), "\"\\u000d\\u000a\\u0001\\u007f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},            // UTF-8 as it is
      {"\x8e\xa8\xe2\x82", "\"\\u008e\\u00a8\\u00e2\\u0082\""},  // cp866 and a cut UTF-8 sequence
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},             // a surrogate is no UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

}  // namespace

namespace {

// --explain NAME: the name as --list prints it, from wherever the ScanDir
// is named; the closest name when none answers.
TEST_F(RunFigures, ExplainTakesTheNameAsListPrintsIt) {
  WriteFile(tmp.Path("abs.cfg"),
            "Address: 2:5020/1\nScanDir: " + tmp.Path("net") + "\nMask: * * Sysop * * *\nAction: Delete\n");
  struct Case {
    const char* cwd;  // below tmp
    std::string name;
    int status;
  } cases[] = {
      {"", tmp.Path("net/2.msg"), 0},  // as the run names it
      {"", "net/2.msg", 0},            // as `--list net` prints it here
      {"net", "2.msg", 0},             // and `--list .` there, or base-relative
      {"net", "./2.msg", 0},
      {"empty", "../net/2.msg", 0},
      {"empty", "net/2.msg", 0},  // base-relative
      {"", "other/2.msg", 1},
      {"", "net/22.msg", 1},
      {"", "2.ms", 1},
  };
  for (const Case& c : cases) {
    RunResult r = RunBravik({"-c", tmp.Path("abs.cfg"), "--explain", c.name}, tmp.Path(c.cwd));
    EXPECT_EQ(r.status, c.status) << c.cwd << " " << c.name << "\n" << r.out << r.err;
    const bool shown = r.out.find(tmp.Path("net/2.msg") + ": from \"Ann\"") != std::string::npos;
    EXPECT_EQ(shown, c.status == 0) << c.cwd << " " << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find(tmp.Path("net/1.msg") + ": from"), std::string::npos) << c.name << "\n" << r.out;
  }
  RunResult r = Bravik({"-c", "abs.cfg", "--explain", "net/22.msg"});
  EXPECT_NE(r.out.find("No message is named 'net/22.msg'; the closest name is " + tmp.Path("net/2.msg") + "\n"),
            std::string::npos)
      << r.out;
  r = Bravik({"-c", "abs.cfg", "--explain", "net/3.mgs"});
  EXPECT_NE(r.out.find("the closest name is " + tmp.Path("net/3.msg") + "\n"), std::string::npos) << r.out;
}

}  // namespace
