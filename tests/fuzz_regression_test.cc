// What the fuzz targets (fuzz/) found, each as the smallest case that shows
// it. The inputs the fuzzers stopped on are kept in fuzz/regress/ and run by
// fuzz/run.sh; these tests show the behaviour in the normal suite.
#include <gtest/gtest.h>

#include <string>

#include "address/ftn_addr.h"
#include "app/keywords.h"
#include "app/state.h"
#include "core/config_reader.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "msgapi/msgapi.h"
#include "msgapi/squish_format.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::BravikTest;
using testutil::LogCapture;

class FuzzRegressionTest : public BravikTest {
 protected:
  // The caret message of a one-line configuration, "" when it was accepted.
  std::string ConfigError(const std::string& line) {
    ResetAllState();
    log.console.clear();
    testutil::WriteFile(tmp.Path("f.cfg"), line + "\n");
    if (Reader().ReadConfig(tmp.Path("f.cfg"), KeywordTable()) == 0) return "";
    size_t caret = log.console.rfind("^ ");
    return caret == std::string::npos ? log.console : log.console.substr(caret + 2, log.console.size() - caret - 3);
  }
  // The text WriteText produces for a record split from `text`.
  std::string Rewritten(const std::string& text) {
    cMSG msg;
    msg.Clear();
    ParseAddr(msg.from, "2:5020/1.1");
    ParseAddr(msg.to, "2:5020/2");
    SplitBody(msg, text);
    const std::string path = tmp.Path("text");
    platform::File f = platform::Open(path, platform::OpenMode::CreateTruncate);
    EXPECT_EQ(WriteText(msg, f), 1);
    f.Close();
    return testutil::ReadFile(path);
  }
  LogCapture log;
};

// config_fuzz, fuzz/regress/config_fuzz/utc-overflow: characters below '0'
// in a UTC offset drove the value negative and the multiplication by ten
// overflowed (undefined behaviour) before the digits test refused it.
TEST_F(FuzzRegressionTest, UtcOffsetWithNonDigitsIsRefusedWithoutOverflow) {
  // (The suite under UndefinedBehaviorSanitizer stops at the overflow.)
  for (const std::string& line :
       {"UTC: 1" + std::string(12, '!'), std::string("UTC: +\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01")}) {
    EXPECT_EQ(ConfigError(line), "UTC offset must be a number between -12 and +12.") << line;
  }
  EXPECT_EQ(ConfigError("UTC: -0012"), "");
  EXPECT_EQ(Cfg().utcOffset, -12);
}

// message_text_fuzz, fuzz/regress/message_text_fuzz/control-line-like-origin:
// a control line whose value begins like an origin line ("^AX * Origin: ...")
// lost its keyword on writing and became a second origin line; in the tail
// such a line was taken for the origin line and others like it dropped.
TEST_F(FuzzRegressionTest, ControlLineWithOriginTextKeepsItsKeyword) {
  const std::string out =
      Rewritten("\x01X * Origin: a (3:3/3)\rHello\r--- t\r * Origin: real (1:1/1)\r\x01Y * Origin: b (4:4/4)\r");
  EXPECT_EQ(out.rfind("\x01X * Origin: a (3:3/3)\r\x01INTL 2:5020/2 1:1/1\r\x01MSGID: ", 0), 0u) << out;
  EXPECT_NE(out.find("\rHello\r--- t\r * Origin: real (1:1/1)\r\x01Y * Origin: b (4:4/4)\r"), std::string::npos) << out;
  // Written once more, the text stays as it is.
  EXPECT_EQ(Rewritten(out), out);
}

// squish_fuzz, fuzz/regress/squish_fuzz/end-frame-beyond-file: a Squish
// header whose end-of-data offset lay far beyond the end of the .sqd file was
// taken as it was; the next new message was written there, leaving a sparse
// file of two gigabytes, and reading that message allocated as much. Such a
// header now makes the base damaged (error 2), and nothing is written.
TEST_F(FuzzRegressionTest, SquishHeaderEndingBeyondTheFileIsADamagedBase) {
  using namespace msgapi;
  const std::string base = tmp.Path("net");
  LockWaitTimes() = LockWaits{100, 100};
  auto write = [](Area& a) {
    auto m = a.OpenMsg(MsgMode::Create, 0);
    Xmsg x;
    SetField(x.subj, "new");
    return m && m->Write(x, "text\r", std::string("\x01PID: t", 8) + '\0');
  };
  {
    auto a = Area::Open(base, AreaMode::Create, AreaType::Squish);
    ASSERT_TRUE(a);
    ASSERT_TRUE(write(*a));
  }
  std::string sqd = testutil::ReadFile(base + ".sqd");
  SqBaseHeader h;
  ASSERT_TRUE(DecodeSqBaseHeader(sqd, &h));
  h.endFrame = 0x7FFFFFF0;
  const std::string damaged = EncodeSqBaseHeader(h) + sqd.substr(kSqBaseSize);
  testutil::WriteFile(base + ".sqd", damaged);
  EXPECT_FALSE(Area::Open(base, AreaMode::Normal, AreaType::Squish));
  EXPECT_EQ(LastError(), kErrBadFile);

  // Damaged while the base is open: the write is refused as well.
  testutil::WriteFile(base + ".sqd", sqd);
  auto a = Area::Open(base, AreaMode::Normal, AreaType::Squish);
  ASSERT_TRUE(a);
  testutil::WriteFile(base + ".sqd", damaged);
  EXPECT_FALSE(write(*a));
  ASSERT_EQ(platform::Stat(base + ".sqd").size, damaged.size());  // (not read whole: it could be huge)
  EXPECT_EQ(testutil::ReadFile(base + ".sqd"), damaged);
  LockWaitTimes() = LockWaits{};
}

}  // namespace
