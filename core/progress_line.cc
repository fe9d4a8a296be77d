#include "core/progress_line.h"

#include <cstdio>

#include "core/platform.h"
#include "core/settings.h"

namespace {

// Straight to the terminal: the log's own line state stays untouched.
void ToTerminal(const std::string& text) {
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

}  // namespace

// A quiet run shows none.
ProgressLine::ProgressLine(std::string baseName)
    : base_(std::move(baseName)), terminal_(platform::StdoutIsTerminal() && !Run().quiet) {}

ProgressLine::~ProgressLine() { Done(); }

void ProgressLine::Done() {
  if (shown_) ToTerminal("\r\033[K");
  shown_ = false;
}

void ProgressLine::Tick(size_t scanned) {
  if (!terminal_ || scanned <= kThreshold || scanned % 100 != 0) return;
  shown_ = true;
  // The cursor goes back to the start: a log line printed next overwrites it.
  ToTerminal("\r\033[K" + base_ + ": " + std::to_string(scanned) + " messages scanned\r");
}
