// The first configuration of README.md, taken from the README itself: with
// its paths moved into a temporary directory it must route a point's
// netmail message into the boss's packet in the outbound, and print what the
// README shows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/platform.h"
#include "tests/helpers/test_util.h"

namespace {

// The indented block that follows the first README line beginning with
// `intro` (its lines without the indentation).
std::vector<std::string> BlockAfter(const std::string& readme, const std::string& intro) {
  std::vector<std::string> out;
  std::istringstream in(readme);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.rfind(intro, 0) == 0) {
      found = true;
      break;
    }
  }
  if (!found) return out;
  const std::string indent(7, ' ');
  bool started = false;
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (started) out.push_back("");
      continue;
    }
    if (line.rfind(indent, 0) != 0) break;
    started = true;
    out.push_back(line.substr(indent.size()));
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

TEST(Readme, FirstConfigurationRoutesThePointsMessageToItsBoss) {
  const std::string readme = testutil::ReadFile(std::string(BRAVIK_SOURCE_DIR) + "/README.md");
  const std::vector<std::string> config = BlockAfter(readme, "2. Bravik, in `/etc/ftn/bravik.cfg`:");
  const std::vector<std::string> shown = BlockAfter(readme, "   It shows what it did:");
  ASSERT_FALSE(config.empty()) << "README.md has no Bravik configuration";
  ASSERT_FALSE(shown.empty()) << "README.md shows no output";

  testutil::TempDir tmp;
  std::string cfg;
  for (const std::string& l : config) {
    cfg += Replace(Replace(l, "/var/spool/ftn", tmp.Path("spool")), "/var/log/ftn", tmp.Path("log")) + "\n";
  }
  testutil::WriteFile(tmp.Path("bravik.cfg"), cfg);
  testutil::WriteFile(tmp.Path("spool/inb/.keep"), "");
  testutil::WriteFile(tmp.Path("spool/outb/.keep"), "");
  testutil::WriteFile(tmp.Path("log/.keep"), "");
  testutil::WriteFile(tmp.Path("spool/netmail/1.msg"),
                      testutil::ReadFile(std::string(BRAVIK_SOURCE_DIR) + "/examples/point/netmail/1.msg"));

  const testutil::RunResult r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 0) << cfg << r.out << r.err;
  for (const std::string& l : shown) {
    EXPECT_NE(r.out.find(Replace(l, "/var/spool/ftn", tmp.Path("spool"))), std::string::npos)
        << "README shows \"" << l << "\", the program printed:\n"
        << r.out;
  }
  EXPECT_NE(testutil::ReadFile(tmp.Path("spool/outb/139c07cf.out")).find("Hello from a point"), std::string::npos);
  EXPECT_FALSE(testutil::Exists(tmp.Path("spool/netmail/1.msg")));
  EXPECT_NE(testutil::ReadFile(tmp.Path("log/traffic.log")).find("Via  : 2:5020/1999"), std::string::npos);
}

// The message writer of step 3, run as the README writes it, makes the
// message that the first configuration routes; a wrong attribute word gets
// a plain error instead of a traceback.
TEST(Readme, MessageWriterOfStep3WritesTheMessage) {
  if (!platform::FileExists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string readme = testutil::ReadFile(std::string(BRAVIK_SOURCE_DIR) + "/README.md");
  const std::vector<std::string> command = BlockAfter(readme, "   `scripts/make-msg.py`):");
  ASSERT_FALSE(command.empty()) << "README.md shows no message writer";
  testutil::TempDir tmp;
  testutil::WriteFile(tmp.Path("spool/netmail/.keep"), "");
  std::string cmd;
  // bravik-msg is the package's name for scripts/make-msg.py.
  for (const std::string& l : command)
    cmd += Replace(Replace(l, "/var/spool/ftn", tmp.Path("spool")), "bravik-msg ", "scripts/make-msg.py ") + "\n";
  ASSERT_EQ(platform::RunProcess({"/bin/sh", "-c", "cd '" + std::string(BRAVIK_SOURCE_DIR) + "' && " + cmd}), 0) << cmd;
  const std::string msg = testutil::ReadFile(tmp.Path("spool/netmail/1.msg"));
  ASSERT_GT(msg.size(), 190u);
  EXPECT_EQ(msg.substr(0, 12), std::string("Ivan Petrov\0", 12));
  EXPECT_NE(msg.find("\x01INTL 2:463/68 2:5020/1999\r"), std::string::npos);
  EXPECT_NE(msg.find("Hello Sergey"), std::string::npos);

  const std::string bad = "'" + std::string(BRAVIK_SOURCE_DIR) + "/scripts/make-msg.py' '" + tmp.Path("2.msg") +
                          "' --from a 2:1/1 --to b 2:1/2 --attr private,file 2>'" + tmp.Path("err") + "'";
  EXPECT_NE(platform::RunProcess({"/bin/sh", "-c", bad}), 0);
  const std::string err = testutil::ReadFile(tmp.Path("err"));
  EXPECT_NE(err.find("unknown attribute: file"), std::string::npos) << err;
  EXPECT_EQ(err.find("Traceback"), std::string::npos) << err;
}

}  // namespace
