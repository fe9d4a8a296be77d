// `make demo`: scripts/demo.sh on examples/demo, run in a temporary
// directory. It must end with status 0, leave no busy flag, tell in a screen
// or two what each message met and got, and show each part of the program
// at work: the nodelist routing, the JAM and Squish areas, the actions, and
// the unpacking of the outbound with -u.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/helpers/test_util.h"

namespace {

// The part of the output between the line holding `from` and the next line
// holding `to` (to the end when `to` is missing).
std::string Section(const std::string& out, const std::string& from, const std::string& to) {
  const size_t a = out.find(from);
  if (a == std::string::npos) return "";
  const size_t b = out.find(to, a + from.size());
  return out.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The outbound listing that follows the heading.
std::string OutboundAfter(const std::string& out, const std::string& heading) {
  const std::string part = Section(out, heading, "\n== ");
  return part.empty() ? part : part.substr(part.find('\n') + 1);
}

TEST(DemoTest, BothRunsTellTheirStoryAndEndWithZero) {
  testutil::TempDir tmp;
  const std::string run = tmp.Path("demo");
  const std::vector<std::string> demo = {"/bin/sh", std::string(BRAVIK_SOURCE_DIR) + "/scripts/demo.sh", BRAVIK_BINARY,
                                         run};
  const testutil::RunResult r = testutil::RunCommand(demo, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_LT(Count(r.out, "\n"), 150u) << "a screen or two:\n" << r.out;
  EXPECT_NE(r.out.find("== bravik -c bravik.cfg: exit status 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("== bravik -u -c bravik.cfg: exit status 0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("busy flags left behind"), std::string::npos) << r.out;

  // The story: every message, the mask line that matched, what was done.
  for (int i = 1; i <= 8; ++i)
    EXPECT_NE(r.out.find("   netmail/" + std::to_string(i) + ".msg: from "), std::string::npos) << i;
  for (int i = 1; i <= 12; ++i)
    EXPECT_NE(r.out.find("   actions/" + std::to_string(i) + ".msg: from "), std::string::npos) << i;
  EXPECT_NE(r.out.find("      matched bravik.cfg:45 \"*\" *:*/*.* \"*\" !#:#/#.# \"*\" *\n"
                       "        route 2:5020/1999 -> 2:5020/777 via 2:5020/1 (Normal), then delete netmail/8.msg\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("        move netmail/2.msg to @jam/netmail\n"), std::string::npos);

  // The program's own output of each run stays in the scratch directory.
  const std::string first = testutil::ReadFile(run + "/run-1.out");
  const std::string second = testutil::ReadFile(run + "/run-2.out");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const std::string at = std::filesystem::canonical(run).string();  // as the program names it

  // Start-up compiles the nodelist once; the second run finds the index current.
  EXPECT_NE(first.find("Compile nodelist 'nodelist/NODELIST.075'..."), std::string::npos) << first;
  EXPECT_EQ(second.find("Compile nodelist"), std::string::npos) << second;

  const char* const scans[] = {"Scanning message base netmail/", "Scanning message base @jam/netmail",
                               "Scanning message base $squish/netmail", "Scanning message base actions/"};
  const char* const routes[] = {
      "Route message from 2:5020/1999 to 1:322/761 via 1:322/761",           // zone 1, straight
      "Route message from 2:5030/17 to 2:5030/100.2 via 2:5030/0",           // via the host of 5030
      "Route message from 2:5020/1999 to 2:5020/50 via 2:5020/50",           // crash, straight
      "Route message from 2:5020/1999 to 2:5020/2001 via 2:5020/2001",       // & : a downlink
      "Route message from 2:5020/128.5 to 2:5020/1999.7 via 2:5020/1999.7",  // & : a point of this system
      "Route message from 2:5020/1999 to 2:5020/777 via 2:5020/1",           // !# : to the uplink
  };
  for (const std::string* part : {&first, &second}) {
    const char* which = part == &first ? "first run" : "run with -u";
    for (const char* line : scans) EXPECT_NE(part->find(line), std::string::npos) << which << ": " << line;
    for (const char* line : routes) EXPECT_EQ(Count(*part, line), 1u) << which << ": " << line;
    EXPECT_EQ(Count(*part, "Route message from"), 7u) << which;
    EXPECT_NE(part->find("Netmail for the sysop in the JAM area"), std::string::npos) << which;
    EXPECT_NE(part->find("Its copy in the Squish area"), std::string::npos) << which;
    EXPECT_NE(part->find("Copy msg actions/1.msg to archive/"), std::string::npos) << which;
  }

  // Mail for this system goes into the JAM area (a copy into Squish) once.
  EXPECT_NE(first.find("Copy msg netmail/2.msg to $squish/netmail"), std::string::npos) << first;
  EXPECT_NE(first.find("Move msg netmail/2.msg to @jam/netmail"), std::string::npos) << first;
  EXPECT_NE(first.find("Split message actions/2.msg"), std::string::npos) << first;
  EXPECT_NE(first.find("Delete msg actions/3.msg"), std::string::npos) << first;
  EXPECT_EQ(first.find("Unpack"), std::string::npos) << first;
  EXPECT_EQ(second.find("Move msg netmail/"), std::string::npos) << second;

  // -u takes every packet apart, and the mail is routed again into the same
  // packets and lists.
  for (const char* packet :
       {"/outbound/139c0001.out", "/outbound/139c0032.cut", "/outbound/139c07d1.hut", "/outbound/13a60000.out",
        "/outbound/139c07cf.pnt/00000007.hut", "/outbound.001/014202f9.out"}) {
    EXPECT_NE(r.out.find("   Unpack " + at + packet + "\n"), std::string::npos) << packet << "\n" << r.out;
  }
  EXPECT_EQ(OutboundAfter(r.out, "== the outbound before the first run:"), "   (empty)");
  const std::string before = OutboundAfter(r.out, "== the outbound after it, as the mailer finds it:");
  EXPECT_NE(before.find("outbound/139c07cf.pnt/00000007.hut"), std::string::npos) << before;
  EXPECT_NE(before.find("outbound/13a60000.flo: " + at + "/inbound/weekly.txt"), std::string::npos) << before;
  EXPECT_EQ(OutboundAfter(r.out, "== the outbound after it (the same packets and lists again):"), before);

  for (const char* file : {"jam/netmail.jhr", "squish/netmail.sqd", "bravik.ndl", "traffic.log", "bravik.log"}) {
    EXPECT_TRUE(testutil::Exists(run + "/" + file)) << file;
  }
  EXPECT_FALSE(testutil::Exists(run + "/netmail/2.msg"));

  // Again from the same start: the scratch copy is made afresh.
  const testutil::RunResult again = testutil::RunCommand(demo, tmp.path());
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(OutboundAfter(again.out, "== the outbound after it (the same packets and lists again):"), before);
}

}  // namespace
