// The handlers of fatal and terminating signals. An invalid memory access,
// an illegal instruction or a bus error (SIGSEGV, SIGILL, SIGBUS) ends in the
// crash message, a report block appended to "Bravik.err" and status -1;
// SIGINT, SIGTERM and SIGHUP end the run the same way without the report.
// Both write the "stopped." line, stamp the log file with the start time and
// delete the registered busy flags, then leave with _exit(255): the bases
// and the rest of the configuration objects are not destroyed.
#ifndef BRAVIK_CORE_SIGNALS_H_
#define BRAVIK_CORE_SIGNALS_H_

#include <csignal>

// Installs the handlers with sigaction.
void InstallSignalHandlers();

// The handler of the fault signals and that of the terminating ones.
void CrashHandler(int sig);
void TerminationHandler(int sig);

// Writes the exit handler's end of the log without stdio: the "stopped."
// line on the console and in the log file (when one is open), then the log
// file's times set to the start time. Async-signal-safe as far as the local
// time conversion is. Does nothing when the exit handler has done it.
void FinishLogFromSignal();

// Marks the log as finished (the exit handler did it).
void MarkLogFinished();

// Forgets that the log was finished (ResetAllState).
void ResetSignals();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives (they come when it
// goes): a flag file and its entry in the busy-flag registry change
// together, so that a stop never leaves a flag of ours that nothing removes.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

#endif  // BRAVIK_CORE_SIGNALS_H_
