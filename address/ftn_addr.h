// FTN addresses and address masks.
//
// One value type holds both a plain address (2:450/10.1) and a mask with
// wildcard tokens (2:450/*, #, !2:*/*). Each of the four parts is a 32-bit
// word: the number in bits 0..15, one token flag in bits 24..30, and in the
// zone part the negation bit 31.
#ifndef BRAVIK_ADDRESS_FTN_ADDR_H_
#define BRAVIK_ADDRESS_FTN_ADDR_H_

#include <cstddef>
#include <cstdint>
#include <string>

class LogStream;

struct FTNAddr {
  // Flag bits of a part.
  static constexpr uint32_t Negated = 0x80000000;        // '!' (zone part only)
  static constexpr uint32_t Any = 0x40000000;            // '*'
  static constexpr uint32_t Listed = 0x20000000;         // '#'
  static constexpr uint32_t NotGiven = 0x10000000;       // absent or invalid, printed '?'
  static constexpr uint32_t SenderAddr = 0x08000000;     // '$'
  static constexpr uint32_t RecipientAddr = 0x04000000;  // '%'
  static constexpr uint32_t OwnAddr = 0x02000000;        // '@'
  static constexpr uint32_t Downlink = 0x01000000;       // '&' (point part only)
  static constexpr uint32_t kNumberMask = 0x0000FFFF;
  static constexpr uint32_t kFlagMask = 0xFF000000;
  // Every token flag, without Negated and NotGiven.
  static constexpr uint32_t kTokenMask = Any | Listed | SenderAddr | RecipientAddr | OwnAddr | Downlink;

  // A new value is the zero value 0:0/0.0.
  uint32_t zone = 0;
  uint32_t net = 0;
  uint32_t node = 0;
  uint32_t point = 0;

  // The invalid value: all four parts exactly NotGiven.
  static constexpr FTNAddr Invalid() { return FTNAddr{NotGiven, NotGiven, NotGiven, NotGiven}; }
  // A plain address.
  static constexpr FTNAddr Make(uint16_t z, uint16_t n, uint16_t f, uint16_t p = 0) { return FTNAddr{z, n, f, p}; }

  // The four parts in the order zone, net, node, point.
  uint32_t& part(int i) { return i == 0 ? zone : i == 1 ? net : i == 2 ? node : point; }
  uint32_t part(int i) const { return i == 0 ? zone : i == 1 ? net : i == 2 ? node : point; }

  // Exact equality of all four words (flags included); AddrEqual is the
  // matching comparison.
  friend constexpr bool operator==(const FTNAddr&, const FTNAddr&) = default;
};
static_assert(sizeof(FTNAddr) == 16, "FTNAddr is a 16-byte value");

// The number of a part: its low 16 bits. A NotGiven part counts as 0.
constexpr unsigned PartNumber(uint32_t part) { return part & FTNAddr::kNumberMask; }
// The number of a part wherever a number is shown or tested for 0 (FMPT,
// TOPT, point directories, packet header points): 0 when NotGiven.
constexpr unsigned GivenNumber(uint32_t part) { return (part & FTNAddr::NotGiven) ? 0 : (part & FTNAddr::kNumberMask); }
// Whether a part is absent (carries the NotGiven bit).
constexpr bool PartUndefined(uint32_t part) { return (part & FTNAddr::NotGiven) != 0; }
// Whether a part is a plain number (no flag bit at all).
constexpr bool PartPlain(uint32_t part) { return (part & FTNAddr::kFlagMask) == 0; }

// Parses an address or address mask at the cursor (a NUL-terminated string)
// into `a` and advances the cursor behind the parsed text. Returns 1 when
// the text was non-empty (the value may still be invalid), 0 for an empty
// text (the value is then the invalid value).
//   "*" -> *:*/*.*   "2:450/10" -> 2:450/10.0   "450/10" -> ?:450/10.?
//   "2:450/%" -> %:%/%.0   "2:*" and "2:450/" -> invalid
int ParseAddr(FTNAddr& a, const char*& cursor);
// The same on a whole text whose end is not needed (a temporary pointer such
// as s.c_str() binds here; a pointer variable binds to the cursor form).
int ParseAddr(FTNAddr& a, const char* const& text);
inline int ParseAddr(FTNAddr& a, const std::string& text) { return ParseAddr(a, text.c_str()); }

// Parses an address that a remote system wrote (INTL, MSGID, origin line,
// packet and message headers). Only plain numbers 0..65535 are accepted, in
// the form zone:net/node[.point], optionally followed by "@domain"; tokens,
// '!', partial forms and out-of-range numbers give the invalid value and
// false. The cursor is advanced as by ParseAddr.
bool ParsePlainAddr(FTNAddr& a, const char*& cursor);
inline bool ParsePlainAddr(FTNAddr& a, const std::string& text) {
  const char* p = text.c_str();
  return ParsePlainAddr(a, p);
}

// Longest printed address, "!65535:65535/65535.65535", plus the NUL.
inline constexpr size_t kAddrTextSize = 32;

// Prints an address into one shared buffer that the next call overwrites:
// "2:450/10", "2:450/10.1", "!2:*/*", "?:?/79". Allocates nothing.
const char* FormatAddr(const FTNAddr& a);
// Prints into the caller's buffer (at least kAddrTextSize bytes); returns
// the length. Allocates nothing.
size_t FormatAddr(const FTNAddr& a, char* buf);

// 1 when not all four parts carry NotGiven, else 0.
int IsValid(const FTNAddr& a);
// 1 when any part carries a flag other than NotGiven (a token or '!').
int IsMask(const FTNAddr& a);
// 1 when the two values match: per part, either carries Any or the low 16
// bits are equal; the result is inverted when exactly one of them carries
// Negated. Allocates nothing.
int AddrEqual(const FTNAddr& a, const FTNAddr& b);

// The log item for an address: its FormatAddr text.
LogStream& operator<<(LogStream& log, const FTNAddr& a);

#endif  // BRAVIK_ADDRESS_FTN_ADDR_H_
