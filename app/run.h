// The program's entry and life cycle: banner, options, start-up, the run,
// the exit handler.
#ifndef BRAVIK_APP_RUN_H_
#define BRAVIK_APP_RUN_H_

#include <string>

// The whole program; the process status: 0 all done, 1 something failed, 2
// a wrong command line, -1 (255) a failed start-up.
int BravikMain(int argc, char** argv);

// One run once the options are in Run(): StartUp, then -u and the scan of
// every ScanDir. 0, or -1 when the start-up failed. The caller registers or
// calls ExitHandler (BravikMain registers it with atexit; the in-process test
// harness calls it after each run). 1 when the run went through but
// something failed (Failures(), core/run_failures.h).
int RunOnce();

// The step log over every place the configuration names, and what dead
// copies left settled (the read-only modes only say what a run would
// settle); false after a line saying why the run cannot start.
bool StartRecovery();

inline constexpr const char* kOptionString = "c:uh?tnqV";

// A classic single-letter option parser. `index` is the next argument,
// `position` the letter inside it, `value` the option's value.
struct GetOptState {
  int index = 1;
  int position = 1;
  const char* value = nullptr;
  bool error = false;  // set when the last call reported an error
};
// The option letter, '?' after an error (reported on the error stream), or
// -1 at the end of the options.
int GetOpt(int argc, char** argv, const char* options, GetOptState& state);

// Where the configuration is when -c did not say: $BRAVIK_CONFIG, else
// ./bravik.cfg when it exists, else the system's one.
inline constexpr const char* kSystemConfig = "/etc/ftn/bravik.cfg";
std::string DefaultConfigPath();

void PrintBanner();
void PrintUsage();

// 1 after a complete start-up, 0 after a failure (already reported).
int StartUp();

// Registered with atexit before StartUp: destroys the configuration objects,
// writes the "stopped." line, closes the log and stamps the log file with
// the start time.
void ExitHandler();

// The new-handler: "Internal Error. Out of memory." and status -1.
void OutOfMemory();

#endif  // BRAVIK_APP_RUN_H_
