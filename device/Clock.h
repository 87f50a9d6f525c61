#pragma once

#include <chrono>

namespace hidfw {

// Time as the core sees it, so that tests can run a long wait in no time.
class Clock {
 public:
  using Duration = std::chrono::microseconds;
  virtual ~Clock() = default;
  // Time since an arbitrary fixed origin; never goes backwards.
  virtual Duration now() const = 0;
  virtual void sleepFor(Duration d) = 0;
  // What a caller that waits by a timer of its own (a window's event loop) sets that timer to, so
  // that `wait` passes on this clock: `wait` itself, except on a clock that is not the world's
  // (a replayed session's), which moves on by `wait` at once and answers zero.
  virtual Duration timerDelay(Duration wait) { return wait; }
};

class SteadyClock final : public Clock {
 public:
  Duration now() const override;
  void sleepFor(Duration d) override;
};

// A clock that only moves when told to: sleepFor() returns at once, having advanced the time.
class ManualClock final : public Clock {
 public:
  Duration now() const override { return m_now; }
  void sleepFor(Duration d) override { m_now += d; }
  void advance(Duration d) { m_now += d; }

 private:
  Duration m_now{0};
};

}  // namespace hidfw
