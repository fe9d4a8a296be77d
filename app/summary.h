// The end of a run in figures: the total line of the log, and the summary
// file of --summary for a monitor.
#ifndef BRAVIK_APP_SUMMARY_H_
#define BRAVIK_APP_SUMMARY_H_

#include <string>

// "Total: messages 3, actions 2, routed 1, failures 0, time 0.01 s." at
// level 100: shown on the console even with -q.
void LogTotalLine();

// The summary as one JSON object: the run's status, its figures per base
// scanned and in all, and the reason of each failure.
std::string SummaryJson(int status);

// Writes SummaryJson whole: under a temporary name beside the file, then
// renamed over it, so a reader sees the last summary or this one, never a
// part. False (errno set) when it could not be written.
bool WriteSummary(const std::string& path, int status);

#endif  // BRAVIK_APP_SUMMARY_H_
