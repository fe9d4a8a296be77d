// The keyword table: every configuration word in its fixed order, each row
// pointing at the handler that the owning subsystem declares in its own
// header.
#ifndef BRAVIK_APP_KEYWORDS_H_
#define BRAVIK_APP_KEYWORDS_H_

#include <span>
#include <string_view>

#include "core/config_reader.h"

// The rows in table order.
std::span<const KeywordRow> KeywordTable();

// The handler of the first row whose keyword equals the word, compared
// without regard to the case of A to Z; nullptr when no row matches.
KeywordHandler FindKeyword(std::string_view word);

#endif  // BRAVIK_APP_KEYWORDS_H_
