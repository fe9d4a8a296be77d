// The wildcard matcher behind every name, subject, body and kludge pattern
// of the masks, and behind time formats.
#ifndef BRAVIK_RULES_WILD_MATCH_H_
#define BRAVIK_RULES_WILD_MATCH_H_

#include <optional>
#include <string_view>

// Result of WildMatch when the text ran out before the pattern could match;
// a '*' that sees it stops trying later positions.
inline constexpr int kWildAbort = -2;

// Matches the whole text against the pattern, byte for byte:
//   *      any run of characters, also none
//   ?      any one character
//   #      one decimal digit
//   $      one character above code 32 (not a blank or control character)
//   [...]  one character of the class; "[!...]" inverts it; ranges "a-z";
//          a ']' right after "[" or "[!" is a member, a '-' before ']' too
//   \c     the character c itself; a '\' ending the pattern is a backslash
// Returns 1 match, 0 no match, kWildAbort (-2) when the text ended first.
// Allocates nothing.
int WildMatch(std::string_view text, std::string_view pattern);

// The same with the letters a-z taken as A-Z on both sides (no other byte
// is folded).
int WildMatchFold(std::string_view text, std::string_view pattern);

// The pattern test of masks, blind to the case of ASCII letters:
//   "*"      matches anything, an absent field too;
//   "!..."   inverts the rest;
//   "~word"  word occurs anywhere in the field;
//   other    WildMatch of the whole field.
// An absent field (nullopt) matches nothing but "*". Returns 1 or 0.
// Allocates nothing.
int MatchText(std::optional<std::string_view> field, std::string_view pattern);

#endif  // BRAVIK_RULES_WILD_MATCH_H_
