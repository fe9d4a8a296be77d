// Test fixture for the scan: *.MSG directories in a temporary directory and
// configuration lines parsed one by one.
#ifndef BRAVIK_SCAN_SCAN_TEST_FIXTURE_H_
#define BRAVIK_SCAN_SCAN_TEST_FIXTURE_H_

#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <string>

#include "bases/msg_test_files.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "tests/helpers/test_util.h"

namespace scantest {

class ScanTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    SetLogLevel(2);  // as start-up sets it
  }
  void TearDown() override {
    platform::SetFaultPlan({});
    platform::SetClock(nullptr);
    BravikTest::TearDown();
  }
  // A directory of the temporary tree (created), as the configuration names it.
  std::string Dir(const std::string& name) {
    std::string d = tmp.Path(name);
    EXPECT_TRUE(platform::MakeDirs(d));
    return d;
  }
  void Parse(const std::string& line) { ASSERT_EQ(Reader().ParseLineForTest(line), 0) << line; }
  void PutMsg(const std::string& path, const std::string& text = "Some text\r") {
    msgtest::RawHeader h;
    h.subject = "Hello";
    msgtest::WriteBytes(path, msgtest::MsgBytes(h, text));
  }
  // A stored message too short to hold its header, last written ten
  // minutes ago: malformed, not still being written.
  void PutBad(const std::string& path, const std::string& bytes = "short") {
    msgtest::WriteBytes(path, bytes);
    struct utimbuf t {};
    t.actime = t.modtime = time(nullptr) - 600;
    ASSERT_EQ(utime(path.c_str(), &t), 0);
  }
  void SetLogLevel(unsigned level) {
    Log().SetLogLevel(level);
    LogLevel() = static_cast<int>(level);
  }
};

// Whether the lines occur in the text in this order (each one a whole line).
inline ::testing::AssertionResult LinesInOrder(const std::string& text, std::initializer_list<std::string> lines) {
  size_t pos = 0;
  for (const std::string& l : lines) {
    size_t at = text.find(l + "\n", pos);
    while (at != std::string::npos && at != 0 && text[at - 1] != '\n') at = text.find(l + "\n", at + 1);
    if (at == std::string::npos) {
      return ::testing::AssertionFailure() << "missing (in order): '" << l << "' in\n" << text;
    }
    pos = at + l.size() + 1;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace scantest

#endif  // BRAVIK_SCAN_SCAN_TEST_FIXTURE_H_
