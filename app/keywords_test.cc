/*
 * Holds the keyword table against a separate list of words in lookup order, then tries the lookup
 * with changed case and with near misses. The list is written out by hand so that a row moved by
 * mistake in the table does not move here too.
 */
#include "app/keywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The lookup order of every configuration word.
const char* const kOrder[] = {
    "LogFile:",
    "LogLevel:",
    "Nodelist:",
    "IndexFile:",
    "NodelistPath:",
    "Address:",
    "SysopName:",
    "UseOwnZone",
    "ForceINTL",
    "LoopStr:",
    "ScanDir:",
    "Mask:",
    "*Mask:",
    "BodyMask:",
    "*BodyMask:",
    "KludgeMask:",
    "*KludgeMask:",
    "Action:",
    "MaxAge:",
    "BadMessages:",
    "NoLogIgnore",
    "Aka:",
    "SkipHiddenFiles",
    "FileInbound:",
    "Outbound:",
    "AddToNullPkt",
    "TempMail:",
    "TrafficLog:",
    "Password:",
    "UTC:",
    "Origin:",
    "Tearline:",
    "Include:",
    "APktDir:",
    "CreateMissingBase",
    "MaxAttachSize:",
    "KillRoutedMessage:",
    "MaxNodelistAge:",
    "UseNewVia",
    "SetViaAlways",
    "SoftCheckInNodelists",
    "CheckPoints:",
    "\\",
    "(",
    "AttachPath:",
    "Durability:",
    "StateDir:",
};

TEST(KeywordTableTest, RowsStandInTheirPlaces) {
  std::vector<std::string> order(std::begin(kOrder), std::end(kOrder));
  size_t last = 0;
  for (const KeywordRow& row : KeywordTable()) {
    auto it = std::find(order.begin(), order.end(), row.keyword);
    // Ends the test at an unknown word, as the place computed next would otherwise be one past the
    // end of the list.
    ASSERT_NE(it, order.end()) << row.keyword << " is not a configuration word";
    size_t place = static_cast<size_t>(it - order.begin());
    // Places may skip ahead but not go back, so a listed word without a row passes.
    EXPECT_GE(place, last) << row.keyword << " stands too early";
    last = place;
    EXPECT_NE(row.handler, nullptr) << row.keyword;
  }
}

TEST(KeywordTableTest, LookupIgnoresTheCaseOfLetters) {
  EXPECT_EQ(FindKeyword("LOGLEVEL:"), FindKeyword("LogLevel:"));
  EXPECT_NE(FindKeyword("forceintl"), nullptr);
  // The whole word must match: a missing or doubled colon finds nothing.
  EXPECT_EQ(FindKeyword("LogLevel"), nullptr);
  EXPECT_EQ(FindKeyword("LogLevel::"), nullptr);
  EXPECT_EQ(FindKeyword(""), nullptr);
}

}  // namespace
