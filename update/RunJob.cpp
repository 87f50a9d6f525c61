/*
 * Builds the job for a chosen flow and drives it on the calling thread. runJob() alternates
 * between stepping the job and, when a step names a time, sleeping in waitUntil() until that time,
 * a device notice or a stop. The job keeps all progress itself, so the loop holds nothing but
 * whether the stop was passed on.
 */
#include "update/RunJob.h"

#include <algorithm>
#include <chrono>

namespace hidfw {
namespace {

// How long a wait sleeps before it looks at the stop check again.
constexpr Clock::Duration SleepSlice = std::chrono::milliseconds(50);

bool asked(const StopCheck& stopRequested) { return stopRequested && stopRequested(); }

}  // namespace

std::unique_ptr<UpdateJob> LoadFirmware(const JobRequest& request) {
  return std::make_unique<TransferJob>(request.state, request.accepted, request.images,
                                       request.listener);
}

std::unique_ptr<UpdateJob> UpgradeFirmware(const JobRequest& request) {
  return std::make_unique<UpgradeJob>(request.platform, request.state, request.accepted,
                                      request.images, request.clock, request.upgrade,
                                      request.listener);
}

std::unique_ptr<UpdateJob> makeJob(UpdateFlow flow, const JobRequest& request) {
  return flow == UpdateFlow::Load ? LoadFirmware(request) : UpgradeFirmware(request);
}

bool sleepUntil(Clock& clock, Clock::Duration at, const StopCheck& stopRequested) {
  return waitUntil(clock, at, stopRequested, nullptr) == Woken::AtTime;
}

Woken waitUntil(Clock& clock, Clock::Duration at, const StopCheck& stopRequested,
                DeviceChanges* changes) {
  for (Clock::Duration now = clock.now(); now < at; now = clock.now()) {
    if (asked(stopRequested)) return Woken::Stop;
    // With 120 ms left the slices are 50, 50 and 20 ms: a stop is seen after one slice at most,
    // and no sleep aims past `at`.
    const Clock::Duration slice = std::min(at - now, SleepSlice);
    if (!changes) clock.sleepFor(slice);
    else if (changes->waitFor(slice)) return Woken::Notice;
  }
  // Asked once more, because the stop may have come during the last slice, or `at` had already
  // passed and the loop never ran.
  return asked(stopRequested) ? Woken::Stop : Woken::AtTime;
}

const UpdateResult& runJob(UpdateJob& job, Clock& clock, const StopCheck& stopRequested,
                           DeviceChanges* changes) {
  bool stopped = false;
  for (;;) {
    // The job is told once; after that the check is not asked again and waits are skipped.
    if (!stopped && asked(stopRequested)) {
      job.stop();
      stopped = true;
    }
    const Step step = job.step();
    if (step.next == Step::Next::Ended) return job.result();
    // A stopped job ends at its next step: there is nothing left to wait for.
    if (step.next == Step::Next::WaitUntil && !stopped &&
        waitUntil(clock, step.at, stopRequested, changes) == Woken::Notice)
      job.devicesChanged();
  }
}

}  // namespace hidfw
