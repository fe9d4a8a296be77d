// The core's keyword handlers.
#include "core/settings_keywords.h"

#include <cerrno>

#include "core/ascii.h"
#include "core/config_reader.h"
#include "core/file_utils.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/sys_error.h"

namespace {

constexpr size_t kMaxTextLength = 70;  // of Origin: and Tearline:

// Reports the error and hands back -1, so a handler can refuse a line in one return statement.
int Fail(const char* message) {
  Reader().ConfigError(message);
  return -1;
}

// The flag itself tells whether the keyword was met before, which works only for settings that
// start as false.
int SetSwitch(bool& flag, const char* repeated) {
  if (flag) return Fail(repeated);
  flag = true;
  return 0;
}

// Origin: and Tearline: share their checks.
int SetText(std::string& text, bool& set, const char* repeated, const char* missing, const char* tooLong) {
  if (set) return Fail(repeated);
  const std::string& p = Reader().GetParameter();
  if (p.empty()) return Fail(missing);
  // Counted in bytes: 70 pass, 71 are refused. A refused text leaves both the old value and the
  // set mark alone, so a later line can still give it.
  if (p.size() > kMaxTextLength) return Fail(tooLong);
  text = p;
  set = true;
  return 0;
}

}  // namespace

// ---- Log ------------------------------------------------------------------------

std::string LastRunFileName(const std::string& logFile) { return logFile + ".lastrun"; }

namespace {

// The modification time of a file: 1 with the time, 1 with 0 when the file
// does not exist, 0 after the failure line.
int ModificationTime(const std::string& name, time_t& mtime) {
  platform::FileInfo info = platform::Stat(name);
  mtime = info.exists ? info.mtime : 0;
  // ENOTDIR means that a part of the path is not a directory, so the file cannot exist either.
  // Both cases count as an answer, with time 0, and not as a failure.
  if (info.exists || errno == ENOENT || errno == ENOTDIR) return 1;
  Log().Level(100) << "Unable to get time from file '" << name << "'" << Because(errno) << '\n';
  return 0;
}

}  // namespace

int LoadLastRunTime(const std::string& logFile) {
  const std::string record = LastRunFileName(logFile);
  if (!ModificationTime(record, Run().lastRunTime)) return 0;
  // A time of 0 could also belong to an existing record, so existence is asked separately. Only a
  // missing record lets the log file's own time count.
  if (platform::Stat(record).exists) return 1;
  return ModificationTime(logFile, Run().lastRunTime);
}

void RecordLastRun() {
  const std::string& name = Cfg().lastRunFileName;
  if (name.empty() || Run().startTime == 0) return;          // no log, or start-up did not finish
  platform::File f = platform::OpenForWriting(name, false);  // never through a link
  const bool written = f.IsOpen() && f.Write("Start of the last complete run of Bravik: this file's time.\n");
  // Close comes first in the condition, so it is called even when the write failed. The times are
  // set last, because writing to the file would move its modification time to now.
  if (!f.Close() || !written || !platform::SetFileTimes(name, Run().startTime, Run().startTime)) {
    Log().Level(100) << "Unable to set modification time for file '" << name << "'. Errno: " << ErrnoText(errno)
                     << '\n';
  }
}

// A second LogFile: line is refused, since the first one has already set the file names and
// started the log.
int LogFileHandler() {
  if (!Cfg().logFileName.empty()) return Fail("Log file already defined.");
  std::string name = platform::NormalizePath(Reader().GetParameter());
  if (name.empty()) return Fail("Missed parameter: Log file name.");
  Cfg().logFileName = name;
  Cfg().lastRunFileName = LastRunFileName(name);
  // This must come before the log is opened and written to: the log's modification time may serve
  // as the last run time, and new lines would change it. The failure is already logged by
  // ModificationTime, so Fail is not called.
  if (!LoadLastRunTime(name)) return -1;
  if (!Run().dryRun) Log().Open(name);  // a dry run writes no log
  Log().Routine(100) << "--- Bravik " << kVersion << " started." << '\n';
  return 0;
}

