// What a sysop sees at the default LogLevel: for a large base one line for
// the base, one per action taken and one summary when the base is done, not
// one line per message.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "bases/msg_test_files.h"
#include "tests/helpers/test_util.h"

namespace {

size_t CountLines(const std::string& text) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) ++n;
  }
  return n;
}

TEST(Progress, LargeBaseGivesOneSummaryLinePerBase) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp.Path("netmail/.keep"), "");
  testutil::WriteFile(tmp.Path("other/.keep"), "");
  // 300 messages to 2:5020/1999; three of them, to the sysop, are copied.
  for (int i = 1; i <= 300; ++i) {
    msgtest::RawHeader h;
    h.to = i % 100 == 0 ? "Sysop" : "Somebody";
    h.destNet = 5020;
    h.destNode = 1999;
    h.origNet = 5020;
    h.origNode = 2000;
    msgtest::WriteBytes(tmp.Path("netmail/" + std::to_string(i) + ".msg"),
                        msgtest::MsgBytes(h, "\x01INTL 2:5020/1999 2:5020/2000\rText\r"));
  }
  testutil::WriteFile(tmp.Path("bravik.cfg"),
                      "Address: 2:5020/1999\n"
                      "CreateMissingBase\n"
                      "ScanDir: netmail\n"
                      "  Mask: * * Sysop * * *\n"
                      "  Action: Copy copies\n"
                      "ScanDir: other\n"
                      "  Mask: * * * * * *\n"
                      "  Action: Ignore\n");

  const testutil::RunResult r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Scanning message base netmail/\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Messages scanned in netmail/: 300, actions taken: 3.\n"), std::string::npos) << r.out;
  // The empty base is opened and passed over without a summary.
  EXPECT_NE(r.out.find("Scanning message base other/\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Messages scanned in other/"), std::string::npos) << r.out;
  // Banner, started/stopped lines, the configuration read, two bases, three
  // copies, one summary, the total line.
  EXPECT_LE(CountLines(r.out), 12u) << r.out;
  EXPECT_NE(r.out.find("Total: messages 300, actions 3, routed 0, failures 0, time "), std::string::npos) << r.out;
}

}  // namespace
