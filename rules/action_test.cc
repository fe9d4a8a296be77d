/*
 * Checks how Action lines of a configuration are read; no action is run here. A test writes a
 * small configuration under tmp, lets Reader().ReadConfig parse it with the keyword table, and
 * then looks at the return code (0 accepted, -1 refused), the captured console text and the
 * records reached through CurrentScanDir() or ScanDirs(). Those records are global, so a test that
 * reads more than once calls ResetAllState() between reads. The expected reports are compared as
 * whole texts, caret position included.
 */
#include "rules/action.h"

#include <sys/stat.h>

#include "app/keywords.h"
#include "app/state.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "rules/do_list.h"
#include "rules/mask.h"
#include "scan/scan_dir.h"
#include "templates/template.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::LogCapture;
using testutil::WriteFile;

class ActionLineTest : public testutil::BravikTest {
 protected:
  // The directory "files" really exists, so it can serve as a target for attached files or as a
  // packet base; tests that want a missing path use "nowhere", which is not made.
  void SetUp() override {
    BravikTest::SetUp();
    base = tmp.Path("base");
    tpl = tmp.Path("note.tpl");
    WriteFile(base + "/.keep", "");
    WriteFile(tpl, "@FromName\n");
    ASSERT_EQ(mkdir(tmp.Path("files").c_str(), 0755), 0);
  }
  // Reads a configuration of a ScanDir, one mask and the given lines.
  int Read(const std::string& lines, const std::string& scanDir = "") {
    const std::string cfg = tmp.Path("test.cfg");
    WriteFile(cfg, "ScanDir: " + (scanDir.empty() ? base : scanDir) + "\nMask: * * * * * *\n" + lines + "\n");
    Reader().setConfigPath(cfg);
    return Reader().ReadConfig(cfg, KeywordTable());
  }
  // The report of an error on line 3 with the caret at `column` (-1: at
  // the end of the line, -2: under its last character).
  std::string Report(const std::string& line, int column, const std::string& message) {
    // For "Action: Split 0", 15 characters long, -1 gives 15 spaces and a caret just past the end,
    // while -2 gives 14 and a caret under the "0". The -2 form needs a line that is not empty, or
    // the size would wrap.
    const size_t col = column == -1 ? line.size() : column == -2 ? line.size() - 1 : static_cast<size_t>(column);
    return "Error in '" + tmp.Path("test.cfg") + "' Line: 3\n" + line + "\n" + std::string(col, ' ') + "^ " + message +
           "\n";
  }
  // The actions of the first group of the last ScanDir.
  const std::vector<std::unique_ptr<Action>>& Actions() { return CurrentScanDir()->doLists.front()->actions; }

  // The scanned base directory and a one-line template, both made anew under tmp by SetUp().
  std::string base, tpl;
  // Collects console text over the whole test; clear it before a read whose report is compared.
  LogCapture log;
};

