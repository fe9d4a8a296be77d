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
#include "app/check.h"
#include "app/keywords.h"
#include "app/list.h"
#include "app/options.h"
#include "app/outbound_check.h"
#include "app/summary.h"
#include "bases/pkt_base.h"
#include "core/busy_registry.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/run_failures.h"
#include "core/run_figures.h"
#include "core/settings.h"
#include "core/settings_keywords.h"
#include "core/signals.h"
#include "core/sys_error.h"
#include "message/kludges.h"
#include "msgapi/msgapi.h"
#include "outbound/move_record.h"
#include "outbound/node_hold.h"
#include "outbound/outbound_settings.h"
#include "outbound/pkt.h"
#include "outbound/settle.h"
#include "outbound/unpack.h"
#include "recovery/recovery.h"
#include "rules/action.h"
#include "rules/do_list.h"
#include "rules/dry_run.h"
#include "scan/bad_messages.h"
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

// A failure of the start-up; --check, which goes on, shows it as one of its
// problems.
void StartUpFailed(const std::string& reason) {
  MarkFailure(reason);
  if (Run().check) Log().Level(200) << "  PROBLEM  " << reason << '\n';
}

// -u: a Squish or JAM TempMail base is opened for the unpacking, as the
// scan opens a ScanDir's base, and closed again afterwards.
void UnpackIntoTempMail(MsgBase& temp) {
  if (!temp.Open()) return;
  UnpackOutbound(temp);
  temp.Close();
}

// The move records beside every base the configuration names: a ScanDir's
// base, a Move or Copy target, the bad-mail base. A message moved from one
// base into another is settled by the next run that names either of them;
// the read-only modes say what a run would settle.
void SettleMovesOfNamedBases() {
  void (*settle)(MsgBase&) = Run().dryRun ? SayMoveRecords : SettleMoveRecord;
  for (auto& sd : ScanDirs().list) {
    if (sd->base != nullptr) settle(*sd->base);
    for (auto& group : sd->doLists)
      for (auto& action : group->actions)
        if (action->target) settle(*action->target);
  }
  if (BadMessages().base) settle(*BadMessages().base);
}

// The places a step log may name: every base and outbound directory the
// configuration names.
recovery::Places ConfiguredPlaces() {
  recovery::Places p;
  auto addBase = [&p](MsgBase* b) {
    if (b != nullptr && !b->BaseName().empty()) p.bases.push_back(b->BaseName());
  };
  for (auto& sd : ScanDirs().list) {
    addBase(sd->base);
    for (auto& group : sd->doLists)
      for (auto& action : group->actions) addBase(action->target.get());
  }
  addBase(BadMessages().base.get());
  addBase(OutboundCfg().tempMail.get());
  const OutboundSettings& o = OutboundCfg();
  if (o.HasOutbound()) {
    const std::string out = platform::StripTrailingSlash(o.outbound);
    p.dirs.push_back(out);
    for (const std::string& d : OutboundDirs()) p.dirs.push_back(d);
    // The zone directories beside it, made later by routes.
    p.dirs.push_back(out + ".");
  }
  if (o.HasApktDir()) p.dirs.push_back(o.apktDir);
  if (!o.fileInbound.empty()) p.dirs.push_back(platform::StripTrailingSlash(o.fileInbound));
  return p;
}

}  // namespace

std::string DefaultConfigPath() {
  const char* env = getenv("BRAVIK_CONFIG");
  if (env != nullptr && *env != '\0') return env;
  if (platform::FileExists("bravik.cfg")) return "bravik.cfg";
  return kSystemConfig;
}

void PrintBanner() { Log().Level(200) << '\n' << "Bravik " << kVersion << "  FidoNet netmail tracker and router\n"; }

void PrintUsage() {
  Console("\n");
  Console("Syntax: Bravik -c \"ConfigFile\"   - To select configuration file\n");
  Console("               -u                - Unpack outbound\n");
  Console("               -t                - Do ScanDir: with expired date of execution\n");
  Console("               -h | -?           - To get this text again\n");
  Console("               -n | --dry-run    - Show what would be done; change nothing\n");
  Console("               -q | --quiet      - Only errors and the total line on the console\n");
  Console("               --summary FILE    - Write the run's figures to FILE (JSON)\n");
  Console("               --explain [NAME]  - Dry run telling why each mask matched or not\n");
  Console("               --check           - Check the configuration and its directories\n");
  Console("               --list BASE       - List the messages of a base (read only)\n");
  Console("               --json            - With --check or --list: JSON\n");
  Console("               -V | --version    - Show the version and build\n");
  Console("               --help            - This text\n");
  Console("Exit status: 0 done, 1 something failed, 2 wrong command line, 255 start-up failure.\n");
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
    st.error = true;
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
      st.error = true;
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
    MarkFailure("the Squish and JAM library could not be opened");
    return 0;
  }
  if (!Run().configGiven && Run().configPath == "bravik.cfg") Run().configPath = DefaultConfigPath();
  // --check goes on after a failure, to report every problem it can find.
  const bool keepGoing = Run().check;
  bool ok = true;
  CheckPoint = kCheckReadConfig;
  Reader().setConfigPath(Run().configPath);
  Reader().KeepGoing(keepGoing);
  const unsigned failuresBefore = Failures().count;
  const int read = Reader().ReadConfig(Run().configPath, KeywordTable());
  Reader().KeepGoing(false);
  if (read != 0) {
    // The reader marked what it reported; a failure it did not mark (a
    // handler's own) still fails the start-up.
    if (Failures().count == failuresBefore)
      MarkFailure("the configuration '" + Run().configPath + "' could not be read");
    if (!keepGoing || Reader().filesRead().empty()) return 0;  // no file, nothing to check
    ok = false;
  }
  Log().Level(102) << "Configuration read from " << platform::MakeAbsolute(Run().configPath) << '\n';
  CheckPoint = kCheckAfterConfig;
  if (platform::RunsAsRoot())
    Log().Routine(100)
        << "Running as root: a new file in a directory of another user gets that directory's owner and group." << '\n';
  if (!OwnAddressSet()) {
    Console("Error. Own Address is not defined.\n");
    StartUpFailed("the own address (Address:) is not defined");
    if (!keepGoing) return 0;
    ok = false;
  }
  if (Cfg().forceIntl) Cfg().useOwnZone = true;
  // Rebuild the nodelist index when it is out of date, then load it.
  if (NodeListSet().LoadIndex() == 0) {
    StartUpFailed("the nodelist index could not be built or loaded");
    if (!keepGoing) return 0;
    ok = false;
  }
  // With -u the Outbound and TempMail are required; routing needs the
  // Outbound.
  const unsigned outboundBefore = Failures().count;
  if (!OutboundCheck()) {
    if (Failures().count == outboundBefore) StartUpFailed("the outbound settings are incomplete");
    if (!keepGoing) return 0;
    ok = false;
  }
  return ok ? 1 : 0;
}

