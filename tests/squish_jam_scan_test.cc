// The scan over Squish and JAM bases: Copy, Move, Rewrite and Delete between
// a JAM base, a second JAM base and a Squish base, from a configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/keywords.h"
#include "app/state.h"
#include "bases/msg_test_files.h"
#include "core/config_reader.h"
#include "core/settings.h"
#include "msgapi/msgapi.h"
#include "scan/scan_all.h"
#include "tests/helpers/test_util.h"

namespace {

using msgapi::Area;
using msgapi::AreaMode;
using msgapi::AreaType;
using msgapi::MsgMode;
using msgapi::NetAddr;

// The tests share one pattern: Put seeds the bases, ReadAndScan runs a configuration over them in
// this process, and Get reopens a base to show what the scan left there. Nothing is kept between
// these steps except the files under the temporary directory, so what Get returns is what was
// really stored.
class SquishJamScanTest : public testutil::BravikTest {
 protected:
  // An empty subject list still opens the area with CreateIfMissing, so it makes an empty base.
  // The tests use this for bases that a scan will write into. A failed ASSERT here leaves only
  // Put; the calling test goes on and fails later.
  void Put(const std::string& path, AreaType type, const std::vector<std::string>& subjects,
           const std::string& from = "Ivan Petrov", const std::string& to = "Sysop") {
    auto a = Area::Open(path, AreaMode::CreateIfMissing, type);
    ASSERT_TRUE(a);
    for (const std::string& s : subjects) {
      msgapi::Xmsg x;
      msgapi::SetField(x.from, from);
      msgapi::SetField(x.to, to);
      msgapi::SetField(x.subj, s);
      x.orig = NetAddr{2, 5020, 100, 0};
      x.dest = NetAddr{2, 5020, 1, 0};
      x.attr = msgapi::kAttrPrivate;
      // DOS stamps hold seconds in steps of two, so the even 42 can be stored without rounding.
      x.dateWritten = msgapi::ToDosStamp(msgapi::CivilTime{2024, 3, 15, 14, 30, 42});
      auto m = a->OpenMsg(MsgMode::Create, 0);
      // The serial in the MSGID is just the length of the subject, so it is not unique: "Copy me"
      // and "Move me" both get 7. Tell messages apart by subject, not by MSGID. Text and control
      // data are both passed with their closing NUL.
      ASSERT_TRUE(m->Write(x, "Text of " + s + "\r" + '\0',
                           std::string("\x01MSGID: 2:5020/100 ") + std::to_string(s.size()) + '\0'));
    }
  }

  // Reads the configuration and runs the scan loop; the configuration's result.
  int ReadAndScan(const std::string& config) {
    testutil::WriteFile(tmp.Path("bravik.cfg"), config);
    // Any non-zero result of the reader becomes -1 and the scan loop is skipped, so on -1 the
    // bases have not been scanned.
    if (Reader().ReadConfig(tmp.Path("bravik.cfg"), KeywordTable()) != 0) return -1;
    ScanAll();
    return 0;
  }

