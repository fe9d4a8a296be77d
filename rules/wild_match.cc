#include "rules/wild_match.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

inline unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

template <bool kFold>
inline unsigned char At(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  return kFold ? Upper(c) : c;
}

// Walks the class that starts at pattern[i], just behind the '[': calls
// member(lo, hi) for each member (lo == hi for a single character), bounds
// folded as the text is. Sets i behind the closing ']' (or to the end of the
// pattern when the class is not closed); true when the class is inverted.
template <bool kFold, typename Member>
bool WalkClass(std::string_view p, size_t& i, Member member) {
  const size_t n = p.size();
  bool invert = false;
  if (i < n && p[i] == '!') {
    invert = true;
    ++i;
  }
  bool first = true;
  while (i < n && (first || p[i] != ']')) {
    first = false;
    unsigned char lo = At<kFold>(p, i);
    // "x-y" is a range unless the '-' is the last member before ']' or
    // the pattern ends behind it.
    if (i + 2 < n && p[i + 1] == '-' && p[i + 2] != ']') {
      member(lo, At<kFold>(p, i + 2));
      i += 3;
    } else {
      member(lo, lo);
      ++i;
    }
  }
  if (i < n) ++i;  // the closing ']'
  return invert;
}

// Tests text character c (folded as the pattern is) against the class that
// starts at pattern[i]; sets i behind it.
template <bool kFold>
bool ClassHas(std::string_view p, size_t& i, unsigned char c) {
  bool member = false;
  const bool invert = WalkClass<kFold>(p, i, [&](unsigned char lo, unsigned char hi) {
    if (c >= lo && c <= hi) member = true;
  });
  return member != invert;
}

// False when the first element of a pattern (not '*') cannot match the
// character c, which saves trying that text position: the common "*word*"
// patterns then look at most positions only once.
template <bool kFold>
inline bool MayStart(std::string_view p, unsigned char c) {
  switch (p[0]) {
    case '?': return true;
    case '[': {
      size_t i = 1;
      return ClassHas<kFold>(p, i, c);
    }
    case '#': return c >= '0' && c <= '9';
    case '$': return c > 32;
    case '\\': return c == At<kFold>(p, p.size() > 1 ? 1 : 0);
    default: return c == At<kFold>(p, 0);
  }
}

// The test of MayStart made once for all the text positions that one '*'
// tries, on the text's own bytes. A class is parsed once into a table when
// the text is long enough to pay for it: "*[0-9][0-9]*" over a message body
// otherwise parses the class again at every character.
template <bool kFold>
class FirstElement {
 public:
  static constexpr size_t kTableFrom = 256;  // text characters left

  FirstElement(std::string_view p, size_t textLeft) : p_(p) {
    if (p[0] != '[' || textLeft < kTableFrom) return;
    useTable_ = true;
    bool in[256] = {};  // by folded character
    size_t i = 1;
    const bool invert = WalkClass<kFold>(p, i, [&in](unsigned char lo, unsigned char hi) {
      for (unsigned c = lo; c <= hi; ++c) in[c] = true;
    });
    for (unsigned c = 0; c < 256; ++c) table_[c] = in[kFold ? Upper(static_cast<unsigned char>(c)) : c] != invert;
  }

  bool HasTable() const { return useTable_; }
  bool InTable(char c) const { return table_[static_cast<unsigned char>(c)]; }
  bool May(std::string_view t, size_t i) const { return MayStart<kFold>(p_, At<kFold>(t, i)); }

 private:
  std::string_view p_;
  bool useTable_ = false;
  bool table_[256] = {};
};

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
        const FirstElement<kFold> first(rest, tn - ti);
        // Once the rest aborts at some position it aborts at every later
        // one too: stopping there keeps the search linear per star.
        if (first.HasTable()) {
          for (; ti < tn; ++ti) {
            if (!first.InTable(t[ti])) continue;
            int r = Match<kFold>(t.substr(ti), rest);
            if (r != 0) return r;
          }
        } else {
          for (; ti < tn; ++ti) {
            if (!first.May(t, ti)) continue;
            int r = Match<kFold>(t.substr(ti), rest);
            if (r != 0) return r;
          }
        }
        return kWildAbort;
      }
      case '?': ++pi; break;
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

// Whether needle occurs in hay, letters a-z taken as A-Z. The places where
// the first character occurs, in either case, are found with memchr, each
// spelling's next place kept until it is passed; only there is the rest
// compared. (A plain scan compared at every byte of every message body.)
bool ContainsFold(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  const unsigned char first = Upper(static_cast<unsigned char>(needle[0]));
  const unsigned char other = (first >= 'A' && first <= 'Z') ? static_cast<unsigned char>(first + ('a' - 'A')) : first;
  const char* const end = hay.data() + (hay.size() - needle.size()) + 1;  // behind the last start
  auto next = [end](const char* from, unsigned char c) {
    const void* at = std::memchr(from, c, static_cast<size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
  };
  const char* a = next(hay.data(), first);
  const char* b = other != first ? next(hay.data(), other) : end;
  for (;;) {
    const char* at = std::min(a, b);
    if (at == end) return false;
    size_t k = 1;
    while (k < needle.size() &&
           Upper(static_cast<unsigned char>(at[k])) == Upper(static_cast<unsigned char>(needle[k])))
      ++k;
    if (k == needle.size()) return true;
    if (at == a)
      a = next(a + 1, first);
    else
      b = next(b + 1, other);
  }
}

}  // namespace

int WildMatch(std::string_view text, std::string_view pattern) { return Match<false>(text, pattern); }

int WildMatchFold(std::string_view text, std::string_view pattern) { return Match<true>(text, pattern); }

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
