// Matching one message against a mask: the address test and the count of
// matching control and tail lines. Mask::Compare and DoList::FindMatch are
// declared with their records.
#ifndef BRAVIK_RULES_MASK_MATCH_H_
#define BRAVIK_RULES_MASK_MATCH_H_

#include <cstdint>
#include <optional>
#include <string>

#include "address/ftn_addr.h"

struct cMSG;

// Tests a message address against a mask address: '@' in the zone part asks
// whether it is one of our addresses, '&' in the point part whether it lies
// under the net, hub or region of the mask, '#' in the zone part whether it
// is listed in the nodelist; anything else is AddrEqual. '!' inverts each.
// Returns 1 or 0. Allocates nothing.
int MatchAddr(const FTNAddr& addr, const FTNAddr& mask);

// The number of lines of `kludges` and then `vias` whose keyword and value
// both pass: a present pattern by MatchText, an absent one only when the
// field is absent or empty.
unsigned CountKludges(const cMSG& msg, const std::optional<std::string>& keywordPattern,
                      const std::optional<std::string>& valuePattern);

// Whether a count passes a body or kludge limit: no limit passes; a '!'
// limit L wants fewer than L, a plain one at least L.
bool LimitPasses(uint32_t limit, uint64_t n);

#endif  // BRAVIK_RULES_MASK_MATCH_H_