void ExitHandler() {
  CheckPoint = kCheckExit;
  // The ScanDir records in list order, with their masks, actions, time
  // windows and bases.
  DestroyScanDirs();
  OwnAddrs().akas.clear();
  Passwords().clear();
  ReleaseHeldNodes();           // the nodes routed to (the scan stopped by exit)
  FinishMsgSerial();            // the serials reserved and not used
  recovery::Steps().Finish();   // the step log goes when nothing of it is open
  RemoveRegisteredBusyFlags();  // flags an interrupted step still held
  msgapi::CloseApi();
  if (!Run().dryRun) RecordLastRun();  // only after a complete start-up; never in a dry run
  MarkLogFinished();
  if (Log().IsOpen()) {
    Log().Routine(100) << "--- Bravik " << kVersion << " stopped." << '\n';
    Log().Close();
  }
}

int BravikMain(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);
  const CommandLine cl = ParseCommandLine(argc, argv);
  if (cl.outcome == CommandLine::Outcome::Version) {
    PrintVersion();
    return 0;
  }
  Log().SetQuiet(Run().quiet);
  // With --json the standard output is the JSON object alone (the banner and
  // the lines go to the error stream); a quiet run shows no banner.
  if (Run().json) Log().ConsoleToErrorStream(true);
  if (!Run().quiet) PrintBanner();
  switch (cl.outcome) {
    case CommandLine::Outcome::Wrong: PrintUsage(); return 2;
    case CommandLine::Outcome::Help: PrintUsage(); return 0;
    case CommandLine::Outcome::List: return ListBase(cl.listBase);
    default: break;
  }
  // The exit handler runs from atexit: what it touches must exist before it
  // is registered (and is never destroyed).
  Log();
  Cfg();
  Reader();
  Failures();
  atexit(ExitHandler);
  int status = Run().check ? CheckSetup() : RunOnce();
  if (!Run().check && !Run().summaryPath.empty() && !WriteSummary(Run().summaryPath, status)) {
    Log().Level(100) << "Unable to write the summary '" << Run().summaryPath << "'" << Because(errno) << '\n';
    MarkFailure("the summary '" + Run().summaryPath + "' could not be written");
    if (status == 0) status = 1;
  }
  ReportStatus(status);
  return status;
}

bool StartRecovery() { return recovery::Steps().Start(ConfiguredPlaces()) != 0; }

int RunOnce() {
  Figures().startSeconds = platform::SteadySeconds();
  if (!StartUp()) return -1;
  CheckPoint = kCheckRun;
  Run().startTime = platform::Now();
  if (Run().expired) Run().lastRunTime = 0;
  // What interrupted runs left undecided is settled before anything else
  // (the read-only modes only say what a run would settle).
  if (!StartRecovery()) return -1;
  if (Run().dryRun) {
    SayLeftRecords();
  } else {
    // MSGIDs and packet names never repeat those of earlier runs.
    UseSerialFile(platform::JoinPath(recovery::Steps().stateDir(), "msgserial"));
    SettleLeftRecords();  // records of an older version in the outbound
  }
  SettleMovesOfNamedBases();  // and beside the bases messages were moved from
  if (Run().unpackOnStart && OutboundCfg().tempMail) {
    if (Run().dryRun)
      Log().Level(200) << "would unpack the outbound into " << OutboundCfg().tempMail->BaseName() << '\n';
    else
      UnpackIntoTempMail(*OutboundCfg().tempMail);
  }
  // The failure that stopped the scan is marked where it happened; this
  // line only for a stop that marked none.
  const unsigned failuresBefore = Failures().count;
  if (ScanAll() == 0 && Failures().count == failuresBefore)
    MarkFailure("the scan stopped at a failure; the ScanDirs after it were not scanned");
  if (ExplainNameMissed()) MarkFailure("message '" + Run().explainName + "' was not found in any ScanDir");
  LogTotalLine();
  return Failures().count == 0 ? 0 : 1;
}
