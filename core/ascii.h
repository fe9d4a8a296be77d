// Letter case of A to Z only: keywords, option words, mode words and file
// names compare without regard to it; other bytes compare as they are.
#ifndef BRAVIK_CORE_ASCII_H_
#define BRAVIK_CORE_ASCII_H_

#include <string>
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

// A text from a message (a name, a subject) as it may appear in a log line:
// control bytes become '?', so that the text cannot write lines of its own
// into the log.
inline std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = '?';
  }
  return out;
}

#endif  // BRAVIK_CORE_ASCII_H_
