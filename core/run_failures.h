// The run-wide record of what went wrong. The places where a run fails mark
// it with one line; the run sequence turns a marked record into exit status
// 1 and one line on standard error.
#ifndef BRAVIK_CORE_RUN_FAILURES_H_
#define BRAVIK_CORE_RUN_FAILURES_H_

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct RunFailures {
  unsigned count = 0;
  std::string first;  // the reason of the first failure, for the status line
  // Every failure once, in the order met, for the run's summary: the first
  // kMaxReasons of them (count says how many there were).
  std::vector<std::string> reasons;
  std::unordered_set<std::string> seen;
  static constexpr size_t kMaxReasons = 1000;
};
RunFailures& Failures();

// Records a failure: "message base 'net' could not be opened". A reason
// given again (another line of the same failure) is not counted again.
void MarkFailure(std::string_view reason);

// The one line on standard error that says why the exit status is not 0:
// "bravik: status 1: message base 'net' could not be opened (and 2 more)".
// Nothing for status 0.
void ReportStatus(int status);

// Nothing failed yet (ResetAllState).
void ResetFailures();

#endif  // BRAVIK_CORE_RUN_FAILURES_H_
