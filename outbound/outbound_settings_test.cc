/*
 * Tests the outbound settings from configuration line to result: lines go through the reader, and
 * the stored settings, the return code or the console text are compared. Names, passwords, the
 * start check and the flavour words are covered as well. The settings are process-wide, so a table
 * whose cases must not see each other calls ResetAllState before each one, while other tests rely
 * on what their earlier lines left behind.
 */
#include "outbound/outbound_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "address/own_addresses.h"
#include "address/passwords.h"
#include "app/outbound_check.h"
#include "app/state.h"
#include "core/config_reader.h"
#include "core/platform.h"
#include "core/settings.h"
#include "outbound/flavour.h"
#include "outbound/outbound_name.h"
#include "outbound/pkt.h"
#include "rules/action.h"
#include "rules/do_list.h"
#include "scan/scan_dir.h"
#include "tests/helpers/test_util.h"

namespace {

class OutboundSettingsTest : public testutil::BravikTest {
 protected:
  // Parses the lines in order; the error text of the first failing one, or
  // "" when all were accepted.
  std::string Parse(const std::vector<std::string>& lines) {
    // The capture lives for one call, so the text searched below comes from these lines alone.
    testutil::LogCapture log;
    for (const std::string& line : lines) {
      if (Reader().ParseLineForTest(line) != 0) {
        // The error text follows the last "^ " on the console. For "^ Unknown kill mode.\n" the
        // caret is at 0 and the size is 21, so 18 characters from offset 2 are kept, which drops
        // the mark and the final newline. An error without the mark is returned as "failed".
        size_t caret = log.console.rfind("^ ");
        return caret == std::string::npos ? "failed" : log.console.substr(caret + 2, log.console.size() - caret - 3);
      }
    }
    return "";
  }
};

// The inbound and APKT directories must exist before their keywords are accepted, so they are made
// first; "/out" is not made, because Outbound: takes a directory that does not exist yet. Nothing
// creates "/none", which is what its cases depend on. The clash of the APKT and Outbound
// directories is expected in either order of the lines, and despite a trailing slash or different
// letter case.
TEST_F(OutboundSettingsTest, KeywordsAndTheirErrors) {
  const std::string d = tmp.path();
  platform::MakeDirs(d + "/in");
  platform::MakeDirs(d + "/apkt");
  struct Case {
    std::vector<std::string> lines;
    const char* error;
  } cases[] = {
      {{"Outbound: " + d + "/out"}, ""},
      {{"Outbound: " + d + "/out", "Outbound: " + d + "/out2"}, "Outbound directory already defined."},
      {{"Outbound:"}, "Missed parameter: Outbound directory name."},
      {{"FileInbound: " + d + "/in"}, ""},
      {{"FileInbound: " + d + "/in", "FileInbound: " + d + "/in"}, "File inbound directory aready defined."},
      {{"FileInbound:"}, "Missed parameter: Inbound directory name."},
      {{"FileInbound: " + d + "/none"}, "Unable to open file inbound directory."},
      {{"SkipHiddenFiles", "SkipHiddenFiles"}, "SkipHiddenFiles already set."},
      {{"AddToNullPkt", "AddToNullPkt"}, "AddToNullPkt is already set."},
      {{"APktDir: " + d + "/apkt", "APktDir: " + d + "/apkt"}, "APktDir already defined."},
      {{"APktDir:"}, "Missed parameter: directory name."},
      {{"APktDir: " + d + "/none"}, "Directory not exists."},
      {{"Outbound: " + d + "/apkt/", "APktDir: " + d + "/apkt"},
       "APKT directory and Outbound directory should be in different place."},
      {{"APktDir: " + d + "/apkt", "Outbound: " + d + "/APKT/"},
       "APKT directory and Outbound directory should be in different place."},
      {{"TrafficLog: t.log", "TrafficLog: u.log"}, "Traffic log already defined."},
      {{"TrafficLog:"}, "Missed parameter: Traffic log file name."},
      {{"KillRoutedMessage: flag", "KillRoutedMessage: Never"}, ""},
      {{"KillRoutedMessage:"}, "Missed parameter: Kill mode."},
      {{"KillRoutedMessage: sometimes"}, "Unknown kill mode."},
      {{"TempMail:"}, "Missed parameter: TempMail base name."},
      {{"TempMail: " + d + "/none"}, "failed"},
  };
  for (const Case& c : cases) {
    // Without the reset, a keyword accepted in one case would be "already defined" in the next.
    ResetAllState();
    std::string error = Parse(c.lines);
    // Here "failed" stands for an error of whatever wording; the other cases compare the exact
    // text, and an empty one means that all lines were accepted.
    if (std::string(c.error) == "failed")
      EXPECT_NE("", error) << c.lines.back();
    else
      EXPECT_EQ(c.error, error) << c.lines.back();
  }
}

// Outbound and FileInbound end in one slash whether or not the line had it, while APktDir loses
// its slash. Code that joins names to these settings depends on the difference.
TEST_F(OutboundSettingsTest, DirectoriesAreAbsoluteWithOneSlash) {
  const std::string d = tmp.path();
  platform::MakeDirs(d + "/in");
  platform::MakeDirs(d + "/apkt");
  ASSERT_EQ("", Parse({"Outbound: " + d + "/fido/out", "FileInbound: " + d + "/in/", "APktDir: " + d + "/apkt/"}));
  EXPECT_EQ(d + "/fido/out/", OutboundCfg().outbound);
  EXPECT_EQ(d + "/in/", OutboundCfg().fileInbound);
  EXPECT_EQ(d + "/apkt", OutboundCfg().apktDir);

  // A second Outbound: line is refused, so the state is reset before the relative path is tried.
  // Its backslashes must come out as slashes.
  ResetAllState();
  ASSERT_EQ("", Parse({"Outbound: fido\\out\\"}));
  EXPECT_EQ(platform::MakeAbsolute("fido/out") + "/", OutboundCfg().outbound);
}

// KillRoutedMessage may be given again and the last value wins, with letter case ignored; a second
// TempMail is an error even for the same directory.
TEST_F(OutboundSettingsTest, KillModeAndTempMail) {
  EXPECT_EQ(KillMode::Always, OutboundCfg().killRouted);
  ASSERT_EQ("", Parse({"KillRoutedMessage: flag"}));
  EXPECT_EQ(KillMode::Flag, OutboundCfg().killRouted);
  ASSERT_EQ("", Parse({"KillRoutedMessage: NEVER"}));
  EXPECT_EQ(KillMode::Never, OutboundCfg().killRouted);

  platform::MakeDirs(tmp.Path("temp"));
  ASSERT_EQ("", Parse({"TempMail: " + tmp.Path("temp")}));
  EXPECT_TRUE(OutboundCfg().tempMail);
  EXPECT_EQ("Directory for TempMail already defined.", Parse({"TempMail: " + tmp.Path("temp")}));
}

TEST_F(OutboundSettingsTest, OutboundNames) {
  // The main zone decides which addresses get a zone suffix: with 2 here, zone 2 stays in the
  // plain directory and zone 1 goes to ".001".
  OwnAddrs().main = FTNAddr::Make(2, 5020, 1);
  const std::string out = tmp.Path("out");
  OutboundCfg().outbound = out + "/";
  // The numbers are hexadecimal and padded with zeros: net 222 is 00de, node 12 is 000c and zone
  // 300 is 12c. The last case uses the largest 16-bit parts, where each fills its four digits.
  struct Case {
    const char* addr;
    const char* base;
  } cases[] = {
      {"2:222/12", "/00de000c"},
      {"1:222/12", ".001/00de000c"},
      {"2:222/12.3", "/00de000c.pnt/00000003"},
      {"300:65535/65535.65535", ".12c/ffffffff.pnt/0000ffff"},
  };
  for (const Case& c : cases) {
    FTNAddr a;
    ParseAddr(a, c.addr);
    EXPECT_EQ(out + c.base, OutboundName(a)) << c.addr;
  }
  FTNAddr a = FTNAddr::Make(2, 222, 12);
  EXPECT_EQ(out + "/00de000c.out", PacketName(a, Flavour::Normal));
  EXPECT_EQ(out + "/00de000c.flo", LoName(a, Flavour::Normal));
  EXPECT_EQ(out + "/00de000c.cut", PacketName(a, Flavour::Crash));
  EXPECT_EQ(out + "/00de000c.clo", LoName(a, Flavour::Crash));
  EXPECT_EQ(out + "/00de000c.hlo", LoName(a, Flavour::Hold));
  EXPECT_EQ(out + "/00de000c.dut", PacketName(a, Flavour::Direct));
  OutboundCfg().outbound.clear();
  EXPECT_EQ("", OutboundName(a));
}

// The cases share one state on purpose: the two accepted lines stay and the three refused ones
// must leave no entry, hence the size of 2 at the end.
TEST_F(OutboundSettingsTest, PasswordLines) {
  struct Case {
    const char* line;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"Password: secret 2:5020/1", nullptr},
      {"Password: 12345678 2:*/*", nullptr},
      {"Password: 123456789 2:5020/1", "Password too long. Max password length is a 8 characters."},
      {"Password:", "Missed parameter: Password."},
      {"Password: pw", "Invalid addres."},
  };
  for (const Case& c : cases) {
    testutil::LogCapture log;
    int r = Reader().ParseLineForTest(c.line);
    EXPECT_EQ(c.error ? -1 : 0, r) << c.line;
    if (c.error) {
      EXPECT_NE(std::string::npos, log.console.find(c.error)) << c.line;
    }
  }
  ASSERT_EQ(2u, Passwords().size());
  EXPECT_EQ(0, std::memcmp(PasswordFor(FTNAddr::Make(2, 5020, 1)), "SECRET\0\0", 8));
  EXPECT_EQ(0, std::memcmp(PasswordFor(FTNAddr::Make(2, 1, 1)), "12345678", 8));
  EXPECT_EQ(nullptr, PasswordFor(FTNAddr::Make(1, 1, 1)));
}

