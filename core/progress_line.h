// The progress line of a long scan: on a terminal only and not in a quiet
// run, updated in place, never in the log.
#ifndef BRAVIK_CORE_PROGRESS_LINE_H_
#define BRAVIK_CORE_PROGRESS_LINE_H_

#include <cstddef>
#include <string>

class ProgressLine {
 public:
  // Shown for a base once more than kThreshold messages have been scanned.
  static constexpr size_t kThreshold = 1000;

  explicit ProgressLine(std::string baseName);
  ~ProgressLine();  // erases the line when it was shown
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `scanned` messages of the base are done.
  void Tick(size_t scanned);
  // The base is done: the line is erased (when it was shown).
  void Done();

 private:
  std::string base_;
  bool terminal_;
  bool shown_ = false;
};

#endif  // BRAVIK_CORE_PROGRESS_LINE_H_
