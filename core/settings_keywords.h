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

// Reads the log file's modification time into Run().lastRunTime (0 when the
// file does not exist). 1, or 0 after the level 100 line "Unable to get time
// from file '<name>'".
int LoadLastRunTime(const std::string& name);

#endif  // BRAVIK_CORE_SETTINGS_KEYWORDS_H_