TEST_F(ActionLineTest, Lines) {
  const std::string files = tmp.Path("files");
  // This directory is created so that MoveAttach can fail on the length of its path and not on its
  // absence; CopyAttach accepts the same one.
  const std::string longDir = tmp.Path(std::string(80, 'd'));
  ASSERT_EQ(mkdir(longDir.c_str(), 0755), 0);
  std::string dosTpl = tpl;
  for (char& c : dosTpl)
    if (c == '/') c = '\\';
  struct Case {
    std::string line;
    const char* error;  // null: accepted
    // In the cases that give a number, it is the start of the word after the refused one: in
    // "Action: Frobnicate now" the bad word fills columns 8 to 17 and "now" starts at 19.
    int column = -1;
  } cases[] = {
      {"Action: Ignore", nullptr},
      {"Action: delete", nullptr},  // action words in any case
      {"Action: DISPLAY \"Two words\"", nullptr},
      {"Action: Display", "Missed String for displaying."},
      {"Action:", "Missed action."},
      {"Action: Frobnicate now", "Unknown Action.", 19},
      {"Action: Move " + base, nullptr},
      {"Action: Copy", "Missed message base name."},
      {"Action: Copy " + tmp.Path("nowhere"), "Invalid message base name."},
      {"Action: Copy #" + files, "Invalid message base name."},  // packets are not written into
      {"Action: Rewrite % % $ $ * +p-k", nullptr},
      {"Action: Rewrite * * * * * 5", "You can use loop flag only in Mask.", -2},
      {"Action: Rewrite * #:#/#.# * * * *", "Invalid 'From' Address.", 26},
      {"Action: WriteFile " + tpl + " out.txt", nullptr},
      {"Action: AppendToFile " + tpl + " out.txt", nullptr},
      {"Action: WriteFile " + dosTpl + " out.txt", nullptr},  // a backslash separates in template names too
      {"Action: Call " + dosTpl + " out.txt prog", nullptr},
      {"Action: WriteFile", "Missed template name."},
      {"Action: WriteFile none.tpl out.txt", "Template file is not accesible.", 27},
      {"Action: WriteFile " + tpl, "Missed file name."},
      {"Action: NewMsg " + tpl + " " + base + " Robot @ $ $ \"Re: it\" +p", nullptr},
      {"Action: NewMsg " + tpl + " " + base + " * * * * * g", "You can use 'g' flag only in Mask.", -2},
      {"Action: NewMsg " + tpl, "Missed message base name."},
      {"Action: DeleteAttach", nullptr},
      {"Action: ChangePath \"\"", nullptr},  // strips the paths
      {"Action: ChangePath " + std::string(73, 'p'), "New path too long"},
      {"Action: MoveAttach", "Missed directory name."},
      {"Action: MoveAttach " + tmp.Path("nowhere"), "Target directory not found."},
      {"Action: MoveAttach " + longDir, "New path too long"},
      {"Action: MoveAttach " + files, nullptr},
      {"Action: CopyAttach " + longDir, nullptr},  // no length limit for copies
      {"Action: Flag", "Missed file name."},
      {"Action: Flag busy.flg", nullptr},
      {"Action: DelFile busy.flg", nullptr},
      {"Action: DelFile", "Missed file name."},
      {"Action: Route Normal 2:5020/1", nullptr},
      {"Action: Route crash %", nullptr},
      {"Action: Route", "Missed Mode of route."},
      {"Action: Route Fast 2:5020/1", "Unknown Mode of route.", 19},
      {"Action: Route Hold 2:5020/*", "Invalid routing address."},
      {"Action: Route Hold !2:5020/1", "Invalid routing address."},
      {"Action: Poll CRASH 2:5020/1.4", nullptr},
      {"Action: Poll", "Missed Mode of poll."},
      {"Action: Poll Soon 2:5020/1", "Unknown polling mode.", 18},
      {"Action: Poll Direct #", "Invalid polling address."},
      {"Action: Call \"prog arg\"", nullptr},
      {"Action: Call", "Missed programm name."},
      {"Action: Call " + tpl + " out.txt", "Missed programm name."},
      {"Action: Call none.tpl out.txt", "Template file is not accesible."},
      {"Action: Call " + tpl + " out.txt \"prog out.txt\"", nullptr},
      {"Action: AddNote " + tpl, nullptr},
      {"Action: AddNote", "Missed template name."},
      {"Action: Split 10", nullptr},
      {"Action: Split 65535", nullptr},
      {"Action: Split 0", "Parameter 'Lines' should be positive integer between 1 and 65535"},
      {"Action: Split 65536", "Parameter 'Lines' should be positive integer between 1 and 65535"},
      {"Action: Split ten", "Parameter 'Lines' should be positive integer between 1 and 65535"},
      {"Action: Split", "Parameter 'Lines' should be positive integer between 1 and 65535"},
  };
  for (const Case& c : cases) {
    // Without this, the ScanDir of an earlier case would remain, and Actions() could show its
    // group instead of the new one.
    ResetAllState();
    log.console.clear();
    const int rc = Read(c.line);
    if (c.error == nullptr) {
      EXPECT_EQ(rc, 0) << c.line << "\n" << log.console;
      // Actions() dereferences the current ScanDir, so a null one has to end the test here.
      ASSERT_NE(CurrentScanDir(), nullptr);
      EXPECT_EQ(Actions().size(), 1u) << c.line;
    } else {
      EXPECT_EQ(rc, -1) << c.line;
      // Comparing the whole console text also catches a second report or a stray line, not just a
      // wrong message.
      EXPECT_EQ(log.console, Report(c.line, c.column, c.error)) << c.line;
    }
  }
}

