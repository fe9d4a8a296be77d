// The check of the outbound settings after the configuration has been read.
#include "core/log_stream.h"
#include "core/settings.h"
#include "outbound/outbound_settings.h"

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
  return 1;
}
