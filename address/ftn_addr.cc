/*
 * Converts between address text and four flagged 32-bit parts, and matches two such values.
 * Parsing moves one cursor through zone, net, node and point, then Complete fills in or
 * invalidates parts according to which were given. The plain variant scans the same text with a
 * stricter test first, then lets the general parser set the value and move the cursor. Printing
 * writes part after part into one buffer.
 */
#include "address/ftn_addr.h"

#include "core/log_stream.h"

namespace {

constexpr uint32_t kMaxNumber = 65535;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One token at the cursor: a single-character token, a number (a value above
// 65535 gives NotGiven, its digits are still consumed), or NotGiven with
// nothing consumed.
uint32_t ReadToken(const char*& p) {
  static constexpr char kTokenChars[] = "*#%$@&";
  // Paired with kTokenChars by index, from '*' with Any to '&' with Downlink, so a new token needs
  // an entry at the same position in both.
  static constexpr uint32_t kTokenFlags[] = {FTNAddr::Any,        FTNAddr::Listed,  FTNAddr::RecipientAddr,
                                             FTNAddr::SenderAddr, FTNAddr::OwnAddr, FTNAddr::Downlink};
  for (int i = 0; kTokenChars[i]; ++i) {
    if (*p == kTokenChars[i]) {
      ++p;
      return kTokenFlags[i];
    }
  }
  if (!IsDigit(*p)) return FTNAddr::NotGiven;
  uint32_t value = 0;
  bool over = false;
  // The value saturates: "4294967746" must not wrap around to 450.
  for (; IsDigit(*p); ++p) {
    if (!over) {
      // Here value is at most 65535, so the result is at most 655359 and fits 32 bits.
      value = value * 10 + static_cast<uint32_t>(*p - '0');
      over = value > kMaxNumber;
    }
  }
  return over ? FTNAddr::NotGiven : value;
}

// Zone (separator ':') or net (separator '/'): taken only when a usable
// token is followed directly by the separator; else NotGiven and the cursor
// stays.
uint32_t ReadPrefixPart(const char*& p, char separator) {
  // Works on a copy so that a failed try can be repeated: in "450/10" the zone try reads 450,
  // finds '/' instead of ':', and the net try starts at 450 again.
  const char* q = p;
  uint32_t t = ReadToken(q);
  if (t == FTNAddr::NotGiven || t == FTNAddr::Downlink || *q != separator) {
    return FTNAddr::NotGiven;
  }
  p = q + 1;
  return t;
}

uint32_t ReadNode(const char*& p) {
  if (*p == '.') {
    // Consuming the dot keeps ParseAddr from reading a point without a node: "2:450/.5" leaves "5"
    // behind, and Complete rejects the net that has no node.
    ++p;
    return FTNAddr::NotGiven;
  }
  const char* start = p;
  uint32_t t = ReadToken(p);
  if (t == FTNAddr::Downlink) {
    p = start;
    return FTNAddr::NotGiven;
  }
  if (t == FTNAddr::NotGiven) return t;
  if (*p == '\0' || IsBlank(*p) || *p == '.' || *p == '@') return t;
  return FTNAddr::NotGiven;
}

void SkipWord(const char*& p) {
  while (static_cast<unsigned char>(*p) > 32) ++p;
}

void MakeInvalid(FTNAddr& a) { a = FTNAddr::Invalid(); }

// The completion rules, in their fixed order.
void Complete(FTNAddr& a, const char*& p) {
  constexpr uint32_t NG = FTNAddr::NotGiven;
  const bool zoneNG = a.zone & NG, netNG = a.net & NG, pointNG = a.point & NG;
  // "*" alone means *:*/*.*, "#" alone #:#/#.# and so on.
  if ((a.node & FTNAddr::kTokenMask) && zoneNG && netNG && pointNG) {
    a.zone = a.net = a.point = a.node;
  }
  // In "2:*" no '/' follows the star, so it was read as the node and the net is absent. The rest
  // of the word is skipped to leave the cursor where a next address may begin.
  if (!(a.zone & NG) && (a.net & NG)) {
    MakeInvalid(a);
    SkipWord(p);
  }
  if (!(a.net & NG) && (a.node & NG)) {
    MakeInvalid(a);
    SkipWord(p);
  }
  if (*p == '@') SkipWord(p);  // the domain is not kept
  if (static_cast<unsigned char>(*p) > 32) {
    MakeInvalid(a);
    SkipWord(p);
  }
  // Must come before the point rule below, which tests zone and net: "450/%" gets its zone here
  // and only then point 0.
  if ((a.node & FTNAddr::RecipientAddr) && !(a.point & FTNAddr::RecipientAddr)) {
    a.zone = a.net = FTNAddr::RecipientAddr;
  }
  // 2:450/10 and 2:450/* mean the node itself, point 0.
  if (a.point == NG && a.zone != NG && a.net != NG && a.node != NG) a.point = 0;
}

// Prints one part; returns the end of the text written.
char* FormatPart(uint32_t part, char* out) {
  if (part & FTNAddr::Negated) *out++ = '!';
  char token = 0;
  if (part & FTNAddr::Any)
    token = '*';
  else if (part & FTNAddr::NotGiven)
    token = '?';
  else if (part & FTNAddr::Listed)
    token = '#';
  else if (part & FTNAddr::SenderAddr)
    token = '$';
  else if (part & FTNAddr::RecipientAddr)
    token = '%';
  else if (part & FTNAddr::OwnAddr)
    token = '@';
  else if (part & FTNAddr::Downlink)
    token = '&';
  if (token) {
    *out++ = token;
    return out;
  }
  char digits[8];
  int n = 0;
  unsigned v = PartNumber(part);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *out++ = digits[--n];
  return out;
}

// Flags other than Any are ignored, so a '#' or NotGiven part made by ParseAddr compares as the
// number 0.
bool PartsMatch(uint32_t a, uint32_t b) {
  return (a & FTNAddr::Any) || (b & FTNAddr::Any) || PartNumber(a) == PartNumber(b);
}

}  // namespace

int ParseAddr(FTNAddr& a, const char*& cursor) {
  const char*& p = cursor;
  // Tested before blanks are skipped, so a text of spaces alone returns 1 with the invalid value.
  if (*p == '\0') {
    MakeInvalid(a);
    return 0;
  }
  while (*p == ' ') ++p;
  const bool negated = *p == '!';
  if (negated) ++p;
  a.zone = ReadPrefixPart(p, ':');
  a.net = ReadPrefixPart(p, '/');
  a.node = ReadNode(p);
  if (*p == '.') {
    ++p;
    a.point = ReadToken(p);
  } else {
    a.point = FTNAddr::NotGiven;
  }
  Complete(a, p);
  // Set after Complete, which compares the zone with NotGiven exactly and may overwrite it: set
  // earlier, the bit would give "!450/10" point 0 and be lost in "!2:*".
  if (negated) a.zone |= FTNAddr::Negated;
  return 1;
}

int ParseAddr(FTNAddr& a, const char* const& text) {
  const char* p = text;
  return ParseAddr(a, p);
}

bool ParsePlainAddr(FTNAddr& a, const char*& cursor) {
  const char* q = cursor;
  while (*q == ' ') ++q;
  // Only digits and separators, every number at most 65535; a domain may
  // follow. Anything else is not an address a remote system may give us.
  bool plain = IsDigit(*q);
  // This scan is what rejects "2:450/10.70000", which ParseAddr takes as point 0. The loop ends at
  // the first number above 65535, so run cannot overflow.
  uint32_t run = 0;
  for (; plain && static_cast<unsigned char>(*q) > 32 && *q != '@'; ++q) {
    if (IsDigit(*q)) {
      run = run * 10 + static_cast<uint32_t>(*q - '0');
      plain = run <= kMaxNumber;
    } else if (*q == ':' || *q == '/' || *q == '.') {
      run = 0;
    } else {
      plain = false;
    }
  }
  // Runs even when the scan failed, because the cursor must pass the text either way. The part
  // tests then catch "450/10", whose characters are plain but whose zone is NotGiven.
  const int nonEmpty = ParseAddr(a, cursor);
  if (!nonEmpty || !plain || !PartPlain(a.zone) || !PartPlain(a.net) || !PartPlain(a.node) || !PartPlain(a.point)) {
    MakeInvalid(a);
    return false;
  }
  return true;
}

size_t FormatAddr(const FTNAddr& a, char* buf) {
  char* out = FormatPart(a.zone, buf);
  *out++ = ':';
  out = FormatPart(a.net, out);
  *out++ = '/';
  out = FormatPart(a.node, out);
  if (a.point != 0 && !(a.point & FTNAddr::NotGiven)) {
    *out++ = '.';
    out = FormatPart(a.point, out);
  }
  *out = '\0';
  return static_cast<size_t>(out - buf);
}

const char* FormatAddr(const FTNAddr& a) {
  static char buf[kAddrTextSize];
  FormatAddr(a, buf);
  return buf;
}

int IsValid(const FTNAddr& a) { return (a.zone & a.net & a.node & a.point & FTNAddr::NotGiven) ? 0 : 1; }

int IsMask(const FTNAddr& a) {
  constexpr uint32_t kMaskFlags = FTNAddr::kFlagMask & ~FTNAddr::NotGiven;
  return ((a.zone | a.net | a.node | a.point) & kMaskFlags) ? 1 : 0;
}

int AddrEqual(const FTNAddr& a, const FTNAddr& b) {
  const bool match = PartsMatch(a.zone, b.zone) && PartsMatch(a.net, b.net) && PartsMatch(a.node, b.node) &&
                     PartsMatch(a.point, b.point);
  const bool negA = a.zone & FTNAddr::Negated, negB = b.zone & FTNAddr::Negated;
  return (match != (negA != negB)) ? 1 : 0;
}

LogStream& operator<<(LogStream& log, const FTNAddr& a) {
  char buf[kAddrTextSize];
  FormatAddr(a, buf);
  return log << static_cast<const char*>(buf);
}
