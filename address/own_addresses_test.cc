/*
 * Feeds single configuration lines to the reader and checks both what is stored and the exact
 * error text on the console, down to the column of the caret. Most tests work in the process on
 * the shared own addresses, which is why the loops over cases call ResetAllState first. The last
 * test runs the whole program on a configuration file instead and looks at its exit status and
 * output.
 */
#include "address/own_addresses.h"

#include <gtest/gtest.h>

#include <string>

#include "app/state.h"
#include "core/config_reader.h"
#include "core/settings.h"
#include "tests/helpers/test_util.h"

namespace {

using OwnAddressesTest = testutil::BravikTest;

FTNAddr Addr(const char* text) {
  FTNAddr a;
  ParseAddr(a, text);
  return a;
}

// The three-line report of a configuration error on line 1 of test.cfg,
// with the caret at the end of the line.
std::string Report(const std::string& line, const std::string& message) {
  // The indent is the length of the whole line, so "Address:" puts 8 spaces before the caret. It
  // fits only errors found after the last word has been read.
  return "Error in 'test.cfg' Line: 1\n" + line + "\n" + std::string(line.size(), ' ') + "^ " + message + "\n";
}

TEST_F(OwnAddressesTest, AddressKeywordErrors) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"Address:", "Invalid FTN Address."},
      {"Address: 2:450/", "Invalid FTN Address."},
      {"Address: 2:450/10x", "Invalid FTN Address."},
      {"Address: 2:450/*", "You can't use mask in our address."},
      {"Address: *", "You can't use mask in our address."},
      {"Address: 2:#/1", "You can't use mask in our address."},
      {"Address: !2:450/10", "You can't use mask in our address."},
      {"Address: 2:450/10.&", "You can't use mask in our address."},
  };
  for (const Case& c : cases) {
    // Without the reset, one line accepted by mistake would make every later case fail with
    // "Address already defined." and hide which line was at fault.
    ResetAllState();
    testutil::LogCapture log;
    EXPECT_EQ(Reader().ParseLineForTest(c.line), -1) << c.line;
    EXPECT_EQ(log.console, Report(c.line, c.message)) << c.line;
    EXPECT_FALSE(OwnAddressSet()) << c.line;
  }
}

TEST_F(OwnAddressesTest, AddressIsSetOnceEvenWithTheSameValue) {
  testutil::LogCapture log;
  ASSERT_EQ(Reader().ParseLineForTest("Address: 2:450/10.0@fidonet"), 0);
  // The point 0 and the domain in the line make no difference to this comparison.
  EXPECT_EQ(MainAddress(), FTNAddr::Make(2, 450, 10));
  EXPECT_EQ(log.console, "");
  EXPECT_EQ(Reader().ParseLineForTest("Address: 2:450/10"), -1);
  // Reported before the value is read: the caret stands under it.
  EXPECT_EQ(log.console, "Error in 'test.cfg' Line: 1\nAddress: 2:450/10\n         ^ Address already defined.\n");
}

TEST_F(OwnAddressesTest, PartialOwnAddressKeepsMissingPartsUnset) {
  ASSERT_EQ(Reader().ParseLineForTest("Address: 450/10"), 0);
  EXPECT_TRUE(OwnAddressSet());
  // The zone left out of "450/10" shows as '?', yet the address still counts as set.
  EXPECT_STREQ(FormatAddr(MainAddress()), "?:450/10");
}

TEST_F(OwnAddressesTest, AkaKeywordErrors) {
  struct Case {
    const char* line;
    const char* message;
    size_t caret;
  } cases[] = {
      {"Aka: 2:450/ 2:*/*", "Invalid our addres.", 12},
      {"Aka:", "Invalid our addres.", 4},
      {"Aka: 2:450/* 2:*/*", "Our addres should do not be a mask.", 13},
      {"Aka: 2:450/10 2:*", "Invalid mask.", 17},
      {"Aka: 2:450/10", "Invalid mask.", 13},
  };
  for (const Case& c : cases) {
    ResetAllState();
    testutil::LogCapture log;
    const std::string line = c.line;
    EXPECT_EQ(Reader().ParseLineForTest(line), -1) << line;
    EXPECT_EQ(log.console,
              "Error in 'test.cfg' Line: 1\n" + line + "\n" + std::string(c.caret, ' ') + "^ " + c.message + "\n")
        << line;
    // The second parameter can fail after the first was accepted, and even then no half-filled Aka
    // may be stored.
    EXPECT_TRUE(OwnAddrs().akas.empty()) << line;
  }
}

TEST_F(OwnAddressesTest, OwnAkaForTakesFirstMatchingAkaElseMain) {
  ASSERT_EQ(Reader().ParseLineForTest("Address: 2:5020/1"), 0);
  EXPECT_EQ(OwnAkaFor(Addr("1:1/1")), MainAddress());  // no Aka at all
  ASSERT_EQ(Reader().ParseLineForTest("Aka: 1:100/1 1:*/*.*"), 0);
  ASSERT_EQ(Reader().ParseLineForTest("Aka: 1:200/1 1:200/*.*"), 0);
  ASSERT_EQ(Reader().ParseLineForTest("Aka: 3:300/1.5 !2:*/*.*"), 0);
  ASSERT_EQ(OwnAddrs().akas.size(), 3u);
  // Both the first and the second mask cover 1:200/7; the narrower one loses because it was
  // configured later.
  EXPECT_STREQ(FormatAddr(OwnAkaFor(Addr("1:200/7"))), "1:100/1");  // first match wins
  EXPECT_STREQ(FormatAddr(OwnAkaFor(Addr("4:1/1"))), "3:300/1.5");  // negated mask
  // Zone 2 is outside the first two masks and excluded by the negated third, so the main address
  // is left.
  EXPECT_STREQ(FormatAddr(OwnAkaFor(Addr("2:5020/9"))), "2:5020/1");

  EXPECT_EQ(IsOwnAddress(Addr("1:200/1")), 1);
  EXPECT_EQ(IsOwnAddress(Addr("3:300/1.5")), 1);
  // The Aka is 3:300/1.5, and its address without the point is not an own address.
  EXPECT_EQ(IsOwnAddress(Addr("3:300/1")), 0);
  EXPECT_EQ(IsOwnAddress(Addr("2:5020/1")), 1);
  EXPECT_EQ(IsOwnAddress(Addr("2:5020/2")), 0);
}

TEST_F(OwnAddressesTest, ResetEmptiesOwnAddresses) {
  ASSERT_EQ(Reader().ParseLineForTest("Address: 2:5020/1"), 0);
  ASSERT_EQ(Reader().ParseLineForTest("Aka: 1:100/1 *"), 0);
  ResetAllState();
  EXPECT_FALSE(OwnAddressSet());
  EXPECT_TRUE(OwnAddrs().akas.empty());
}

TEST_F(OwnAddressesTest, StartUpRequiresTheOwnAddress) {
  // An Aka alone must not pass for the main address.
  testutil::WriteFile(tmp.Path("bravik.cfg"), "Aka: 2:5020/1.1 *\n");
  testutil::RunResult r = testutil::RunBravik({}, tmp.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("Error. Own Address is not defined.\n"), std::string::npos) << r.out;

  // The same Aka line is kept, so only the base configuration put before it can account for the
  // different result.
  testutil::WriteFile(tmp.Path("bravik.cfg"), testutil::BaseConfig() + "Aka: 2:5020/1.1 *\n");
  r = testutil::RunBravik({}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Own Address"), std::string::npos) << r.out;
}

}  // namespace
