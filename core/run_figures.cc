/*
 * Keeps the run's totals and one entry per scanned base. A BaseTally appends its entry when built,
 * takes the counts through Count, and on destruction fills in what the run-wide counters gained
 * meanwhile.
 */
#include "core/run_figures.h"

#include "core/run_failures.h"

RunFigures& Figures() {
  static RunFigures* figures = new RunFigures;
  return *figures;
}

void ResetFigures() { Figures() = RunFigures(); }

BaseTally::BaseTally(const std::string& base)
    : index_(Figures().bases.size()), routedBefore_(Figures().routed), failuresBefore_(Failures().count) {
  BaseFigures b;
  b.base = base;
  // The size before the scan is the index that the base's first new reason will get.
  b.firstReason = Failures().reasons.size();
  Figures().bases.push_back(std::move(b));
}

BaseTally::~BaseTally() {
  if (index_ >= Figures().bases.size()) return;  // reset meanwhile
  BaseFigures& b = Figures().bases[index_];
  // With 5 routed before and 8 now, this base routed 3.
  b.routed = Figures().routed - routedBefore_;
  b.failures = Failures().count - failuresBefore_;
}

void BaseTally::Count(uint64_t messages, uint64_t actions) {
  if (index_ >= Figures().bases.size()) return;
  Figures().bases[index_].messages = messages;
  Figures().bases[index_].actions = actions;
}

FigureTotals SumOfBases() {
  FigureTotals t;
  for (const BaseFigures& b : Figures().bases) {
    t.messages += b.messages;
    t.actions += b.actions;
  }
  return t;
}
