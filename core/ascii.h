// Letter case of A to Z only: keywords, option words, mode words and file
// names compare without regard to it; other bytes compare as they are.
#ifndef BRAVIK_CORE_ASCII_H_
#define BRAVIK_CORE_ASCII_H_

#include <string_view>

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

#endif  // BRAVIK_CORE_ASCII_H_
