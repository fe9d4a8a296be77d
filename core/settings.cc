// The process-wide settings.
#include "core/settings.h"

#include "core/config_reader.h"

volatile uint32_t CheckPoint = 0;

namespace {

struct GlobalState {
  Settings settings;
  RunState run;
};

// Never destroyed, so that the exit handler (run by atexit) can read it.
GlobalState& State() {
  static GlobalState* state = new GlobalState;
  return *state;
}

}  // namespace

void ResetSettings() {
  State() = GlobalState{};
  CheckPoint = 0;
}

Settings& Cfg() { return State().settings; }
RunState& Run() { return State().run; }
ScanDirLimits* CurrentScanDirLimits() { return Reader().place().limits; }
void SetCurrentScanDirLimits(ScanDirLimits* limits) { Reader().place().limits = limits; }