  // The subject is left out because it is the key of the map that Get returns.
  struct Stored {
    std::string from, to, text;
  };
  // The live messages of a base by subject.
  static std::map<std::string, Stored> Get(const std::string& path, AreaType type) {
    // Two messages with the same subject fall into one entry and the later one wins, so the size
    // of the map equals the number of messages only while subjects differ.
    std::map<std::string, Stored> out;
    auto a = Area::Open(path, AreaMode::Normal, type);
    EXPECT_TRUE(a) << path;
    // ASSERT cannot be used in a function that returns a value, so a base that does not open is
    // recorded as a failure and gives an empty map.
    if (!a) return out;
    for (uint32_t n = 1; n <= a->HighMsg(); ++n) {
      auto m = a->OpenMsg(MsgMode::Read, n);
      // A number up to HighMsg may have no readable message behind it; such gaps are passed over
      // and do not end the walk.
      if (!m) continue;
      const msgapi::Xmsg& x = m->data().header;
      out[std::string(msgapi::FieldOf(x.subj))] =
          Stored{std::string(msgapi::FieldOf(x.from)), std::string(msgapi::FieldOf(x.to)), m->data().text};
    }
    return out;
  }
};

TEST_F(SquishJamScanTest, ActionsBetweenJamAndSquishBases) {
  std::string jam = tmp.Path("jam/netmail"), jam2 = tmp.Path("jam/moved"), sq = tmp.Path("sq/netmail");
  Put(jam, AreaType::Jam, {"Copy me", "Move me", "Delete me", "Rewrite me", "Leave me"});
  Put(jam2, AreaType::Jam, {});
  Put(sq, AreaType::Squish, {"Squish one", "Squish delete", "Squish two"});
  testutil::LogCapture log;
  ASSERT_EQ(ReadAndScan(testutil::BaseConfig() + "ScanDir: @" + jam +
                        "\n"
                        "Mask: * * * * \"Copy me\" *\n"
                        "Action: Copy $" +
                        sq +
                        "\n"
                        "Mask: * * * * \"Move me\" *\n"
                        "Action: Move @" +
                        jam2 +
                        "\n"
                        "Mask: * * * * \"Delete me\" *\n"
                        "Action: Delete\n"
                        "Mask: * * * * \"Rewrite me\" *\n"
                        "Action: Rewrite * * \"New Name\" * * *\n"
                        "ScanDir: $" +
                        sq +
                        "\n"
                        "Mask: * * * * \"Squish delete\" *\n"
                        "Action: Delete\n"
                        "Mask: * * * * \"Copy me\" *\n"
                        "Action: Copy @" +
                        jam2 + "\n"),
            0)
      << log.console;

  auto inJam = Get(jam, AreaType::Jam);
  // Five messages went in; Move and Delete each take one out, while Copy leaves its source and
  // Rewrite keeps the message in the base: 5 - 2 = 3.
  EXPECT_EQ(inJam.size(), 3u) << log.console;
  EXPECT_EQ(inJam.count("Copy me"), 1u);
  EXPECT_EQ(inJam.count("Move me"), 0u);
  EXPECT_EQ(inJam.count("Delete me"), 0u);
  // A missing subject makes operator[] insert an empty entry, so the comparison fails instead of
  // crashing. Take the size before such lookups, as above.
  EXPECT_EQ(inJam["Rewrite me"].to, "New Name");
  EXPECT_EQ(inJam["Rewrite me"].from, "Ivan Petrov");
  EXPECT_EQ(inJam["Leave me"].text, "Text of Leave me\r");

  auto inSquish = Get(sq, AreaType::Squish);
  std::vector<std::string> subjects;
  // The map is ordered by key, so the expected list must be alphabetical, not in the order of
  // storing.
  for (auto& [s, m] : inSquish) subjects.push_back(s);
  // The copy arrived before the Squish base was scanned, so its own ScanDir
  // passed it on to the second JAM base.
  EXPECT_EQ(subjects, (std::vector<std::string>{"Copy me", "Squish one", "Squish two"})) << log.console;
  EXPECT_NE(inSquish["Copy me"].text.find("Text of Copy me\r"), std::string::npos);

  auto moved = Get(jam2, AreaType::Jam);
  // "Move me" came straight from the first JAM base, "Copy me" by way of the Squish base.
  EXPECT_EQ(moved.size(), 2u) << log.console;
  EXPECT_EQ(moved.count("Move me"), 1u);
  EXPECT_EQ(moved.count("Copy me"), 1u);
  EXPECT_EQ(moved["Move me"].from, "Ivan Petrov");
}

// Names of 36 and subjects of 72 characters fill their fields: copies
// between the kinds keep every character (no NUL after them).
TEST_F(SquishJamScanTest, FullWidthNamesAndSubjectsSurviveCopies) {
  // The subject is 71 + 1 = 72 characters. Its last one differs from the rest, so losing or
  // replacing just that one changes the key looked up below.
  const std::string from(36, 'F'), to(36, 'T'), subject = std::string(71, 'S') + "E";
  std::string jam = tmp.Path("jam/netmail"), jam2 = tmp.Path("jam/moved"), sq = tmp.Path("sq/netmail");
  Put(jam, AreaType::Jam, {subject}, from, to);
  Put(jam2, AreaType::Jam, {});
  Put(sq, AreaType::Squish, {});
  testutil::LogCapture log;
  ASSERT_EQ(ReadAndScan(testutil::BaseConfig() + "ScanDir: @" + jam + "\nMask: * * * * * *\nAction: Copy $" + sq +
                        "\nScanDir: $" + sq + "\nMask: * * * * * *\nAction: Copy @" + jam2 + "\n"),
            0)
      << log.console;
  // The message goes from JAM to Squish to the second JAM base, so checking both shows which leg
  // lost a character.
  for (const auto& [path, type] : {std::pair{sq, AreaType::Squish}, std::pair{jam2, AreaType::Jam}}) {
    auto got = Get(path, type);
    ASSERT_EQ(got.count(subject), 1u) << path << "\n" << log.console;
    EXPECT_EQ(got[subject].from, from) << path;
    EXPECT_EQ(got[subject].to, to) << path;
  }
}

// A control line longer than one JAM subfield holds (a stranger's 100 KB
// PID line) is cut to fit in both kinds, with a log line each; the other
// control lines and the text stay.
TEST_F(SquishJamScanTest, OverlongControlLineIsCutToFit) {
  msgtest::RawHeader h;
  h.subject = "Long kludge";
  h.origNet = h.destNet = 5020;
  h.origNode = 100;
  h.destNode = 1;
  // The short MSGID line before the long one and the text after it show that cutting one line
  // leaves its neighbours whole.
  const std::string text = "\x01MSGID: 2:5020/100 1\r\x01PID: " + std::string(100000, 'p') + "\rHello\r";
  std::filesystem::create_directories(tmp.Path("in"));
  msgtest::WriteBytes(tmp.Path("in/1.msg"), msgtest::MsgBytes(h, text));
  const std::string jam = tmp.Path("jam/netmail"), sq = tmp.Path("sq/netmail");
  Put(jam, AreaType::Jam, {});
  Put(sq, AreaType::Squish, {});
  testutil::LogCapture log;
  ASSERT_EQ(ReadAndScan(testutil::BaseConfig() + "LogLevel: 2\nScanDir: " + tmp.Path("in") +
                        "\nMask: * * * * * *\nAction: Copy $" + sq + "\nAction: Copy @" + jam + "\n"),
            0)
      << log.console;
  // Squish keeps the line cut to the limit; JAM the subfield's data (after "PID: ").
  for (const auto& [path, type, pids] : {std::tuple{sq, AreaType::Squish, msgapi::kMaxControlLine - 5},
                                         std::tuple{jam, AreaType::Jam, msgapi::kMaxControlLine}}) {
    auto a = Area::Open(path, AreaMode::Normal, type);
    ASSERT_TRUE(a);
    auto m = a->OpenMsg(MsgMode::Read, 1);
    ASSERT_TRUE(m) << path;
    const std::string& ctrl = m->data().ctrl;
    EXPECT_NE(ctrl.find("\x01MSGID: 2:5020/100 1"), std::string::npos) << path;
    const size_t pid = ctrl.find("\x01PID: ");
    ASSERT_NE(pid, std::string::npos) << path;
    // Six bytes are skipped: the \x01 and the five of "PID: ". Those five count towards the limit
    // in Squish, hence the - 5 in its expected length, while in JAM the limit applies to the data
    // alone.
    const std::string_view run = std::string_view(ctrl).substr(pid + 6);
    EXPECT_EQ(run.substr(0, run.find_first_not_of('p')).size(), pids) << path;
    EXPECT_NE(m->data().text.find("Hello\r"), std::string::npos) << path;
  }
  EXPECT_NE(log.console.find("Squish base " + sq + ": 1 control line(s) longer than 65526 bytes cut"),
            std::string::npos)
      << log.console;
  EXPECT_NE(log.console.find("JAM base " + jam + ": 1 control line(s)"), std::string::npos) << log.console;
}

// The scan keeps the base's lock while it acts on a message, but not while
// a program it calls runs: that program may write into the same base.
TEST_F(SquishJamScanTest, ProgramsCalledDuringTheScanCanLockTheBase) {
  const std::string script = tmp.Path("lock.py");
  // The script opens the file for writing because an exclusive lockf needs that, and LOCK_NB makes
  // it exit with 3 at once instead of waiting. It has to be a separate process: such locks do not
  // conflict within the process that holds them.
  testutil::WriteFile(script,
                      "#!/usr/bin/env python3\n"
                      "import fcntl, sys\n"
                      "f = open(sys.argv[1], 'r+b')\n"
                      "try:\n"
                      "    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
                      "except OSError:\n"
                      "    sys.exit(3)\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  for (const auto& [path, type, main] : {std::tuple{tmp.Path("sq/net"), AreaType::Squish, ".sqd"},
                                         std::tuple{tmp.Path("jam/net"), AreaType::Jam, ".jhr"}}) {
    Put(path, type, {"Call me"});
    testutil::LogCapture log;
    ASSERT_EQ(ReadAndScan(testutil::BaseConfig() + "LogLevel: 2\nScanDir: " + (type == AreaType::Jam ? "@" : "$") +
                          path + "\nMask: * * * * * *\nAction: Call \"" + script + " " + path + main + "\"\n"),
              0)
        << log.console;
    // Code 0 means that the script both opened the base's main file and got the lock; a held lock
    // would give 3.
    EXPECT_NE(log.console.find("Done execution. Error code == 0"), std::string::npos) << log.console;
    // The next pass reads a new configuration in the same process, so the state of this one is
    // cleared first.
    ResetAllState();
  }
}