int LogLevelHandler() {
  // Here -1 stands for "not set yet", so an explicit level 0 also counts as set and a second line
  // is refused.
  if (LogLevel() != -1) return Fail("LogLevel already set.");
  long v = Reader().GetNumber16();
  if (v < 0) return Fail("Parameter must be a number between 0 and 65535.");
  Log().SetLogLevel(static_cast<unsigned>(v));
  LogLevel() = static_cast<int>(v);
  return 0;
}

// ---- Names and paths -----------------------------------------------------------

int IndexFileHandler() {
  const std::string& p = Reader().GetParameter();
  if (p.empty()) return Fail("Missed parameter: Index file name.");
  // There is no check for a repeated line: the last IndexFile: wins, and without one the default
  // name from Settings stays.
  Cfg().indexFile = platform::NormalizePath(p);
  return 0;
}

int NodelistPathHandler() {
  std::string p = platform::NormalizePath(Reader().GetParameter());
  if (p.empty()) return Fail("Missed parameter: Nodelists path.");
  // The directory must exist when the line is read. A refused path leaves the earlier value in
  // place, and a later valid line replaces it.
  if (!DirExists(p)) return Fail("Directory not found.");
  Cfg().nodelistPath = p;
  return 0;
}

int DurabilityHandler() {
  // The separate mark is needed because the default is Batch: the value alone cannot show whether
  // the keyword was given.
  if (Cfg().durabilitySet) return Fail("Durability already set.");
  const std::string& p = Reader().GetParameter();
  if (p.empty()) return Fail("Missed parameter: none, batch or message.");
  if (EqualNoCase(p, "NONE"))
    Cfg().durability = Durability::None;
  else if (EqualNoCase(p, "BATCH"))
    Cfg().durability = Durability::Batch;
  else if (EqualNoCase(p, "MESSAGE"))
    Cfg().durability = Durability::Message;
  else
    return Fail("Unknown durability: none, batch or message.");
  // Reached only after a known word, so an unknown one does not use up the keyword.
  Cfg().durabilitySet = true;
  return 0;
}

int StateDirHandler() {
  if (!Cfg().stateDir.empty()) return Fail("StateDir already defined.");
  // The directory is stored without a trailing slash. Unlike NodelistPath:, nothing here asks
  // whether it exists.
  std::string p = platform::StripTrailingSlash(platform::NormalizePath(Reader().GetParameter()));
  if (p.empty()) return Fail("Missed parameter: State directory.");
  Cfg().stateDir = p;
  return 0;
}

int SysopNameHandler() {
  const std::string& p = Reader().GetParameter();
  if (p.empty()) return Fail("Missed parameter: Sysop name.");
  Cfg().sysopName = p;
  return 0;
}

// ---- Switches --------------------------------------------------------------------

int UseOwnZoneHandler() { return SetSwitch(Cfg().useOwnZone, "UseOwnZone already set."); }
int ForceIntlHandler() { return SetSwitch(Cfg().forceIntl, "ForceINTL already set."); }
int CreateMissingBaseHandler() { return SetSwitch(Cfg().createMissingBase, "CreateMissingBase already set."); }
int UseNewViaHandler() { return SetSwitch(Cfg().useNewVia, "NewVIA already set."); }
int SetViaAlwaysHandler() { return SetSwitch(Cfg().setViaAlways, "SetViaAlways already set."); }
int SoftCheckInNodelistsHandler() { return SetSwitch(Cfg().softCheckInNodelists, "SoftCheckInNodelists already set."); }

int NoLogIgnoreHandler() {
  // This switch starts as true and is turned off, so SetSwitch does not fit: false is the sign of
  // a repeated line.
  if (!Cfg().logIgnore) return Fail("NoLogIgnore already set.");
  Cfg().logIgnore = false;
  return 0;
}

// ---- Global or per ScanDir --------------------------------------------------------

