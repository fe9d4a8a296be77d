/*
 * Reads a point list's boss address with the general address parser, then refuses what a boss
 * cannot be: a mask, a negated address or one with a nonzero point.
 */
#include <string>

#include "address/ftn_addr.h"
#include "address/nodelist_compile.h"

BossAddress ParseBossAddress(std::string_view text) {
  const std::string field(text);
  FTNAddr a;
  ParseAddr(a, field);
  BossAddress boss;
  const uint32_t tokens = (a.zone | a.net | a.node | a.point) & FTNAddr::kTokenMask;
  if (tokens != 0 || (a.zone & FTNAddr::Negated) != 0 || PartNumber(a.point) != 0) {
    boss.refused = true;
    return boss;
  }
  // A partial address such as "450/10" is not refused, only marked as not valid.
  boss.valid = !PartUndefined(a.zone) && !PartUndefined(a.net) && !PartUndefined(a.node);
  boss.zone = PartNumber(a.zone);
  boss.net = PartNumber(a.net);
  boss.node = PartNumber(a.node);
  return boss;
}