TEST_F(OutboundSettingsTest, UnpackOnStartNeedsOutboundAndTempMail) {
  EXPECT_EQ(1, OutboundCheck());  // without -u nothing is required
  struct Case {
    std::vector<std::string> lines;
    const char* log;  // nullptr: accepted
  } cases[] = {
      {{}, "Outbound directory not specified."},
      {{"Outbound: " + tmp.Path("out")}, "TempMail base not specified."},
      {{"Outbound: " + tmp.Path("out"), "TempMail: " + tmp.path()}, nullptr},
  };
  platform::MakeDirs(tmp.Path("out"));
  for (const Case& c : cases) {
    // The switch is set after the reset, so that the reset cannot undo it. With no lines both
    // settings are missing, yet only the outbound is reported, since the check stops at the first
    // one.
    ResetAllState();
    ::Run().unpackOnStart = true;
    ASSERT_EQ("", Parse(c.lines));
    // Started after the parsing, so the exact comparison below sees only what the check prints.
    testutil::LogCapture log;
    EXPECT_EQ(c.log ? 0 : 1, OutboundCheck());
    if (c.log) {
      EXPECT_EQ(std::string(c.log) + "\n", log.console);
    }
  }
}

TEST_F(OutboundSettingsTest, RoutingNeedsAnOutbound) {
  // The poll action is put into the scan list by hand, so no configuration text is needed to have
  // one.
  auto sd = std::make_unique<ScanDir>();
  auto group = std::make_unique<DoList>();
  auto poll = std::make_unique<Action>();
  poll->type = ActionType::Poll;
  group->actions.push_back(std::move(poll));
  sd->doLists.push_back(std::move(group));
  ScanDirs().list.push_back(std::move(sd));
  testutil::LogCapture log;
  EXPECT_EQ(0, OutboundCheck());
  EXPECT_EQ("Outbound directory not specified.\n", log.console);
  // A missing outbound is a typo unless CreateMissingBase says to make it.
  OutboundCfg().outbound = tmp.Path("out") + "/";
  // The capture goes on collecting, so the earlier message is removed before the next exact
  // comparison.
  log.console.clear();
  EXPECT_EQ(0, OutboundCheck());
  EXPECT_EQ("Outbound directory '" + tmp.Path("out") + "' does not exist; CreateMissingBase creates a missing one.\n",
            log.console);
  EXPECT_FALSE(platform::IsDirectory(tmp.Path("out")));
  Cfg().createMissingBase = true;
  EXPECT_EQ(1, OutboundCheck());
  EXPECT_TRUE(platform::IsDirectory(tmp.Path("out")));
  Cfg().createMissingBase = false;
  EXPECT_EQ(1, OutboundCheck());  // there now
}