// Six lines are read in one go into one group, so index k of the list is the k-th Action line.
TEST_F(ActionLineTest, StoredParameters) {
  ASSERT_EQ(Read("Action: Route Normal 2:5020/1\nAction: Poll crash %\nAction: Call " + tpl +
                 " out.txt \"prog out.txt\"\nAction: Split 10\nAction: Display \"Hi there\"\n"
                 "Action: ChangePath \"\""),
            0)
      << log.console;
  const auto& a = Actions();
  // An ASSERT, since the fixed indexes below would run past a shorter list.
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0]->type, ActionType::Route);
  EXPECT_EQ(a[0]->flavour, Flavour::Normal);
  EXPECT_EQ(a[0]->addr, FTNAddr::Make(2, 5020, 1, 0));  // the point not written is 0
  EXPECT_EQ(a[1]->flavour, Flavour::Crash);
  // "%" is stored as a marker in the zone, because the recipient's address is known only once
  // there is a message.
  EXPECT_EQ(a[1]->addr.zone, FTNAddr::RecipientAddr);
  EXPECT_EQ(a[2]->type, ActionType::Call);
  ASSERT_NE(a[2]->tmpl, nullptr);
  // With three words, Call keeps the template, the file to write and the command line apart; the
  // quotes around the command are not stored.
  EXPECT_EQ(a[2]->tmpl->fileName(), tpl);
  EXPECT_EQ(a[2]->file, "out.txt");
  EXPECT_EQ(a[2]->text, "prog out.txt");
  EXPECT_EQ(a[2]->tmpl->scanDir, CurrentScanDir());
  EXPECT_EQ(a[3]->lines, 10);
  EXPECT_EQ(a[4]->text, "Hi there");
  // An empty quoted path still counts as given, hence hasFile is true; the empty text is what
  // makes the action strip paths when it runs.
  EXPECT_TRUE(a[5]->hasFile);
  EXPECT_EQ(a[5]->file, "");
  for (const auto& x : a) EXPECT_EQ(x->scanDir, CurrentScanDir());
}

TEST_F(ActionLineTest, GroupsOfActions) {
  const std::string cfg = tmp.Path("test.cfg");
  // Written by hand because Read() would put a Mask line before the action. The caret stands at
  // column 8, under the action word itself.
  WriteFile(cfg, "ScanDir: " + base + "\nAction: Ignore\n");
  Reader().setConfigPath(cfg);
  EXPECT_EQ(Reader().ReadConfig(cfg, KeywordTable()), -1);
  EXPECT_EQ(log.console, "Error in '" + cfg + "' Line: 2\nAction: Ignore\n        ^ Action without Mask.\n");

  ResetAllState();
  // The Mask line that Read() adds opens the first group, which takes Ignore and Delete; the Mask
  // after them opens a second group, which takes Display.
  ASSERT_EQ(Read("Action: Ignore\nAction: Delete\nMask: * * * * * *\nAction: Display x"), 0) << log.console;
  ASSERT_EQ(CurrentScanDir()->doLists.size(), 2u);
  EXPECT_EQ(CurrentScanDir()->doLists[0]->actions.size(), 2u);
  EXPECT_EQ(CurrentScanDir()->doLists[1]->actions.size(), 1u);
}

