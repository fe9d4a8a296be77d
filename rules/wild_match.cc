#include "rules/wild_match.h"

#include <cstddef>

namespace {

inline unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

template <bool kFold>
inline unsigned char At(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  return kFold ? Upper(c) : c;
}

// Tests text character c against the class that starts at pattern[i], just
// behind the '['. Sets i behind the closing ']' (or to the end of the
// pattern when the class is not closed).
template <bool kFold>
bool ClassHas(std::string_view p, size_t& i, unsigned char c) {
  const size_t n = p.size();
  bool invert = false;
  if (i < n && p[i] == '!') {
    invert = true;
    ++i;
  }
  bool member = false;
  bool first = true;
  while (i < n && (first || p[i] != ']')) {
    first = false;
    unsigned char lo = At<kFold>(p, i);
    // "x-y" is a range unless the '-' is the last member before ']' or
    // the pattern ends behind it.
    if (i + 2 < n && p[i + 1] == '-' && p[i + 2] != ']') {
      unsigned char hi = At<kFold>(p, i + 2);
      if (c >= lo && c <= hi) member = true;
      i += 3;
    } else {
      if (c == lo) member = true;
      ++i;
    }
  }
  if (i < n) ++i;  // the closing ']'
  return member != invert;
}

// False when the first element of a pattern (not '*') cannot match the
// character c, which saves trying that text position: the common "*word*"
// patterns then look at most positions only once.
template <bool kFold>
inline bool MayStart(std::string_view p, unsigned char c) {
  switch (p[0]) {
    case '?':
      return true;
    case '[': {
      size_t i = 1;
      return ClassHas<kFold>(p, i, c);
    }
    case '#':
      return c >= '0' && c <= '9';
    case '$':
      return c > 32;
    case '\\':
      return c == At<kFold>(p, p.size() > 1 ? 1 : 0);
    default:
      return c == At<kFold>(p, 0);
  }
}

template <bool kFold>
int Match(std::string_view t, std::string_view p) {
  size_t ti = 0;
  size_t pi = 0;
  const size_t tn = t.size();
  const size_t pn = p.size();
  for (; pi < pn; ++ti) {
    if (ti == tn && p[pi] != '*') return kWildAbort;
    switch (p[pi]) {
      case '*': {
        while (pi < pn && p[pi] == '*') ++pi;
        if (pi == pn) return 1;
        std::string_view rest = p.substr(pi);
        // Once the rest aborts at some position it aborts at every later
        // one too: stopping there keeps the search linear per star.
        for (; ti < tn; ++ti) {
          if (!MayStart<kFold>(rest, At<kFold>(t, ti))) continue;
          int r = Match<kFold>(t.substr(ti), rest);
          if (r != 0) return r;
        }
        return kWildAbort;
      }
      case '?':
        ++pi;
        break;
      case '#':
        if (t[ti] < '0' || t[ti] > '9') return 0;
        ++pi;
        break;
      case '$':
        if (static_cast<unsigned char>(t[ti]) <= 32) return 0;
        ++pi;
        break;
      case '[':
        ++pi;
        if (!ClassHas<kFold>(p, pi, At<kFold>(t, ti))) return 0;
        break;
      case '\\':
        // The escaped character; a backslash ending the pattern stands
        // for itself.
        if (pi + 1 < pn) ++pi;
        [[fallthrough]];
      default:
        if (At<kFold>(t, ti) != At<kFold>(p, pi)) return 0;
        ++pi;
        break;
    }
  }
  return ti == tn ? 1 : 0;
}

// Whether needle occurs in hay, letters a-z taken as A-Z.
bool ContainsFold(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  const size_t last = hay.size() - needle.size();
  for (size_t i = 0; i <= last; ++i) {
    size_t k = 0;
    while (k < needle.size() &&
           Upper(static_cast<unsigned char>(hay[i + k])) ==
               Upper(static_cast<unsigned char>(needle[k])))
      ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace

int WildMatch(std::string_view text, std::string_view pattern) {
  return Match<false>(text, pattern);
}

int WildMatchFold(std::string_view text, std::string_view pattern) {
  return Match<true>(text, pattern);
}

int MatchText(std::optional<std::string_view> field, std::string_view pattern) {
  if (pattern == "*") return 1;
  if (!field) return 0;
  bool negated = false;
  if (!pattern.empty() && pattern[0] == '!') {
    negated = true;
    pattern.remove_prefix(1);
  }
  bool hit;
  if (!pattern.empty() && pattern[0] == '~')
    hit = ContainsFold(*field, pattern.substr(1));
  else
    hit = pattern == "*" || Match<true>(*field, pattern) == 1;
  return hit != negated ? 1 : 0;
}
