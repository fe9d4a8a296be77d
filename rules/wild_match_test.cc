#include "rules/wild_match.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct WildCase {
  const char* text;
  const char* pattern;
  int result;
};

TEST(WildMatchTest, Table) {
  const WildCase cases[] = {
      {"", "", 1},
      {"A", "", 0},
      {"", "A", kWildAbort},
      {"", "*", 1},
      {"", "***", 1},
      {"ABC", "*", 1},
      {"ABC", "A*", 1},
      {"ABC", "*C", 1},
      {"ABC", "A**C", 1},
      {"ABC", "*B", kWildAbort},  // no position fits: the text runs out
      {"ABC", "*D", kWildAbort},  // the text runs out under the star
      {"AB", "ABC", kWildAbort},
      {"ABC", "AB", 0},
      {"ABC", "A?C", 1},
      {"AC", "A?C", kWildAbort},
      {"A7", "A#", 1},
      {"AX", "A#", 0},
      {"A!", "A$", 1},
      {"A ", "A$", 0},
      {"A\x01", "A$", 0},
      {"A\xE9", "A$", 1},  // bytes above 127 are not blanks
      {"B", "[A-C]", 1},
      {"D", "[A-C]", 0},
      {"D", "[!A-C]", 1},
      {"B", "[!A-C]", 0},
      {"]", "[]A]", 1},  // ']' first in the class is a member
      {"]", "[!]A]", 0},
      {"B", "[!]A]", 1},
      {"-", "[A-]", 1},  // '-' before ']' is a member
      {"B", "[A-]", 0},
      {"\xE9", "[\xE0-\xFF]", 1},  // bounds compare as unsigned bytes
      {"B", "[A-C", 1},            // an unclosed class ends the pattern
      {"BX", "[A-C", 0},
      {"B", "[AB-", 1},  // a '-' the pattern ends behind is a member
      {"-", "[AB-", 1},
      {"C", "[AB-", 0},
      {"*", "\\*", 1},
      {"X", "\\*", 0},
      {"?", "\\?", 1},
      {"A\\", "A\\", 1},  // a trailing backslash is a literal backslash
      {"AB", "A\\", 0},
      {"A", "A\\", kWildAbort},
      {"a", "A", 0},  // exact bytes here; MatchText folds
      {"ab", "*b", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildMatch(c.text, c.pattern), c.result) << "text '" << c.text << "' pattern '" << c.pattern << "'";
}

// The star after an abort does not try further positions: a pattern with
// many stars against a long text that cannot match finishes at once.
TEST(WildMatchTest, AbortStopsStarSearch) {
  std::string text(2000, 'A');
  EXPECT_EQ(WildMatch(text, "*A*A*A*A*A*A*A*A*A*B"), kWildAbort);
}

struct TextCase {
  std::optional<std::string> field;
  const char* pattern;
  int result;
};

TEST(MatchTextTest, Table) {
  const std::optional<std::string> absent;
  const TextCase cases[] = {
      {absent, "*", 1},
      {absent, "!*", 0},
      {absent, "A", 0},
      {absent, "!A", 0},
      {"", "*", 1},
      {"", "!*", 0},
      {"", "", 1},
      {"Sysop", "", 0},
      {"Sysop", "sysop", 1},
      {"Sysop", "!sysop", 0},
      {"Sysop", "!Admin", 1},
      {"Sysop", "s*P", 1},
      {"Please ROUTE this", "~route", 1},
      {"Please ROUTE this", "!~route", 0},
      {"Please ROUTE this", "~ROUTEX", 0},
      {"Please", "~", 1},
      {"B7", "[a-c]#", 1},  // the class is compared after folding
      {"b7", "[A-C]#", 1},
      {"D7", "[a-c]#", 0},
      {"_", "[Z-a]", 0},  // folded bounds: Z-A is empty
      {"x", "\\X", 1},
      {"x", "$", 1},
      {" ", "$", 0},
      {"\xE9", "\xC9", 0},  // only a-z fold
      {"AB", "ABC", 0},     // an abort is no match
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> field;
    if (c.field) field = *c.field;
    EXPECT_EQ(MatchText(field, c.pattern), c.result)
        << "field '" << (c.field ? *c.field : "(absent)") << "' pattern '" << c.pattern << "'";
  }
}

// Over texts long enough for the fast paths ("~" finds the first character
// with memchr, a star before a class tests a table), the results are those
// of the plain definitions: "~x" is a case-blind search, "*rest" a match of
// rest at some position.
TEST(MatchTextTest, LongTextsAsTheDefinitionsSay) {
  std::string body;
  for (int i = 0; body.size() < 3000; ++i)
    body += std::string(i % 2 ? "Some Words " : "more wORDS, ") + std::to_string(i * 37 % 1000) + "\r";
  auto contains = [](std::string_view hay, std::string_view needle) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
      size_t k = 0;
      while (k < needle.size() && up(hay[i + k]) == up(needle[k])) ++k;
      if (k == needle.size()) return true;
    }
    return false;
  };
  const std::string needles[] = {
      "words", "WORDS, 9", "s 5", "\r", "zz", "999\r", "0\rmore", body.substr(body.size() - 20), body.substr(0, 30),
      "s",     "#"};
  for (size_t len : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{257}, body.size()}) {
    const std::string_view text = std::string_view(body).substr(0, len);
    for (const std::string& n : needles)
      EXPECT_EQ(MatchText(text, "~" + n), contains(text, n) ? 1 : 0) << len << " '" << n << "'";
  }
  const char* rests[] = {"[0-9]#\r*", "[!a-z ,]#0\r*", "[w]ORDS, 99*", "[]x]*", "[S]ome Words 9#\r*"};
  for (size_t len : {size_t{200}, size_t{300}, body.size()}) {
    const std::string_view text = std::string_view(body).substr(0, len);
    for (const char* rest : rests) {
      int want = 0;
      for (size_t i = 0; i <= text.size() && !want; ++i) want = WildMatchFold(text.substr(i), rest) == 1;
      EXPECT_EQ(WildMatchFold(text, std::string("*") + rest) == 1, want == 1) << len << " " << rest;
    }
  }
}

}  // namespace
