/*
 * Checks address parsing, printing and matching, mostly with tables of texts and expected results.
 * The main table follows each text through the parser and then feeds the parsed value to the
 * printer and the two predicates, so one row pins down the whole round trip. Separate tests cover
 * empty input, the buffer limit, matching with wildcards and negation, and the stricter parser for
 * remote addresses.
 */
#include "address/ftn_addr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t NG = FTNAddr::NotGiven;
constexpr uint32_t ANY = FTNAddr::Any;

struct ParseCase {
  const char* text;
  FTNAddr value;
  const char* printed;
  int valid;
  int mask;
  const char* rest;  // what the cursor stands on afterwards
};

// The row with 4294967746 guards against 32-bit wrap-around, since that number is 2^32 + 450. The
// net try yields NotGiven and leaves the cursor, the node try also fails, and a zone without a net
// makes the value invalid. An oversized point differs: 70000 becomes NotGiven and is then
// completed to 0.
const ParseCase kParseCases[] = {
    {"2:450/10", {2, 450, 10, 0}, "2:450/10", 1, 0, ""},
    {"2:450/10.1", {2, 450, 10, 1}, "2:450/10.1", 1, 0, ""},
    {"79", {NG, NG, 79, NG}, "?:?/79", 1, 0, ""},
    {"450/10", {NG, 450, 10, NG}, "?:450/10", 1, 0, ""},
    {"*", {ANY, ANY, ANY, ANY}, "*:*/*.*", 1, 1, ""},
    {"*.*", {NG, NG, ANY, ANY}, "?:?/*.*", 1, 1, ""},
    {"2:*", {NG, NG, NG, NG}, "?:?/?", 0, 0, ""},
    {"2:450/", {NG, NG, NG, NG}, "?:?/?", 0, 0, ""},
    {"2:450/*", {2, 450, ANY, 0}, "2:450/*", 1, 1, ""},
    {"2:450/*.*", {2, 450, ANY, ANY}, "2:450/*.*", 1, 1, ""},
    {"2:450/10@fidonet", {2, 450, 10, 0}, "2:450/10", 1, 0, ""},
    {"2:450/10.1@fidonet next", {2, 450, 10, 1}, "2:450/10.1", 1, 0, " next"},
    {"2:450/10x", {NG, NG, NG, NG}, "?:?/?", 0, 0, ""},
    {"2:450/10.1x rest", {NG, NG, NG, NG}, "?:?/?", 0, 0, " rest"},
    {"70000:1/1", {NG, NG, NG, NG}, "?:?/?", 0, 0, ""},
    {"2:4294967746/10", {NG, NG, NG, NG}, "?:?/?", 0, 0, ""},
    {"2:450/10.70000", {2, 450, 10, 0}, "2:450/10", 1, 0, ""},
    {"2:65535/65535.65535", {2, 65535, 65535, 65535}, "2:65535/65535.65535", 1, 0, ""},
    {"&", {NG, NG, NG, NG}, "?:?/?", 0, 0, ""},
    {"2:450/100.&", {2, 450, 100, FTNAddr::Downlink}, "2:450/100.&", 1, 1, ""},
    {"%",
     {FTNAddr::RecipientAddr, FTNAddr::RecipientAddr, FTNAddr::RecipientAddr, FTNAddr::RecipientAddr},
     "%:%/%.%",
     1,
     1,
     ""},
    {"2:450/%", {FTNAddr::RecipientAddr, FTNAddr::RecipientAddr, FTNAddr::RecipientAddr, 0}, "%:%/%", 1, 1, ""},
    {"#", {FTNAddr::Listed, FTNAddr::Listed, FTNAddr::Listed, FTNAddr::Listed}, "#:#/#.#", 1, 1, ""},
    {"$", {FTNAddr::SenderAddr, FTNAddr::SenderAddr, FTNAddr::SenderAddr, FTNAddr::SenderAddr}, "$:$/$.$", 1, 1, ""},
    {"@", {FTNAddr::OwnAddr, FTNAddr::OwnAddr, FTNAddr::OwnAddr, FTNAddr::OwnAddr}, "@:@/@.@", 1, 1, ""},
    {"!2:450/*", {2 | FTNAddr::Negated, 450, ANY, 0}, "!2:450/*", 1, 1, ""},
    {"!2:*/*", {2 | FTNAddr::Negated, ANY, ANY, 0}, "!2:*/*", 1, 1, ""},
    {"!450/10", {NG | FTNAddr::Negated, 450, 10, NG}, "!?:450/10", 1, 1, ""},
    {"!2:*", {NG | FTNAddr::Negated, NG, NG, NG}, "!?:?/?", 0, 1, ""},
    {"  2:450/10 1:2/3", {2, 450, 10, 0}, "2:450/10", 1, 0, " 1:2/3"},
    {"2:450/.5", {NG, NG, NG, NG}, "?:?/?", 0, 0, ""},
    {"2:450/10.", {2, 450, 10, 0}, "2:450/10", 1, 0, ""},
};

