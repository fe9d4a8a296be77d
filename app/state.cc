/*
 * Returns the process to its starting state by running the subsystems' resets in one fixed
 * sequence, from the scan records down to the settings, log and platform layer.
 */
#include "app/state.h"

#include "address/nodelist.h"
#include "address/own_addresses.h"
#include "address/passwords.h"
#include "app/keywords.h"
#include "core/busy_registry.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/run_failures.h"
#include "core/run_figures.h"
#include "core/settings.h"
#include "core/signals.h"
#include "message/kludges.h"
#include "msgapi/msgapi.h"
#include "outbound/attached_files.h"
#include "outbound/outbound_settings.h"
#include "outbound/pkt.h"
#include "recovery/recovery.h"
#include "rules/dry_run.h"
#include "rules/mask.h"
#include "rules/mask_search.h"
#include "scan/bad_messages.h"
#include "scan/scan_dir.h"

void ResetAllState() {
  // The records first: a ScanDir owns its base, which may hold an area of
  // the library.
  ResetScanDirs();
  ResetDryRun();
  ResetFailures();
  ResetFigures();
  ResetBadMessages();
  ResetGrouping();
  ResetMaskSearch();
  ResetOutboundSettings();
  ResetPktState();
  recovery::ResetRecovery();
  ResetAttachSettings();
  ResetPasswords();
  ResetOwnAddresses();
  ResetNodeLists();
  msgapi::ResetApiState();
  ResetMsgSerial();
  ResetBusyRegistry();
  ResetSignals();
  ResetReader();
  // Settings and log go near the end, so the resets above still run with both in place.
  ResetSettings();
  ResetLog();
  platform::ResetPlatform();
  // Has to come after ResetReader: the table is given to the reader as that reset left it, ready
  // for the next configuration.
  Reader().UseKeywords(KeywordTable());
}
