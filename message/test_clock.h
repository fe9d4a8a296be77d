// Tests of the message files: a fixed clock and time zone while alive.
#ifndef BRAVIK_MESSAGE_TEST_CLOCK_H_
#define BRAVIK_MESSAGE_TEST_CLOCK_H_

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/platform.h"

class FixedClockAndZone {
 public:
  FixedClockAndZone(time_t now, const char* tz) {
    const char* old = std::getenv("TZ");
    hadTz_ = old != nullptr;
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    if (hadTz_) oldTz_ = old;
    setenv("TZ", tz, 1);
    platform::InitTimeZone();
    platform::SetClock([now] { return now; });
  }
  ~FixedClockAndZone() {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      // An unset TZ differs from an empty one, so it is removed here rather than set to the empty
      // oldTz_.
      unsetenv("TZ");
    }
    platform::InitTimeZone();
    platform::SetClock(nullptr);
  }
  // A copy's destructor would put the zone and clock back while the first object is still in use.
  FixedClockAndZone(const FixedClockAndZone&) = delete;
  FixedClockAndZone& operator=(const FixedClockAndZone&) = delete;

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

#endif  // BRAVIK_MESSAGE_TEST_CLOCK_H_
