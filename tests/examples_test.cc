// The example setups of examples/: each one is copied to a temporary
// directory and run there as its README says ("bravik -c bravik.cfg"). The
// run must end with status 0 and leave what the example's expected.txt
// promises; a second run must end with status 0 too and leave the same
// (nothing is routed twice, nothing that stays is touched).
//
// expected.txt lines:  exists FILE | missing FILE | contains FILE "TEXT"
// ('#' starts a comment line). FILE is relative to the example's directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/helpers/test_util.h"

namespace fs = std::filesystem;

namespace {

std::string ExamplesDir() { return std::string(BRAVIK_SOURCE_DIR) + "/examples"; }

std::vector<std::string> ExampleNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(ExamplesDir(), ec)) {
    if (e.is_directory() && fs::exists(e.path() / "bravik.cfg")) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Promise {
  std::string kind;  // exists, missing, contains
  std::string file;
  std::string text;  // for contains
  int line = 0;
};

std::vector<Promise> ReadPromises(const std::string& path) {
  std::vector<Promise> out;
  std::istringstream in(testutil::ReadFile(path));
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    Promise p;
    p.line = n;
    std::istringstream words(line);
    words >> p.kind >> p.file;
    if (p.kind == "contains") {
      const size_t a = line.find('"');
      const size_t b = line.rfind('"');
      if (a != std::string::npos && b > a) p.text = line.substr(a + 1, b - a - 1);
    }
    out.push_back(p);
  }
  return out;
}

void CheckPromises(const std::string& dir, const std::vector<Promise>& promises, const std::string& when) {
  for (const Promise& p : promises) {
    const std::string path = dir + "/" + p.file;
    SCOPED_TRACE("expected.txt line " + std::to_string(p.line) + ", " + when);
    if (p.kind == "exists") {
      EXPECT_TRUE(testutil::Exists(path)) << p.file << " should exist";
    } else if (p.kind == "missing") {
      EXPECT_FALSE(testutil::Exists(path)) << p.file << " should be gone";
    } else if (p.kind == "contains") {
      ASSERT_FALSE(p.text.empty()) << "contains needs a quoted text";
      EXPECT_NE(testutil::ReadFile(path).find(p.text), std::string::npos)
          << p.file << " should contain \"" << p.text << "\"";
    } else {
      ADD_FAILURE() << "unknown promise '" << p.kind << "'";
    }
  }
}

// Whether the console output holds an error line ("Error ...", "Unable ...").
bool HasErrorLine(const std::string& out) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (line.compare(start, 5, "Error") == 0 || line.compare(start, 6, "Unable") == 0) return true;
  }
  return false;
}

class ExampleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleTest, RunsAndLeavesWhatItPromises) {
  testutil::TempDir tmp;
  const std::string dir = tmp.Path(GetParam());
  fs::copy(ExamplesDir() + "/" + GetParam(), dir, fs::copy_options::recursive);
  const std::vector<Promise> promises = ReadPromises(dir + "/expected.txt");

  const testutil::RunResult first = testutil::RunBravik({"-c", "bravik.cfg"}, dir);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_FALSE(HasErrorLine(first.out)) << first.out;
  CheckPromises(dir, promises, "after the first run");

  const testutil::RunResult second = testutil::RunBravik({"-c", "bravik.cfg"}, dir);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.out.find("Route message"), std::string::npos) << "routed again:\n" << second.out;
  CheckPromises(dir, promises, "after the second run");
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(ExampleNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
