/*
 * Holds the one failure record of the process: MarkFailure adds each distinct reason, and
 * ReportStatus builds the status line from it.
 */
#include "core/run_failures.h"

#include "core/log_stream.h"

// Never destroyed: the exit handler may still mark a failure.
RunFailures& Failures() {
  static RunFailures* failures = new RunFailures;
  return *failures;
}

void MarkFailure(std::string_view reason) {
  RunFailures& f = Failures();
  // The set refuses a reason already met, so count is the number of distinct failures.
  if (!f.seen.emplace(reason).second) return;
  if (f.count++ == 0) f.first = std::string(reason);
  if (f.reasons.size() < RunFailures::kMaxReasons) f.reasons.emplace_back(reason);
}

void ResetFailures() { Failures() = RunFailures(); }

void ReportStatus(int status) {
  if (status == 0) return;
  const RunFailures& f = Failures();
  // The mask gives the status as the shell sees it: -1 becomes 255.
  std::string line = "bravik: status " + std::to_string(status & 0xFF) + ": ";
  line += f.first.empty() ? std::string("the run failed") : f.first;
  if (f.count > 1) line += " (and " + std::to_string(f.count - 1) + " more)";
  Log().WriteError(line + "\n");
}
