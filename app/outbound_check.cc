// The check of the outbound settings after the configuration has been read.
#include "app/outbound_check.h"

#include <cerrno>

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

// A missing outbound is made only when CreateMissingBase says so: a typo in
// Outbound: stops the first run instead of filling a directory the mailer
// never reads. 0 after saying why the run cannot start.
int CreateMissingOutbound(const std::string& dir) {
  // --check names a missing outbound among the other problems.
  if (platform::IsDirectory(dir) || Run().check) return 1;
  if (!Cfg().createMissingBase) {
    const bool exists = platform::Stat(dir).exists;
    Log().Level(100) << "Outbound directory '" << dir << "'"
                     << (exists ? " is not a directory." : " does not exist; CreateMissingBase creates a missing one.")
                     << '\n';
    MarkFailure("the outbound directory '" + dir + (exists ? "' is not a directory" : "' does not exist"));
    return 0;
  }
  if (Run().dryRun) {
    Log().Level(100) << "Outbound directory '" << dir << "' does not exist; a run would create it." << '\n';
    return 1;
  }
  if (platform::MakeDirs(dir)) {
    Log().Level(100) << "Outbound directory '" << dir << "' did not exist: created." << '\n';
    return 1;
  }
  const int err = errno;
  Log().Level(100) << "Unable to create outbound directory '" << dir << "'" << Because(err) << '\n';
  MarkFailure("the outbound directory '" + dir + "' could not be created");
  return 0;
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
  if (s.HasOutbound()) return CreateMissingOutbound(platform::StripTrailingSlash(s.outbound));
  return 1;
}
