/*
 * Steps a job in a loop on the calling thread until it reports its end, and lets what each step
 * returns decide between finishing, pausing and going straight on. Both entry points build their
 * job around the caller's observer and hand it to this one loop.
 */
#include "update/FirmwareUpdate.h"

namespace hidfw {
namespace {

// A transfer never waits, so it needs no clock of its own.
class NoClock final : public Clock {
 public:
  Duration now() const override { return {}; }
  void sleepFor(Duration) override {}
};

}  // namespace

UpdateResult runToEnd(UpdateJob& job, Clock& clock, UpdateObserver& observer) {
  for (;;) {
    // A stop is only passed on to the job; the loop still steps it and returns once the job itself
    // says it has ended.
    if (observer.stopRequested()) job.stop();
    // Taken before the step, so that a changed count afterwards shows that a record went out in
    // it.
    const std::size_t sentBefore = job.progress().sent;
    const Step step = job.step();
    switch (step.next) {
      case Step::Next::Ended:
        return job.result();
      case Step::Next::WaitUntil:
        if (step.at > clock.now()) observer.pause(clock, step.at - clock.now());
        break;
      case Step::Next::GoOn:
        if (job.progress().sent != sentBefore) observer.pumpEvents();
        break;
    }
  }
}

UpdateResult LoadFirmware(DeviceState& state, const AcceptedDevices& accepted,
                          const ImageChoice& images, UpdateObserver& observer) {
  TransferJob job(state, accepted, images, &observer);
  NoClock clock;
  return runToEnd(job, clock, observer);
}

UpdateResult UpgradeFirmware(HidPlatform& platform, DeviceState& state,
                             const AcceptedDevices& accepted, const ImageChoice& images,
                             UpdateObserver& observer, Clock& clock,
                             const UpgradeOptions& options) {
  UpgradeJob job(platform, state, accepted, images, clock, options, &observer);
  return runToEnd(job, clock, observer);
}

}  // namespace hidfw
