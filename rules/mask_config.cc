/*
 * Passes the mask code's questions on to the ScanDir, the global settings and the nodelist, so
 * that the mask code needs none of them directly.
 */
#include "rules/mask_config.h"

#include <memory>

#include "address/ftn_addr.h"
#include "address/nodelist.h"
#include "core/settings.h"
#include "rules/do_list.h"
#include "scan/scan_dir.h"

ScanDir* MaskScanDir() { return CurrentScanDir(); }

DoList* AppendGroup(ScanDir& sd) {
  // Held by unique_ptr, so the returned pointer stays good when the list grows.
  sd.doLists.push_back(std::make_unique<DoList>());
  return sd.doLists.back().get();
}

unsigned MaskMaxAge(const ScanDir* sd) { return sd ? sd->MaxAge() : Cfg().maxAge; }

uint64_t MaskMaxAttachSize(const ScanDir* sd) { return sd ? sd->MaxAttachSize() : Cfg().maxAttachSize; }

std::string_view MaskLoopStr(const ScanDir* sd) { return sd ? sd->LoopStr() : Cfg().loopStr; }

bool NodelistConfigured() { return NodeListSet().count() > 0; }

bool NodelistListed(const FTNAddr& addr) { return LookupAddr(addr) != kNotListed; }

// Any result of InSegment other than 1 counts as no.
bool NodelistInSegment(const FTNAddr& addr, const FTNAddr& mask) { return InSegment(addr, mask) == 1; }
