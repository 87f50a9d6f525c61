/*
 * Real time from the monotonic std::chrono::steady_clock, cut to whole microseconds; zero or
 * negative waits return at once.
 */
#include "device/Clock.h"

#include <thread>

namespace hidfw {

Clock::Duration SteadyClock::now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyClock::sleepFor(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

}  // namespace hidfw
