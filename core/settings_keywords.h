// The handlers of the core's own configuration keywords: the log, the global
// settings and the switches. Each reads its parameters through Reader() and
// returns 0, or -1 after ConfigError.
#ifndef BRAVIK_CORE_SETTINGS_KEYWORDS_H_
#define BRAVIK_CORE_SETTINGS_KEYWORDS_H_

#include <string>

int LogFileHandler();               // LogFile:
int LogLevelHandler();              // LogLevel:
int IndexFileHandler();             // IndexFile:
int NodelistPathHandler();          // NodelistPath:
int SysopNameHandler();             // SysopName:
int UseOwnZoneHandler();            // UseOwnZone
int ForceIntlHandler();             // ForceINTL
int LoopStrHandler();               // LoopStr:
int MaxAgeHandler();                // MaxAge:
int NoLogIgnoreHandler();           // NoLogIgnore
int UtcHandler();                   // UTC:
int OriginHandler();                // Origin:
int TearlineHandler();              // Tearline:
int CreateMissingBaseHandler();     // CreateMissingBase
int MaxAttachSizeHandler();         // MaxAttachSize:
int UseNewViaHandler();             // UseNewVia
int SetViaAlwaysHandler();          // SetViaAlways
int SoftCheckInNodelistsHandler();  // SoftCheckInNodelists
int CheckPointsHandler();           // CheckPoints:
int DurabilityHandler();            // Durability:
int StateDirHandler();              // StateDir:

// The last-run record: the start time of the last complete start-up, kept
// as the modification time of a file beside the log, named as the log file
// plus ".lastrun".
std::string LastRunFileName(const std::string& logFile);
// Reads the record into Run().lastRunTime. When the record does not exist
// yet the log file's modification time counts (once: the log of an older
// version was stamped with its start time); 0 when neither exists. 1, or 0
// after the level 100 line "Unable to get time from file '<name>'".
int LoadLastRunTime(const std::string& logFile);
// After a complete start-up (Run().startTime set): the record becomes the
// start time, the file made with one line of text when it is missing. A
// failure is logged at level 100. Nothing without a log file.
void RecordLastRun();

#endif  // BRAVIK_CORE_SETTINGS_KEYWORDS_H_
