// The check of the outbound settings after the configuration has been read.
#include "app/outbound_check.h"

#include "core/log_stream.h"
#include "core/platform.h"
#include "core/run_failures.h"
#include "core/settings.h"
#include "core/sys_error.h"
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

// A missing outbound is made at once, and said so: a typo in Outbound:
// shows in the first run instead of a directory the mailer never reads.
void CreateMissingOutbound(const std::string& dir) {
  if (platform::IsDirectory(dir)) return;
  if (Run().dryRun) {
    Log().Level(100) << "Outbound directory '" << dir << "' does not exist; a run would create it." << '\n';
    return;
  }
  if (platform::MakeDirs(dir))
    Log().Level(100) << "Outbound directory '" << dir << "' did not exist: created." << '\n';
  else
    Log().Level(100) << "Unable to create outbound directory '" << dir << "'" << Because(errno) << '\n';
  if (!platform::IsDirectory(dir)) MarkFailure("the outbound directory '" + dir + "' could not be created");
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
  if (s.HasOutbound()) CreateMissingOutbound(platform::StripTrailingSlash(s.outbound));
  return 1;
}