TEST_F(SquishJamScanTest, EmptyAndMissingBases) {
  std::string sq = tmp.Path("sq/empty");
  Put(sq, AreaType::Squish, {});
  {
    testutil::LogCapture log;
    // There is no Mask or Action here: the case only needs the empty base to be opened and its
    // high message number logged.
    ASSERT_EQ(ReadAndScan(testutil::BaseConfig() + "LogLevel: 5\nScanDir: $" + sq + "\n"), 0) << log.console;
    EXPECT_NE(log.console.find("High message number: 0"), std::string::npos) << log.console;
  }
  // Without CreateMissingBase a base that is not there is a configuration
  // error; with it the base is made.
  ResetAllState();
  {
    testutil::LogCapture log;
    EXPECT_EQ(ReadAndScan(testutil::BaseConfig() + "ScanDir: @" + tmp.Path("nothere") + "\n"), -1);
  }
  ResetAllState();
  testutil::LogCapture log;
  EXPECT_EQ(ReadAndScan(testutil::BaseConfig() + "CreateMissingBase\nScanDir: @" + tmp.Path("nothere") + "\n"), 0)
      << log.console;
  // The scan had nothing to copy, so the base found here comes from the CreateMissingBase keyword
  // alone.
  EXPECT_TRUE(msgapi::Validate(AreaType::Jam, tmp.Path("nothere")));
}

}  // namespace
