// Small text helpers shared by the message files (not a public interface).
#ifndef BRAVIK_MESSAGE_KLUDGE_TEXT_H_
#define BRAVIK_MESSAGE_KLUDGE_TEXT_H_

#include <string_view>

#include "message/kludges.h"

namespace kludge_text {

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares without regard to the case of A to Z.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

inline bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether the line has this keyword (compared without case).
inline bool KeywordIs(const Kludge& k, std::string_view keyword) {
  return k.keyword && EqualNoCase(*k.keyword, keyword);
}

inline bool ValueStartsWith(const Kludge& k, std::string_view prefix) {
  return k.value && StartsWith(*k.value, prefix);
}

inline constexpr std::string_view kOrigin = "* Origin:";

}  // namespace kludge_text

#endif  // BRAVIK_MESSAGE_KLUDGE_TEXT_H_