int LoopStrHandler() {
  ScanDirLimits* sd = CurrentScanDirLimits();
  // The place in the configuration decides: before the first ScanDir: the global value is set,
  // after it the value of the current ScanDir. The reference lets the checks and the assignment
  // below serve both.
  std::string& target = sd ? sd->loopStr : Cfg().loopStr;
  if (!target.empty()) {
    return Fail(sd ? "Loop string for this ScanDir already defined." : "Loop string already defined.");
  }
  const std::string& p = Reader().GetParameter();
  // An empty string means "not set" in both places, so it cannot be accepted as a value.
  if (p.empty()) return Fail("Missed parameter: Loop string.");
  target = p;
  return 0;
}

int MaxAgeHandler() {
  ScanDirLimits* sd = CurrentScanDirLimits();
  unsigned& target = sd ? sd->maxAge : Cfg().maxAge;
  // Each ScanDir has its own value, so MaxAge: may appear once globally and once more for every
  // ScanDir.
  if (target != 0) return Fail(sd ? "MaxAge for this ScanDir already defined." : "Global MaxAge already defined.");
  long v = Reader().GetNumber16();
  // 0 is refused along with bad numbers, because a stored 0 means "not set" and would let a second
  // line through.
  if (v < 1) return Fail("Parameter must be a number between 1 and 65535.");
  target = static_cast<unsigned>(v);
  return 0;
}

int MaxAttachSizeHandler() {
  ScanDirLimits* sd = CurrentScanDirLimits();
  uint64_t& target = sd ? sd->maxAttachSize : Cfg().maxAttachSize;
  if (target != 0) {
    return Fail(sd ? "MaxAttachSize for this ScanDir already defined." : "Global MaxAttachSize already defined.");
  }
  // Read with GetNumber and not GetNumber16, as a size in bytes may well exceed 65535. Again 0 is
  // kept for "not set".
  long long v = Reader().GetNumber();
  if (v < 1) return Fail("Parameter must be a number great than 0.");
  target = static_cast<uint64_t>(v);
  return 0;
}

// ---- Texts and modes ---------------------------------------------------------------

// "+3", "-12", "12"; a sign alone is 0.
int UtcHandler() {
  // 99 lies outside the accepted range of -12 to 12, so no valid offset can be taken for "not
  // set".
  if (Cfg().utcOffset != 99) return Fail("UTC offset already defined.");
  std::string_view w = Reader().GetToken();
  if (w.empty()) return Fail("Missed UTC offset");
  // The sign is noted before it is cut off, as the digits are read without it.
  bool negative = w[0] == '-';
  if (w[0] == '+' || w[0] == '-') w.remove_prefix(1);
  // Digits only, before any arithmetic on them.
  if (!IsNumber(w)) return Fail("UTC offset must be a number between -12 and +12.");
  int value = 0;
  for (char c : w) {
    // Digits stop being added once the value is above 12, so a long number cannot overflow: "9999"
    // goes 9, 99 and stays at 99, which is refused below. Leading zeros do no harm: "0012" gives
    // 12.
    if (value <= 12) value = value * 10 + (c - '0');
  }
  if (value > 12) return Fail("UTC offset must be a number between -12 and +12.");
  Cfg().utcOffset = negative ? -value : value;
  return 0;
}

int OriginHandler() {
  return SetText(Cfg().origin, Cfg().originSet, "Origin already defined.", "Missed parameter: Origin string.",
                 "Origin string too long. Max Origin length is a 70 characters.");
}

int TearlineHandler() {
  return SetText(Cfg().tearline, Cfg().tearlineSet, "Tearline already defined.", "Missed parameter: Tearline string.",
                 "Tearline string too long. Max Tearline length is a 70 characters.");
}

// A repeated line is allowed and the last valid mode wins; an unknown word leaves the mode as it
// was.
int CheckPointsHandler() {
  const std::string& p = Reader().GetParameter();
  if (p.empty()) return Fail("Missed parameter: <mode>.");
  if (EqualNoCase(p, "NEVER")) {
    Cfg().checkPoints = PointCheck::Never;
  } else if (EqualNoCase(p, "HARD")) {
    Cfg().checkPoints = PointCheck::Hard;
  } else if (EqualNoCase(p, "SOFT")) {
    Cfg().checkPoints = PointCheck::Soft;
  } else {
    return Fail("Unknown CheckPoints mode.");
  }
  return 0;
}