// Words match in whatever letter case but only as a whole, so "Crashx" is refused. The letter is
// that of the file list: 'F' gives Normal, whose list is ".flo" though its packet is ".out".
TEST(Flavour, WordsAndNames) {
  struct Case {
    const char* word;
    Flavour f;
    const char* packet;
    const char* list;
  } cases[] = {
      {"direct", Flavour::Direct, ".dut", ".dlo"},
      {"CRASH", Flavour::Crash, ".cut", ".clo"},
      {"hOLD", Flavour::Hold, ".hut", ".hlo"},
      {"Normal", Flavour::Normal, ".out", ".flo"},
  };
  for (const Case& c : cases) {
    Flavour f;
    ASSERT_TRUE(ParseFlavour(c.word, f)) << c.word;
    EXPECT_EQ(c.f, f);
    EXPECT_EQ(c.packet, PacketExt(f));
    EXPECT_EQ(c.list, LoExt(f));
  }
  Flavour f;
  EXPECT_FALSE(ParseFlavour("Immediate", f));
  EXPECT_FALSE(ParseFlavour("Crashx", f));
  EXPECT_TRUE(FlavourFromLetter('F', f));
  EXPECT_EQ(Flavour::Normal, f);
  EXPECT_FALSE(FlavourFromLetter('X', f));
}

}  // namespace