// The actions that change the scanned base are refused in a base of packets.
TEST_F(ActionLineTest, PacketBaseRefusesChanges) {
  // The leading "#" makes the same directory a base of packets.
  const std::string pkts = "#" + tmp.Path("files");
  // The action word is kept apart from its parameters so that the caret can be worked out: for
  // Split it is 9 + 5 = 14, under the "5". The refusal thus points at the first parameter, even
  // though the parameters are valid.
  const std::string refused[][2] = {
      {"Rewrite", " * * * * * *"},
      {"ChangePath", " \"\""},
      {"MoveAttach", " " + tmp.Path("files")},
      {"CopyAttach", " " + tmp.Path("files")},
      {"AddNote", " " + tpl},
      {"Split", " 5"},
  };
  for (const auto& r : refused) {
    ResetAllState();
    log.console.clear();
    const std::string line = "Action: " + r[0] + r[1];
    EXPECT_EQ(Read(line, pkts), -1) << line;
    EXPECT_EQ(log.console,
              Report(line, static_cast<int>(9 + r[0].size()), "You can't save to or rewrite in *.PKT base."))
        << line;
  }
  ResetAllState();
  // Delete and Copy stay allowed: neither writes a message into the packet base, as the copy goes
  // to the ordinary one.
  EXPECT_EQ(Read("Action: Delete\nAction: Copy " + base, pkts), 0) << log.console;
}

// The @BeforeRoute and @AfterRoute ScanDirs in force when a line is read are
// the ones its Route uses; Route is refused inside them, while the actions
// that change the base are left to the base borrowed at run time.
TEST_F(ActionLineTest, RouteScanDirs) {
  const std::string cfg = tmp.Path("test.cfg");
  // Order matters here: a Route stands before both special ScanDirs and another after them, and
  // only the second may refer to them.
  WriteFile(cfg, "ScanDir: " + base +
                     "\nMask: * * * * * *\nAction: Route Normal 2:5020/1\n"
                     "ScanDir: @BeforeRoute\nMask: * * * * * *\nAction: Rewrite * * * * * +p\nAction: Split 5\n"
                     "Action: AddNote " +
                     tpl + "\nAction: ChangePath \"\"\nAction: MoveAttach " + tmp.Path("files") +
                     "\nAction: CopyAttach " + tmp.Path("files") +
                     "\n"
                     "ScanDir: @AfterRoute\nMask: * * * * * *\nAction: Display x\n"
                     "ScanDir: " +
                     base + "\nMask: * * * * * *\nAction: Route Normal 2:5020/1\n");
  Reader().setConfigPath(cfg);
  ASSERT_EQ(Reader().ReadConfig(cfg, KeywordTable()), 0) << log.console;
  const auto& list = ScanDirs().list;
  // The special ScanDirs share the list with the ordinary ones: 0 and 3 are plain, 1 is
  // @BeforeRoute and 2 is @AfterRoute.
  ASSERT_EQ(list.size(), 4u);
  const Action& first = *list[0]->doLists[0]->actions[0];
  const Action& last = *list[3]->doLists[0]->actions[0];
  // Still null after the whole file is read, so special ScanDirs that come later are not filled
  // into an earlier Route.
  EXPECT_EQ(first.beforeRoute, nullptr);
  EXPECT_EQ(first.afterRoute, nullptr);
  // Compares pointers, so the Route must refer to the very record in the list and not to a copy.
  EXPECT_EQ(last.beforeRoute, list[1].get());
  EXPECT_EQ(last.afterRoute, list[2].get());
  // The changing actions of the borrowed-base ScanDir were all accepted.
  EXPECT_EQ(list[1]->doLists[0]->actions.size(), 6u);

  for (const char* special : {"@BeforeRoute", "@AfterRoute"}) {
    ResetAllState();
    log.console.clear();
    WriteFile(cfg, std::string("ScanDir: ") + special + "\nMask: * * * * * *\nAction: Route Normal 2:5020/1\n");
    Reader().setConfigPath(cfg);
    EXPECT_EQ(Reader().ReadConfig(cfg, KeywordTable()), -1);
    EXPECT_EQ(log.console, Report("Action: Route Normal 2:5020/1", 14,
                                  "You can not use the Action Route at usage ScanDir: @AfterRoute|@BeforeRoute"))
        << special;
  }
}

}  // namespace
