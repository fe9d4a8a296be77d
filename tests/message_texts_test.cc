// Texts that pass through the program unchanged or are named in its log,
// run through the program on real bases: a date that cannot be read, and
// the names of Squish and JAM bases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "bases/msg_test_files.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::Exists;
using testutil::ReadFile;
using testutil::RunBravik;
using testutil::WriteFile;

class MessageTextsTest : public testutil::BravikTest {};

// A date no reader understands stays as it was written in the copy, the
// moved message and the packet; a date that was read is written anew.
TEST_F(MessageTextsTest, AnUnreadableDateIsKeptAsWritten) {
  const std::string dates[] = {"31 Feb 24  10:00:00", "05 Foo 99  13:45:07", "garbage", "05 Jan 99  13:45:07"};
  for (const std::string& date : dates) {
    SCOPED_TRACE(date);
    for (const char* d : {"net", "copy", "moved", "out"}) std::filesystem::remove_all(tmp.Path(d));
    msgtest::RawHeader h;
    h.date = date;
    h.origNet = h.destNet = 5020;
    h.origNode = 1;
    h.destNode = 2;
    WriteFile(tmp.Path("net/1.msg"), msgtest::MsgBytes(h, "\x01INTL 2:5020/2 2:5020/1\rText\r"));
    WriteFile(tmp.Path("copy/.keep"), "");
    WriteFile(tmp.Path("moved/.keep"), "");
    WriteFile(tmp.Path("out/.keep"), "");
    WriteFile(tmp.Path("bravik.cfg"), testutil::BaseConfig() +
                                          "Outbound: out\nKillRoutedMessage: NEVER\n"
                                          "ScanDir: net\nMask: * * * * * *\nAction: Copy copy\n"
                                          "Action: Route Normal 2:5020/2\nAction: Move moved\n");
    testutil::RunResult r = RunBravik({}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string written = date + std::string(20 - date.size(), '\0');
    EXPECT_EQ(ReadFile(tmp.Path("copy/1.msg")).substr(144, 20), written);
    EXPECT_EQ(ReadFile(tmp.Path("moved/1.msg")).substr(144, 20), written);
    // The packed message's date follows its type, addresses, attribute and cost.
    EXPECT_EQ(ReadFile(tmp.Path("out/139c0002.out")).substr(58 + 14, 20), written);
  }
}

// Squish and JAM base names are shown with '/', as *.MSG names are, also
// when the configuration writes them with '\'.
TEST_F(MessageTextsTest, SquishAndJamNamesAreShownWithSlashes) {
  WriteFile(tmp.Path("bravik.cfg"), testutil::BaseConfig() +
                                        "CreateMissingBase\nScanDir: $areas\\squish\\net\nMask: * * * * * *\n"
                                        "ScanDir: @areas\\jam\\net\nMask: * * * * * *\n");
  WriteFile(tmp.Path("areas/squish/.keep"), "");
  WriteFile(tmp.Path("areas/jam/.keep"), "");
  testutil::RunResult r = RunBravik({}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Scanning message base $areas/squish/net\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Scanning message base @areas/jam/net\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\\'), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Runs in one second that make more than 8 MSGIDs each, and a parallel
// copy: no MSGID is handed out twice.
TEST_F(MessageTextsTest, MsgIdsNeverRepeatAcrossRuns) {
  msgtest::RawHeader h;
  h.origNet = h.destNet = 5020;
  h.origNode = 1;
  h.destNode = 2;
  for (int n = 1; n <= 20; ++n) {
    h.subject = "Message " + std::to_string(n);
    for (const char* d : {"net/", "net-c/"})
      WriteFile(tmp.Path(d + std::to_string(n) + ".msg"), msgtest::MsgBytes(h, "No MSGID here\r"));
  }
  // Every copy gets a new MSGID; each run copies 20 into its own base (c
  // from a base of its own, beside b).
  for (const char* run : {"a", "b", "c"}) {
    WriteFile(tmp.Path(std::string(run) + ".cfg"), testutil::BaseConfig() + "LogFile: run.log\nCreateMissingBase\n" +
                                                       "ScanDir: net" + (*run == 'c' ? "-c" : "") +
                                                       "\nMask: * * * * * *\nAction: Copy copy-" + run + "\n");
  }
  ASSERT_EQ(RunBravik({"-c", "a.cfg"}, tmp.path()).status, 0);
  testutil::RunResult b, c;
  std::thread parallel([&] { c = RunBravik({"-c", "c.cfg"}, tmp.path()); });
  b = RunBravik({"-c", "b.cfg"}, tmp.path());
  parallel.join();
  ASSERT_EQ(b.status, 0) << b.out;
  ASSERT_EQ(c.status, 0) << c.out;
  std::set<std::string> ids;
  size_t copies = 0;
  for (const char* run : {"a", "b", "c"}) {
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path(std::string("copy-") + run))) {
      const std::string text = ReadFile(e.path().string());
      const size_t at = text.find("\x01MSGID: ");
      ASSERT_NE(at, std::string::npos) << e.path();
      ids.insert(text.substr(at, text.find('\r', at) - at));
      ++copies;
    }
  }
  EXPECT_EQ(copies, 60u);
  EXPECT_EQ(ids.size(), 60u);
}

}  // namespace