TEST(ParseAddrTest, TableOfTexts) {
  for (const ParseCase& c : kParseCases) {
    FTNAddr a;
    const char* cursor = c.text;
    // The result is 1 for invalid rows too, because it only tells that the text was not empty.
    EXPECT_EQ(ParseAddr(a, cursor), 1) << c.text;
    // Compares the raw words because the printed text hides a difference: a point of 0 and a
    // NotGiven point both print nothing.
    EXPECT_EQ(a, c.value) << c.text << " gave " << std::hex << a.zone << " " << a.net << " " << a.node << " "
                          << a.point;
    EXPECT_STREQ(FormatAddr(a), c.printed) << c.text;
    EXPECT_EQ(IsValid(a), c.valid) << c.text;
    EXPECT_EQ(IsMask(a), c.mask) << c.text;
    EXPECT_STREQ(cursor, c.rest) << c.text;
  }
}

TEST(ParseAddrTest, EmptyTextGivesInvalidValueAndZero) {
  // Starts from a valid address to show that empty text overwrites the old value instead of
  // leaving it.
  FTNAddr a = FTNAddr::Make(1, 2, 3);
  EXPECT_EQ(ParseAddr(a, ""), 0);
  EXPECT_EQ(a, FTNAddr::Invalid());
  EXPECT_EQ(IsValid(a), 0);
  EXPECT_EQ(ParseAddr(a, std::string("1:2/3")), 1);
  EXPECT_EQ(a, FTNAddr::Make(1, 2, 3));
}

TEST(FormatAddrTest, NewValueIsZeroAndLongestFitsBuffer) {
  EXPECT_STREQ(FormatAddr(FTNAddr{}), "0:0/0");
  char buf[kAddrTextSize];
  const FTNAddr longest{65535 | FTNAddr::Negated, 65535, 65535, 65535};
  // One '!', four numbers of five digits and three separators make 24 characters; the NUL is not
  // counted.
  EXPECT_EQ(FormatAddr(longest, buf), 24u);
  EXPECT_STREQ(buf, "!65535:65535/65535.65535");
  // The point is shown only when it is set and given.
  EXPECT_STREQ(FormatAddr(FTNAddr{2, 450, 10, NG | 5}), "2:450/10");
}

TEST(AddrEqualTest, WildcardsNegationAndNotGiven) {
  auto parse = [](const char* t) {
    FTNAddr a;
    // As t is a pointer variable, this picks the cursor overload, which advances only the lambda's
    // own copy.
    ParseAddr(a, t);
    return a;
  };
  struct Case {
    const char* a;
    const char* b;
    int equal;
  } cases[] = {
      {"2:450/10", "2:450/10", 1},    {"2:450/10", "2:450/10.1", 0},
      {"2:450/10", "2:450/*", 1},     {"2:450/10.1", "2:450/*", 0},  // 2:450/* has point 0
      {"2:450/10.1", "2:450/*.*", 1}, {"2:450/10", "!2:450/*", 0},
      {"2:451/1", "!2:450/*", 1},     {"!2:450/*", "2:451/1", 1},  // negation on either side
      {"!2:450/*", "!2:450/10", 1},                                // two negated values compare like plain ones
      {"!2:450/*", "!2:451/10", 0},   {"450/10", "0:450/10", 1},   // NotGiven matches 0
      {"2:450/10", "*", 1},           {"1:1/1", "#", 0},           // other tokens are not wildcards here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddrEqual(parse(c.a), parse(c.b)), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(ParsePlainAddrTest, AcceptsOnlyPlainAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* printed;
  } cases[] = {
      {"2:450/10", true, "2:450/10"},
      {"2:450/10.5@fidonet 1a2b3c4d", true, "2:450/10.5"},
      {" 1:2/3", true, "1:2/3"},
      {"*", false, "?:?/?"},
      {"2:450/*", false, "?:?/?"},
      {"!2:450/10", false, "?:?/?"},
      {"#", false, "?:?/?"},
      {"450/10", false, "?:?/?"},
      {"2:450/10.70000", false, "?:?/?"},
      {"2:4294967746/10", false, "?:?/?"},
      {"2:450/10.&", false, "?:?/?"},
      {"", false, "?:?/?"},
  };
  for (const Case& c : cases) {
    FTNAddr a;
    // Some texts refused here are accepted by ParseAddr, such as "450/10" and "2:450/10.70000".
    EXPECT_EQ(ParsePlainAddr(a, std::string(c.text)), c.ok) << c.text;
    // A refused text must also leave the invalid value behind, not the parts that were read before
    // the refusal.
    EXPECT_STREQ(FormatAddr(a), c.printed) << c.text;
  }
  // The cursor moves past the address either way, so a second one follows.
  const char* cursor = "* 1:2/3";
  FTNAddr a;
  EXPECT_FALSE(ParsePlainAddr(a, cursor));
  // The first call stopped on the blank after the star, and this one skips it as a leading space.
  EXPECT_TRUE(ParsePlainAddr(a, cursor));
  EXPECT_EQ(a, FTNAddr::Make(1, 2, 3));
}

}  // namespace
