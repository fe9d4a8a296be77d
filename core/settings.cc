// The process-wide settings and the reset registry.
#include "core/settings.h"

#include <vector>

volatile uint32_t CheckPoint = 0;

namespace {

struct GlobalState {
  Settings settings;
  RunState run;
  ScanDirLimits* currentLimits = nullptr;
};

// Never destroyed, so that the exit handler (run by atexit) can read it.
GlobalState& State() {
  static GlobalState* state = new GlobalState;
  return *state;
}

std::vector<ResetFn>& Resets() {
  static std::vector<ResetFn> fns;
  return fns;
}

void ResetSettings() {
  State() = GlobalState{};
  CheckPoint = 0;
}
[[maybe_unused]] const bool kRegistered = RegisterReset(ResetSettings);

}  // namespace

Settings& Cfg() { return State().settings; }
RunState& Run() { return State().run; }
ScanDirLimits* CurrentScanDirLimits() { return State().currentLimits; }
void SetCurrentScanDirLimits(ScanDirLimits* limits) { State().currentLimits = limits; }

bool RegisterReset(ResetFn fn) {
  Resets().push_back(fn);
  return true;
}

void ResetAllState() {
  for (ResetFn fn : Resets()) fn();
}
