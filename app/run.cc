// The run sequence.
#include "app/run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "address/nodelist.h"
#include "address/own_addresses.h"
#include "address/passwords.h"
#include "app/keywords.h"
#include "app/outbound_check.h"
#include "core/busy_registry.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/settings_keywords.h"
#include "core/signals.h"
#include "msgapi/msgapi.h"
#include "outbound/node_hold.h"
#include "outbound/outbound_settings.h"
#include "outbound/pkt.h"
#include "outbound/settle.h"
#include "outbound/unpack.h"
#include "scan/scan_all.h"
#include "scan/scan_dir.h"

namespace {

// Check points of the run sequence (each subsystem numbers its own steps).
enum : uint32_t {
  kCheckStartUp = 100,
  kCheckReadConfig = 101,
  kCheckAfterConfig = 102,
  kCheckRun = 103,
  kCheckExit = 104,
  kCheckOpenApi = 105,
};

void Console(const char* text) { Log().Level(200) << text; }

// -u: a Squish or JAM TempMail base is opened for the unpacking, as the
// scan opens a ScanDir's base, and closed again afterwards.
void UnpackIntoTempMail(MsgBase& temp) {
  if (!temp.Open()) return;
  UnpackOutbound(temp);
  temp.Close();
}

}  // namespace

void PrintBanner() { Log().Level(200) << '\n' << "Bravik " << kVersion << "  FidoNet netmail tracker and router\n"; }

void PrintUsage() {
  Console("\n");
  Console("Syntax: Bravik -c \"ConfigFile\"   - To select configuration file\n");
  Console("               -u                - Unpack outbound\n");
  Console("               -t                - Do ScanDir: with expired date of execution\n");
  Console("               -h | -?           - To get this text again\n");
}

int GetOpt(int argc, char** argv, const char* options, GetOptState& st) {
  const char* self = argc > 0 ? argv[0] : "bravik";
  if (st.position == 1) {
    if (st.index < argc && strcmp(argv[st.index], "-") == 0) {
      ++st.index;
      return '?';
    }
    if (st.index >= argc || argv[st.index][0] != '-' || argv[st.index][1] == '\0') return -1;
    if (strcmp(argv[st.index], "--") == 0) {
      ++st.index;
      return -1;
    }
  }
  const char* arg = argv[st.index];
  char letter = arg[st.position];
  const char* spec = letter == ':' ? nullptr : strchr(options, letter);
  bool last = arg[st.position + 1] == '\0';
  if (spec == nullptr) {
    Log().WriteError(std::string(self) + ": illegal option -- " + letter + "\n");
    if (last) {
      ++st.index;
      st.position = 1;
    } else {
      ++st.position;
    }
    return '?';
  }
  if (spec[1] == ':') {
    if (!last) {
      st.value = arg + st.position + 1;
      ++st.index;
    } else if (st.index + 1 >= argc) {
      Log().WriteError(std::string(self) + ": option requires an argument -- " + letter + "\n");
      ++st.index;
      st.position = 1;
      return '?';
    } else {
      st.value = argv[st.index + 1];
      st.index += 2;
    }
    st.position = 1;
    return letter;
  }
  if (last) {
    ++st.index;
    st.position = 1;
  } else {
    ++st.position;
  }
  st.value = nullptr;
  return letter;
}

void OutOfMemory() { CheckAlloc(nullptr); }

int StartUp() {
  CheckPoint = kCheckStartUp;
  InstallSignalHandlers();
  platform::InitTimeZone();
  Log().SetLogLevel(2);
  // The Squish and JAM library: interface version 1, default zone 0.
  CheckPoint = kCheckOpenApi;
  if (!msgapi::OpenApi(1, 0)) {
    Console(("Error. Unable to open the MSGAPI library, code: " + std::to_string(msgapi::LastError()) + "\n").c_str());
    return 0;
  }
  CheckPoint = kCheckReadConfig;
  Reader().setConfigPath(Run().configPath);
  if (Reader().ReadConfig(Run().configPath, KeywordTable()) != 0) return 0;
  CheckPoint = kCheckAfterConfig;
  if (!OwnAddressSet()) {
    Console("Error. Own Address is not defined.\n");
    return 0;
  }
  if (Cfg().forceIntl) Cfg().useOwnZone = true;
  // Rebuild the nodelist index when it is out of date, then load it.
  if (NodeListSet().LoadIndex() == 0) return 0;
  // With -u the Outbound and TempMail are required; routing needs the
  // Outbound.
  if (!OutboundCheck()) return 0;
  return 1;
}

void ExitHandler() {
  CheckPoint = kCheckExit;
  // The ScanDir records in list order, with their masks, actions, time
  // windows and bases.
  DestroyScanDirs();
  OwnAddrs().akas.clear();
  Passwords().clear();
  ReleaseHeldNodes();           // the nodes routed to (the scan stopped by exit)
  RemoveRegisteredBusyFlags();  // flags an interrupted step still held
  msgapi::CloseApi();
  RecordLastRun();  // only after a complete start-up
  MarkLogFinished();
  if (Log().IsOpen()) {
    Log().Level(100) << "--- Bravik " << kVersion << " stopped." << '\n';
    Log().Close();
  }
}

int BravikMain(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);
  PrintBanner();
  GetOptState opt;
  for (int c; (c = GetOpt(argc, argv, kOptionString, opt)) != -1;) {
    switch (c) {
      case 'c': Run().configPath = opt.value; break;
      case 'u': Run().unpackOnStart = true; break;
      case 't': Run().expired = true; break;
      default:  // 'h', '?' and every parser error
        PrintUsage();
        return 0;
    }
  }
  // The exit handler runs from atexit: what it touches must exist before it
  // is registered (and is never destroyed).
  Log();
  Cfg();
  Reader();
  atexit(ExitHandler);
  return RunOnce();
}

int RunOnce() {
  if (!StartUp()) return -1;
  CheckPoint = kCheckRun;
  Run().startTime = platform::Now();
  if (Run().expired) Run().lastRunTime = 0;
  SettleLeftRecords();  // what runs killed halfway left in the outbound
  if (Run().unpackOnStart && OutboundCfg().tempMail) UnpackIntoTempMail(*OutboundCfg().tempMail);
  ScanAll();  // its result is not looked at: a stopped scan still ends with 0
  return 0;
}
