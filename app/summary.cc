/*
 * Turns the run's global figures and failures into one log line and one JSON object. Both take
 * their totals from SumOfBases and their time from RunSeconds at the moment of the call, so two
 * calls can show different seconds. WriteSummary builds the JSON only once its temporary file is
 * open, then publishes that file under the requested path.
 */
#include "app/summary.h"

#include <cstdio>
#include <vector>

#include "core/json.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/run_failures.h"
#include "core/run_figures.h"
#include "core/settings.h"
#include "recovery/publish.h"

namespace {

constexpr const char* kSummaryPrefix = ".bravik-summary-";

// A start of 0 counts as not set and gives 0 seconds.
double RunSeconds() {
  const double start = Figures().startSeconds;
  return start > 0 ? platform::SteadySeconds() - start : 0;
}

std::string Seconds(double s) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.2f", s);
  return buf;
}

// The reasons from..from+count of the run's list, as a JSON array.
std::string Reasons(size_t from, size_t count) {
  const std::vector<std::string>& all = Failures().reasons;
  std::string out = "[";
  // More failures can be counted than reasons kept: with 10 kept, from 8 and count 5 list entries
  // 8 and 9 only.
  for (size_t i = from; i < from + count && i < all.size(); ++i) {
    if (i > from) out += ", ";
    out += JsonString(all[i]);
  }
  return out + "]";
}

// The name goes in as it is, so it must need no JSON escaping.
std::string Field(const char* name, uint64_t value) {
  return std::string("\"") + name + "\": " + std::to_string(value);
}

}  // namespace

void LogTotalLine() {
  const FigureTotals t = SumOfBases();
  Log().Level(100) << "Total: messages " << t.messages << ", actions " << t.actions << ", routed " << Figures().routed
                   << ", failures " << Failures().count << ", time " << Seconds(RunSeconds()) << " s." << '\n';
}

std::string SummaryJson(int status) {
  const FigureTotals t = SumOfBases();
  const RunFailures& f = Failures();
  std::string out = "{\n";
  out += "  \"program\": \"bravik\",\n";
  out += "  \"version\": " + JsonString(kVersion) + ",\n";
  out += "  \"config\": " + JsonString(platform::MakeAbsolute(Run().configPath)) + ",\n";
  out += "  " + Field("started", static_cast<uint64_t>(Run().startTime)) + ",\n";
  out += "  \"seconds\": " + Seconds(RunSeconds()) + ",\n";
  out += "  \"dryRun\": " + std::string(Run().dryRun ? "true" : "false") + ",\n";
  // Only the low byte, as a parent process sees an exit status: 256 gives 0, -1 gives 255.
  out += "  \"status\": " + std::to_string(status & 0xFF) + ",\n";
  out += "  \"total\": {" + Field("bases", Figures().bases.size()) + ", " + Field("messages", t.messages) + ", " +
         Field("actions", t.actions) + ", " + Field("routed", Figures().routed) + ", " + Field("failures", f.count) +
         "},\n";
  out += "  \"bases\": [";
  bool first = true;
  for (const BaseFigures& b : Figures().bases) {
    out += first ? "\n" : ",\n";
    first = false;
    // A base's reasons are a slice of the run's list, starting at index firstReason.
    out += "    {\"base\": " + JsonString(b.base) + ", " + Field("messages", b.messages) + ", " +
           Field("actions", b.actions) + ", " + Field("routed", b.routed) +
           ", \"failures\": " + Reasons(b.firstReason, b.failures) + "}";
  }
  out += first ? "],\n" : "\n  ],\n";
  // Every reason, those of the start-up and the end of the run included;
  // the count above says how many more there were than are listed.
  out += "  \"failures\": " + Reasons(0, f.reasons.size()) + "\n";
  return out + "}\n";
}

bool WriteSummary(const std::string& path, int status) {
  const size_t slash = path.rfind('/');
  // The temporary file shares the target's directory, so the rename stays within it: "out.json"
  // gives ".", "/out.json" gives "/", "/var/out.json" gives "/var".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  recovery::RemoveLeftTemps(dir, kSummaryPrefix);
  recovery::Publication p;
  if (!p.Create(dir, kSummaryPrefix)) return false;
  if (!p.file().Write(SummaryJson(status))) return false;
  return p.Publish(path, true);
}
