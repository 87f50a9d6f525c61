/*
 * Picks the job for the flow and drives it on the calling thread, one step at a time. runJob asks
 * the stop flag before each step and passes a stop on to the job, while sleepUntil does the
 * waiting between steps. The Session overload only supplies that session's clock and its
 * interrupted flag.
 */
#include "cli/JobRunner.h"

#include <algorithm>

namespace hidfw::cli {
namespace {

// How long a wait sleeps before it looks at the stop flag again.
constexpr Clock::Duration SleepSlice = std::chrono::milliseconds(50);

}  // namespace

std::unique_ptr<UpdateJob> makeUpdateJob(Flow flow, HidPlatform& platform, DeviceState& state,
                                         const AcceptedDevices& accepted, ImageChoice images,
                                         Clock& clock, UpgradeOptions upgrade,
                                         JobListener* listener) {
  if (flow == Flow::Load)
    return std::make_unique<TransferJob>(state, accepted, std::move(images), listener);
  return std::make_unique<UpgradeJob>(platform, state, accepted, std::move(images), clock,
                                      std::move(upgrade), listener);
}

bool sleepUntil(Clock& clock, Clock::Duration at, const StopCheck& stopRequested) {
  for (Clock::Duration now = clock.now(); now < at; now = clock.now()) {
    if (stopRequested()) return false;
    // The last slice is cut to the time left: a wait of 120 ms sleeps 50, 50 and 20.
    clock.sleepFor(std::min(at - now, SleepSlice));
  }
  return !stopRequested();
}

const UpdateResult& runJob(UpdateJob& job, Clock& clock, const StopCheck& stopRequested) {
  bool stopped = false;
  for (;;) {
    // The local flag makes sure that stop() is called only once, however often the loop comes
    // round.
    if (!stopped && stopRequested()) {
      job.stop();
      stopped = true;
    }
    const Step step = job.step();
    if (step.next == Step::Next::Ended) return job.result();
    // A stopped job ends at its next step: there is nothing left to wait for.
    if (step.next == Step::Next::WaitUntil && !stopped) sleepUntil(clock, step.at, stopRequested);
  }
}

const UpdateResult& runJob(UpdateJob& job, Session& session) {
  return runJob(job, session.clock(), [&session] { return session.interrupted(); });
}

}  // namespace hidfw::cli
