// The run's figures: what each base scanned gave, and what the run did in
// all. The total line at the end of a run and the summary file tell them.
#ifndef BRAVIK_CORE_RUN_FIGURES_H_
#define BRAVIK_CORE_RUN_FIGURES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BaseFigures {
  std::string base;
  uint64_t messages = 0;   // messages walked
  uint64_t actions = 0;    // actions run on them
  uint64_t routed = 0;     // of them packed for the next hop
  unsigned failures = 0;   // failures marked while the base was scanned
  size_t firstReason = 0;  // their reasons in Failures().reasons, from here
};

struct RunFigures {
  std::vector<BaseFigures> bases;  // in the order they were scanned
  uint64_t routed = 0;             // messages packed for the next hop, in all
  double startSeconds = 0;         // platform::SteadySeconds() at the start
};
RunFigures& Figures();
void ResetFigures();

// The figures of one base while it is scanned: begun with its name, ended
// (the routes and failures since the beginning counted) when it goes.
class BaseTally {
 public:
  explicit BaseTally(const std::string& base);
  ~BaseTally();
  BaseTally(const BaseTally&) = delete;
  BaseTally& operator=(const BaseTally&) = delete;
  void Count(uint64_t messages, uint64_t actions);

 private:
  size_t index_;
  uint64_t routedBefore_;
  unsigned failuresBefore_;
};

// The sums over every base.
struct FigureTotals {
  uint64_t messages = 0;
  uint64_t actions = 0;
};
FigureTotals SumOfBases();

#endif  // BRAVIK_CORE_RUN_FIGURES_H_
