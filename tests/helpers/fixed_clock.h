// A fixed clock for tests: while alive, the program's clock stands at the
// given time (a function may move it on) and local time is UTC.
#ifndef BRAVIK_TESTS_HELPERS_FIXED_CLOCK_H_
#define BRAVIK_TESTS_HELPERS_FIXED_CLOCK_H_

#include <stdlib.h>

#include <ctime>
#include <functional>

#include "core/platform.h"

namespace testutil {

class FixedClock {
 public:
  explicit FixedClock(time_t now) : now_(now) {
    setenv("TZ", "UTC", 1);
    platform::InitTimeZone();
    platform::SetClock([this] { return now_; });
  }
  ~FixedClock() { platform::SetClock(nullptr); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  void Advance(time_t seconds) { now_ += seconds; }

 private:
  time_t now_;
};

}  // namespace testutil

#endif  // BRAVIK_TESTS_HELPERS_FIXED_CLOCK_H_
