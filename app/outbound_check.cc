// The check of the outbound settings after the configuration has been read.
#include "app/outbound_check.h"

#include "core/log_stream.h"
#include "core/settings.h"
#include "outbound/outbound_settings.h"
#include "rules/action.h"
#include "rules/do_list.h"
#include "scan/scan_dir.h"

namespace {

// Whether any Route or Poll action was configured.
bool HasOutboundAction() {
  for (const auto& sd : ScanDirs().list)
    for (const auto& group : sd->doLists)
      for (const auto& action : group->actions)
        if (action->type == ActionType::Route || action->type == ActionType::Poll) return true;
  return false;
}

}  // namespace

int OutboundCheck() {
  const OutboundSettings& s = OutboundCfg();
  if (Run().unpackOnStart) {
    if (!s.HasOutbound()) {
      Log().Level(100) << "Outbound directory not specified." << '\n';
      return 0;
    }
    if (!s.tempMail) {
      Log().Level(100) << "TempMail base not specified." << '\n';
      return 0;
    }
  }
  // Routed mail and polls need somewhere to go.
  if (!s.HasOutbound() && HasOutboundAction()) {
    Log().Level(100) << "Outbound directory not specified." << '\n';
    return 0;
  }
  return 1;
}
