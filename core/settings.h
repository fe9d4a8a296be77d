// The process-wide state of a run: the global settings of the keyword table
// and the run sequence's own values. Set while the configuration is read,
// read-only afterwards. ResetAllState() (app/state.h) starts afresh.
#ifndef BRAVIK_CORE_SETTINGS_H_
#define BRAVIK_CORE_SETTINGS_H_

#include <cstdint>
#include <ctime>
#include <string>

inline constexpr const char* kVersion = "2.05.b4/OS2";

enum class PointCheck { Never = 0, Hard = 1, Soft = 2 };

// How much of a run a power cut may take back (Durability:): nothing is
// synced; the data and the step log are synced once per batch of steps
// (group commit); or after every step.
enum class Durability { None, Batch, Message };

// Global values of the keyword table.
struct Settings {
  std::string sysopName;
  std::string nodelistPath;
  bool useOwnZone = false;
  bool forceIntl = false;
  std::string loopStr;    // global loop string
  unsigned maxAge = 0;    // days, 0 = not set
  bool logIgnore = true;  // NoLogIgnore turns it off
  int utcOffset = 99;     // hours, 99 = not set
  std::string origin;
  bool originSet = false;
  std::string tearline;
  bool tearlineSet = false;
  bool createMissingBase = false;
  uint64_t maxAttachSize = 0;  // bytes, 0 = not set
  bool useNewVia = false;
  bool setViaAlways = false;
  bool softCheckInNodelists = false;
  PointCheck checkPoints = PointCheck::Never;
  std::string logFileName;               // LogFile:, empty when not given
  std::string lastRunFileName;           // logFileName + ".lastrun" (the last-run record)
  std::string indexFile = "bravik.ndl";  // IndexFile:, the nodelist index
  Durability durability = Durability::Batch;
  bool durabilitySet = false;
  std::string stateDir;  // StateDir:, empty: beside the log file (or the configuration)
};
Settings& Cfg();

// The per-ScanDir values of LoopStr:, MaxAge: and MaxAttachSize: (empty or
// 0 = not set). The ScanDir record owns one; while no ScanDir: has been read
// the keywords set the global values of Settings instead.
struct ScanDirLimits {
  std::string loopStr;
  unsigned maxAge = 0;
  uint64_t maxAttachSize = 0;
};
// The limits of the current ScanDir, nullptr before the first ScanDir: line
// (the reader's ParsePlace; the ScanDir: handler sets it to the record it
// creates).
ScanDirLimits* CurrentScanDirLimits();
void SetCurrentScanDirLimits(ScanDirLimits* limits);

// State of the run sequence.
struct RunState {
  std::string configPath = "bravik.cfg";  // -c; `-c ""` names no file
  bool configGiven = false;               // -c was given (else the search of app/run.h)
  bool unpackOnStart = false;             // -u
  time_t startTime = 0;                   // both halves of StartTime
  time_t lastRunTime = 0;                 // the last-run record read at LogFile: (0 with -t)
  bool expired = false;                   // -t
  // The operator's modes: they read, and change nothing (see app/options).
  bool dryRun = false;      // -n, --dry-run, and with --explain and --check
  bool explain = false;     // --explain [NAME]
  std::string explainName;  // one message as the log names it, or all
  bool check = false;       // --check
  bool quiet = false;       // -q, --quiet: only errors and the total line on the console
  std::string summaryPath;  // --summary FILE: the run's figures as JSON
  bool json = false;        // --json: --check or --list in JSON
};
RunState& Run();

// Number of the step the program is in; read only by the crash handler.
extern volatile uint32_t CheckPoint;

// Back to the state before the configuration was read (ResetAllState in
// app/state.h calls every subsystem's reset).
void ResetSettings();

#endif  // BRAVIK_CORE_SETTINGS_H_
