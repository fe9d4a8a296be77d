// The command line: the single letters of GetOpt (run.h) and the long
// options of the operator's modes.
#ifndef BRAVIK_APP_OPTIONS_H_
#define BRAVIK_APP_OPTIONS_H_

#include <string>

// What the command line asks for. The run's own values (-c, -u, -t, -n,
// --explain, --check) go into Run() (core/settings.h) as they are read.
struct CommandLine {
  enum class Outcome { Run, List, Version, Help, Wrong };  // weakest first
  Outcome outcome = Outcome::Run;
  std::string listBase;  // --list BASE
};

// Reads every option. Unknown options and missing values are reported on
// the error stream ("bravik: illegal option -- x") and give Wrong.
CommandLine ParseCommandLine(int argc, char** argv);

// "bravik 2.05.b4" and the build details, on standard output.
void PrintVersion();

#endif  // BRAVIK_APP_OPTIONS_H_
