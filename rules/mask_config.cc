#include "rules/mask_config.h"

#include <memory>

#include "address/ftn_addr.h"
#include "core/settings.h"
#include "rules/do_list.h"
#include "scan/scan_dir.h"

ScanDir* MaskScanDir() { return CurrentScanDir(); }

DoList* AppendGroup(ScanDir& sd) {
  sd.doLists.push_back(std::make_unique<DoList>());
  return sd.doLists.back().get();
}

unsigned MaskMaxAge(const ScanDir* sd) { return sd ? sd->MaxAge() : Cfg().maxAge; }

uint64_t MaskMaxAttachSize(const ScanDir* sd) {
  return sd ? sd->MaxAttachSize() : Cfg().maxAttachSize;
}

std::string_view MaskLoopStr(const ScanDir* sd) { return sd ? sd->LoopStr() : Cfg().loopStr; }

// No nodelist is read yet: '#' and '&' masks are refused when configured,
// so the queries below are never reached.
bool NodelistConfigured() { return false; }
bool NodelistListed(const FTNAddr&) { return false; }
bool NodelistInSegment(const FTNAddr&, const FTNAddr&) { return false; }
